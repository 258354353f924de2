/*
 * Binds the file-transfer tasks to this system's file system, the clipboard's sequence number and
 * a steady clock, and hands them to the clipboard service as three callbacks.
 * system_file_transfers builds one StreamEnvironment and copies it into each callback. serve and
 * fetch pack their arguments into request structs, run file_server or file_fetch, and drop the
 * result code; sweep runs sweep_stale_transfers on the blocking executor.
 */
#include "files/transport/clipboard_transfers.h"

#include <memory>
#include <utility>

#include "base/blocking.h"
#include "base/clock.h"
#include "clipboard/windows/clipboard_access.h"
#include "files/progressive/staging_folder.h"
#include "files/transport/file_transfer.h"

namespace brm::files {

namespace {

// Every argument is taken by value into the task's own frame, and nothing with a destructor is
// made inside a co_await expression: GCC 12 may destroy such a temporary twice.

// The result codes are for tests: the tasks have shown their warnings themselves.
boost::asio::awaitable<void> serve(StreamEnvironment env, runtime::SharedRuntime runtime,
                                   clipboard::ClipboardFileList files, runtime::FileTransferTarget target,
                                   base::CancellationToken token) {
  // The sequence number from copy time travels with a way to read the current one, so the server
  // gives up if the clipboard has changed in the meantime.
  FileServerRequest request{std::move(runtime),
                            std::move(files.paths),
                            files.sequence,
                            &clipboard::clipboard_sequence_number,
                            std::move(target.peer_id),
                            std::move(target.identity),
                            target.peer_address};
  // The task is named before it is awaited, following the rule above about temporaries inside
  // co_await.
  auto task = file_server(std::move(request), std::move(token), std::move(env));
  (void)co_await std::move(task);
}

boost::asio::awaitable<void> fetch(StreamEnvironment env, runtime::SharedRuntime runtime,
                                   std::shared_ptr<clipboard::VirtualClipboard> clipboard,
                                   std::filesystem::path cache_folder, runtime::RemoteFileOffer offer,
                                   std::uint32_t sequence, base::CancellationToken token) {
  // The cache folder is passed to the request as a narrow string.
  FileFetchRequest request{std::move(runtime), std::move(clipboard), cache_folder.string(), std::move(offer),
                           sequence};
  auto task = file_fetch(std::move(request), std::move(token), std::move(env));
  (void)co_await std::move(task);
}

boost::asio::awaitable<void> sweep(StreamEnvironment env, std::filesystem::path cache_folder) {
  // The file system and the folder are captured by value, so the blocking work owns what it uses.
  auto work = [fs = env.file_system, folder = cache_folder.string()] { sweep_stale_transfers(*fs, folder); };
  auto task = base::run_blocking(env.blocking, std::move(work));
  (void)co_await std::move(task);
}

}  // namespace

clipboard::FileTransfers system_file_transfers(boost::asio::any_io_executor blocking) {
  // One environment, holding the file system, the blocking executor and a steady clock, is copied
  // into all three callbacks.
  const StreamEnvironment env{system_file_system(), std::move(blocking), std::make_shared<base::SteadyClock>()};
  clipboard::FileTransfers transfers;
  // Each callback copies env into the coroutine's arguments, so the coroutine does not depend on
  // this lambda staying alive.
  transfers.serve = [env](runtime::SharedRuntime runtime, clipboard::ClipboardFileList files,
                          runtime::FileTransferTarget target, base::CancellationToken token) {
    return serve(env, std::move(runtime), std::move(files), std::move(target), std::move(token));
  };
  transfers.fetch = [env](runtime::SharedRuntime runtime, std::shared_ptr<clipboard::VirtualClipboard> clipboard,
                          std::filesystem::path cache_folder, runtime::RemoteFileOffer offer, std::uint32_t sequence,
                          base::CancellationToken token) {
    return fetch(env, std::move(runtime), std::move(clipboard), std::move(cache_folder), std::move(offer), sequence,
                 std::move(token));
  };
  transfers.sweep = [env](std::filesystem::path cache_folder) { return sweep(env, std::move(cache_folder)); };
  return transfers;
}

}  // namespace brm::files
