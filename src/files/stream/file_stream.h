// The file stream: the manifest, every file's bytes and digest, and the end marker, over one session.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/cancellation.h"
#include "base/clock.h"
#include "clipboard/provider/virtual_clipboard.h"
#include "files/stream/file_system.h"
#include "files/stream/selection.h"
#include "manifest/transfer_result.h"
#include "network/secure/secure_session.h"

namespace brm::files {

inline constexpr std::size_t kStreamPiece = 61'440;
inline constexpr std::chrono::seconds kStreamReceiveLimit{30};
inline constexpr std::string_view kSelectionComplete = "selection.complete";

// What the stream's two ends need besides the session: the disk, the pool for blocking file work,
// and the clock behind every time limit.
struct StreamEnvironment {
  SharedFileSystem file_system;
  boost::asio::any_io_executor blocking;
  std::shared_ptr<const base::Clock> clock;
  // Where the stages that follow the stream in order (the running hash, the staging writes and the
  // selection's release after them) queue their jobs; `blocking` when empty. A test hands a pool whose
  // jobs start late here, to see that the stream never touches what a queued job still reads.
  boost::asio::any_io_executor ordered = {};
};

// 255, 0 (a send failed), 2 (a source file failed or changed), 4, or 5 (cancelled).
boost::asio::awaitable<TransferResult> send_selection(secure::SecureSession& session, SharedSelection selection,
                                                      base::CancellationToken token, StreamEnvironment env);

struct ReceiveRequest {
  std::string transfer_id;  // the offer's ids as hyphenated lower-case text
  std::string event_id;
  std::string peer_id;
  std::string cache_folder;
  std::shared_ptr<clipboard::VirtualClipboard> clipboard;
  std::uint32_t clipboard_sequence = 0;
};

// 255, or the first failing check's code (0 to 5).
boost::asio::awaitable<TransferResult> receive_selection(secure::SecureSession& session, ReceiveRequest request,
                                                         base::CancellationToken token, StreamEnvironment env);

// The next message, or 0 when the receive fails or 30 seconds pass first.
boost::asio::awaitable<std::expected<secure::Bytes, TransferResult>> receive_with_timeout(secure::SecureSession& session,
                                                                                         const base::Clock& clock);

}  // namespace brm::files
