// The file connection: the copying PC's file server, the pasting PC's fetch, and the ticket between them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/cancellation.h"
#include "base/clock.h"
#include "clipboard/provider/virtual_clipboard.h"
#include "files/stream/file_stream.h"
#include "files/stream/selection.h"
#include "network/runtime/runtime.h"
#include "network/secure/secure_session.h"

namespace brm::files {

inline constexpr std::size_t kFileTicketSize = 48;
inline constexpr std::size_t kMaxFileConnections = 8;
inline constexpr std::chrono::seconds kAcceptPhase{120};
inline constexpr std::chrono::seconds kFileStepLimit{10};  // connect, handshake, a server-side session
inline constexpr std::chrono::seconds kPeerPauseGrace{2};  // a broken stream awaits the peer's pause

// The fetching side's first message: the transfer id, then the offer's token.
std::array<std::uint8_t, kFileTicketSize> make_file_ticket(const secure::FileOffer& offer);

// What the clipboard service hands the file server for one local copy.
struct FileServerRequest {
  runtime::SharedRuntime runtime;
  std::vector<std::string> paths;
  std::uint32_t clipboard_sequence = 0;  // read together with `paths`
  // The clipboard's sequence number now (GetClipboardSequenceNumber on Windows).
  std::function<std::uint32_t()> current_clipboard_sequence;
  std::string peer_id;
  secure::SharedIdentity identity;
  runtime::IpAddress peer_address;
};

// What the clipboard service hands the fetch for one received offer.
struct FileFetchRequest {
  runtime::SharedRuntime runtime;
  std::shared_ptr<clipboard::VirtualClipboard> clipboard;
  std::string cache_folder;
  runtime::RemoteFileOffer offer;
  std::uint32_t clipboard_sequence = 0;  // recorded when the offer arrived
};

// Both tasks end in their result code, after the warning rule has run; the clipboard service ignores it,
// tests read it. `token` is a child of the connection's token.
boost::asio::awaitable<TransferResult> file_server(FileServerRequest request, base::CancellationToken token,
                                                   StreamEnvironment env);
boost::asio::awaitable<TransferResult> file_fetch(FileFetchRequest request, base::CancellationToken token,
                                                  StreamEnvironment env);

struct AcceptedConnection {
  boost::asio::ip::tcp::socket stream;
  std::optional<runtime::IpAddress> remote;  // none when the accept could not tell where it came from
};
enum class AcceptEnd : std::uint8_t { cancelled, deadline, error };

boost::asio::awaitable<std::expected<AcceptedConnection, AcceptEnd>> accept_file_connection(
    boost::asio::ip::tcp::acceptor& listener, const base::CancellationToken& token, const base::Clock& clock,
    base::Clock::time_point deadline);

// The server side of one connection: handshake, approval and ticket. Unbounded in time; the caller bounds it.
boost::asio::awaitable<secure::Result<secure::SecureSession>> accept_file_channel(
    boost::asio::ip::tcp::socket stream, secure::SharedIdentity identity, std::string expected_peer_id,
    SharedSelection selection, std::array<std::uint8_t, 32> offer_token);

}  // namespace brm::files
