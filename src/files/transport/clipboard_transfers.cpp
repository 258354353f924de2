#include "files/transport/clipboard_transfers.h"

#include <memory>
#include <utility>

#include "base/blocking.h"
#include "base/clock.h"
#include "clipboard/windows/clipboard_access.h"
#include "files/progressive/staging_folder.h"
#include "files/transport/file_transfer.h"

namespace brm::files {

clipboard::FileTransfers system_file_transfers(boost::asio::any_io_executor blocking) {
  const StreamEnvironment env{system_file_system(), blocking, std::make_shared<base::SteadyClock>()};
  clipboard::FileTransfers transfers;
  // The result codes are for tests: the tasks have shown their warnings themselves.
  transfers.serve = [env](runtime::SharedRuntime runtime, clipboard::ClipboardFileList files,
                          runtime::FileTransferTarget target,
                          base::CancellationToken token) -> boost::asio::awaitable<void> {
    FileServerRequest request{std::move(runtime),          std::move(files.paths),   files.sequence,
                              &clipboard::clipboard_sequence_number, std::move(target.peer_id),
                              std::move(target.identity), target.peer_address};
    (void)co_await file_server(std::move(request), std::move(token), env);
  };
  transfers.fetch = [env](runtime::SharedRuntime runtime, std::shared_ptr<clipboard::VirtualClipboard> clipboard,
                          std::filesystem::path cache_folder, runtime::RemoteFileOffer offer, std::uint32_t sequence,
                          base::CancellationToken token) -> boost::asio::awaitable<void> {
    FileFetchRequest request{std::move(runtime), std::move(clipboard), cache_folder.string(), std::move(offer),
                             sequence};
    (void)co_await file_fetch(std::move(request), std::move(token), env);
  };
  transfers.sweep = [env](std::filesystem::path cache_folder) -> boost::asio::awaitable<void> {
    (void)co_await base::run_blocking(env.blocking, [fs = env.file_system, folder = cache_folder.string()] {
      sweep_stale_transfers(*fs, folder);
    });
  };
  return transfers;
}

}  // namespace brm::files
