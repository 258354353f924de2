// The thread through which the program uses the OLE clipboard: it places the virtual files of a
// received selection and takes them off again, on commands from other threads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "base/channel.h"
#include "base/oneshot.h"
#include "clipboard/provider/lent_provider.h"
#include "clipboard/provider/own_clipboard_changes.h"
#include "clipboard/provider/virtual_clipboard.h"

namespace brm::clipboard {

// WM_APP+47: wakes the thread to drain its command queue.
inline constexpr UINT kFileClipboardWake = WM_APP + 47;
inline constexpr std::size_t kFileClipboardQueueCapacity = 8;

using SetFilesReply = std::expected<void, std::string>;

struct SetFilesCommand {
  std::uint32_t sequence = 0;
  std::shared_ptr<LentProvider> files;
  base::OneshotSender<SetFilesReply> reply;
};
struct ReleaseCommand {};
using FileClipboardCommand = std::variant<SetFilesCommand, ReleaseCommand>;

class FileClipboardThread final : public VirtualClipboard {
 public:
  static std::expected<std::shared_ptr<FileClipboardThread>, std::string> start();
  ~FileClipboardThread() override;

  boost::asio::awaitable<SetFilesReply> set_files(std::uint32_t sequence,
                                                  std::shared_ptr<FileContentsProvider> files) override;
  void release() override;
  bool is_own_change() const override;

  HWND window() const { return window_; }

  FileClipboardThread(base::Sender<FileClipboardCommand> commands, HWND window, std::thread thread,
                      std::future<void> ended, std::shared_ptr<OwnClipboardChanges> own_changes);

 private:
  base::Sender<FileClipboardCommand> commands_;
  HWND window_;
  std::mutex join_mutex_;
  std::thread thread_;
  std::future<void> ended_;  // ready once the thread has done everything, OLE's end included
  std::shared_ptr<OwnClipboardChanges> own_changes_;
  LentProviders lent_;  // every selection handed to the thread
};

}  // namespace brm::clipboard
