// Clipboard sharing: the switch that starts and stops it, and the loop that shares texts and files
// with the connected PC while it is on.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.h"
#include "base/cancellable_task.h"
#include "clipboard/service/file_transfers.h"
#include "network/runtime/runtime.h"

namespace brm::clipboard {

class ClipboardService {
 public:
  ClipboardService(std::filesystem::path cache_folder, FileTransfers transfers);

  // Starts or stops clipboard sharing. Switching on fails with the clipboard monitor's or the
  // file-clipboard thread's sentence, and then nothing runs. Switching off waits until the loop
  // has ended its transfer and taken our virtual files off the clipboard.
  boost::asio::awaitable<std::expected<void, std::string>> set_enabled(runtime::SharedRuntime runtime, bool enabled);

 private:
  const std::filesystem::path cache_folder_;
  const FileTransfers transfers_;
  base::AsyncMutex mutex_;
  std::optional<base::CancellableTask> running_;  // the loop, while sharing is on
};

}  // namespace brm::clipboard
