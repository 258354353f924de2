// The file transfers the clipboard service starts: the server for a local copy, the fetch for a
// received offer, and the sweep of what earlier transfers left in the cache folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/cancellation.h"
#include "clipboard/provider/virtual_clipboard.h"
#include "clipboard/windows/clipboard_rules.h"
#include "network/runtime/runtime.h"

namespace brm::clipboard {

struct FileTransfers {
  // Serves the copied files to the connected PC until it has fetched them, the offer expires or
  // `token` is cancelled. Reports its own failures (warnings).
  std::function<boost::asio::awaitable<void>(runtime::SharedRuntime, ClipboardFileList, runtime::FileTransferTarget,
                                             base::CancellationToken token)>
      serve;
  // Fetches an offered selection and places it on `clipboard` unless the clipboard changed after
  // `sequence` (the number read when the offer arrived).
  std::function<boost::asio::awaitable<void>(runtime::SharedRuntime, std::shared_ptr<VirtualClipboard> clipboard,
                                             std::filesystem::path cache_folder, runtime::RemoteFileOffer offer,
                                             std::uint32_t sequence, base::CancellationToken token)>
      fetch;
  // Removes stale transfers from the cache folder; runs where it may block.
  std::function<boost::asio::awaitable<void>(std::filesystem::path cache_folder)> sweep;
};

}  // namespace brm::clipboard
