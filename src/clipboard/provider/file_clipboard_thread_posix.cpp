// The host build's stand-in for the file-clipboard thread: it places the selection on the
// in-memory clipboard (with the origin marker), where tests read the virtual files through the
// provider, and follows the same sequence-number rules.
#include <memory>
#include <mutex>
#include <thread>

#include "base/oneshot.h"
#include "clipboard/provider/file_clipboard_thread.h"
#include "clipboard/provider/own_clipboard_changes.h"
#include "clipboard/virtual_files/file_group_descriptor.h"
#include "clipboard/windows/clipboard_access.h"
#include "clipboard/windows/host_clipboard.h"

namespace brm::clipboard {
namespace {

std::uint32_t read_sequence() { return clipboard_sequence_number(); }

class HostVirtualClipboard final : public VirtualClipboard, public std::enable_shared_from_this<HostVirtualClipboard> {
 public:
  ~HostVirtualClipboard() override { release(); }

  boost::asio::awaitable<std::expected<void, std::string>> set_files(
      std::uint32_t sequence, std::shared_ptr<FileContentsProvider> files) override {
    // Checking 100,000 entries takes a while: like the Windows thread, a thread of its own does it, not the
    // caller's, which serves the connections and the page too.
    auto [reply, replied] = base::oneshot<std::expected<void, std::string>>();
    std::thread([self = shared_from_this(), sequence, files = std::move(files), reply = std::move(reply)]() mutable {
      std::expected<void, std::string> placed;
      try {
        placed = self->place(sequence, std::move(files));
      } catch (...) {
        placed = std::unexpected("Cannot prepare files for Windows Explorer");
      }
      // Let go before answering: the caller may drop the clipboard as soon as it has the answer, and
      // expects our files off the clipboard then, not whenever this thread gets to its end.
      self.reset();
      reply.send(std::move(placed));
    }).detach();
    auto answer = co_await replied.recv();
    if (!answer) co_return std::unexpected("Windows clipboard stopped");
    co_return std::move(*answer);
  }

  void release() override {
    std::lock_guard lock(mutex_);
    auto current = std::exchange(current_, nullptr);
    if (current && host::contents().virtual_files == current) own_changes_.record(read_sequence, [] { host::clear(); });
  }

  bool is_own_change() const override { return own_changes_.is_own(read_sequence); }

 private:
  std::expected<void, std::string> place(std::uint32_t sequence, std::shared_ptr<FileContentsProvider> files) {
    std::lock_guard lock(mutex_);
    if (!own_changes_.unchanged_since(sequence, read_sequence())) {
      return std::unexpected("Clipboard changed before files arrived");
    }
    const auto& manifest = files->manifest();
    // The same checks as the data object that Windows gets, without building its 592 bytes per entry.
    if (!register_virtual_file_formats() || !can_build_file_group_descriptor(manifest)) {
      return std::unexpected("Cannot prepare files for Windows Explorer");
    }
    std::vector<std::byte> origin(reinterpret_cast<const std::byte*>(manifest.event_id.data()),
                                  reinterpret_cast<const std::byte*>(manifest.event_id.data()) + manifest.event_id.size());
    own_changes_.record(read_sequence, [&] { host::set_virtual_files(files, std::move(origin)); });
    current_ = std::move(files);
    return {};
  }

  std::mutex mutex_;
  std::shared_ptr<FileContentsProvider> current_;
  OwnClipboardChanges own_changes_;
};

}  // namespace

std::expected<std::shared_ptr<VirtualClipboard>, std::string> start_file_clipboard_thread() {
  return std::make_shared<HostVirtualClipboard>();
}

}  // namespace brm::clipboard
