/*
 * Runs both ends of a clipboard file copy over a direct TCP connection secured with a Noise
 * handshake. The copying side builds its selection on the blocking executor, checks that the
 * clipboard is unchanged, listens on a system-chosen IPv4 port, and sends an offer with a random
 * 32-byte token over the runtime's data channel. It then accepts connections until one from the
 * expected address passes the handshake, the trust exchange and the ticket check, and sends the
 * selection over it. The pasting side connects to the offered port, checks the peer's device id,
 * sends its ticket and receives. Both ends finish by clearing or setting the runtime's
 * file-transfer warning.
 */
#include "files/transport/file_transfer.h"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking.h"
#include "base/race.h"
#include "base/uuid.h"
#include "network/runtime/socket_addresses.h"
#include "network/runtime/warnings.h"
#include "network/secure/constants.h"

namespace brm::files {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using secure::ConnectionError;

// as_tuple hands errors back as values instead of throwing them out of the coroutine.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Both ends pass this prologue to the handshake, which binds the session to file copies.
secure::ByteView file_prologue() {
  return {reinterpret_cast<const std::uint8_t*>(secure::kFileCopyPrologue.data()), secure::kFileCopyPrologue.size()};
}

tcp::endpoint endpoint_of(const runtime::IpAddress& address, std::uint16_t port) {
  if (const auto* v4 = std::get_if<runtime::Ipv4Address>(&address)) return {asio::ip::address_v4(v4->value), port};
  return {asio::ip::address_v6(std::get<runtime::Ipv6Address>(address).octets), port};
}

// The warning rule both tasks end with.
asio::awaitable<TransferResult> end_of_task(const runtime::SharedRuntime& runtime, TransferResult code,
                                            const base::CancellationToken& token) {
  // Success clears the warning; a failure sets it unless the token was cancelled, so a cancelled
  // copy shows no warning.
  if (code == kTransferOk)
    co_await runtime->clear_file_transfer_warning();
  else if (!token.is_cancelled())
    co_await runtime->set_warning(std::string(runtime::warning::kFileTransferFailed));
  co_return code;
}

struct AcceptedSocket {
  tcp::socket socket;
  tcp::endpoint peer;
};

// The peer's address comes from the accept itself: a host that connects and resets at once leaves a
// socket whose address can no longer be asked for.
asio::awaitable<std::expected<AcceptedSocket, std::error_code>> accept_one(tcp::acceptor& listener) {
  tcp::endpoint peer;
  auto [error, socket] = co_await listener.async_accept(peer, kAwait);
  if (error) co_return std::unexpected(error);
  co_return AcceptedSocket{std::move(socket), peer};
}

asio::awaitable<TransferResult> serve(FileServerRequest& request, const base::CancellationToken& token,
                                      const StreamEnvironment& env) {
  const base::Clock& clock = *env.clock;
  // A fresh event id is made for each serve.
  auto event_uuid = base::make_uuid_v4();
  if (!event_uuid) co_return kTransferDisk;
  // Named, not a temporary: GCC 12 mishandles lambda temporaries inside co_await.
  auto build = [fs = env.file_system, paths = request.paths, event = base::uuid_text(*event_uuid),
                own = request.identity->device_id(), token] {
    return build_selection_manifest(*fs, paths, event, own, token);
  };
  auto built = co_await base::run_blocking(env.blocking, std::move(build));
  // An empty result from run_blocking is taken as a cancel; an error from the build is passed on
  // as its own code.
  if (!built) co_return kTransferCancelled;
  if (!*built) co_return built->error();
  const SharedSelection selection = std::move(**built);

  // After the blocking build, the clipboard must still hold the same copy, and a missing sequence
  // reader also cancels, so no offer goes out for files that have been replaced.
  if (!request.current_clipboard_sequence || request.current_clipboard_sequence() != request.clipboard_sequence ||
      token.is_cancelled())
    co_return kTransferCancelled;

  tcp::acceptor listener(co_await asio::this_coro::executor);
  boost::system::error_code error;
  listener.open(tcp::v4(), error);
  // Binding port 0 lets the system pick a free port, on every IPv4 interface.
  if (!error) listener.bind({asio::ip::address_v4::any(), 0}, error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  if (error) co_return kTransferNetwork;
  const std::uint16_t port = listener.local_endpoint(error).port();
  // A port still reading 0 after binding counts as a network failure.
  if (error || port == 0) co_return kTransferNetwork;

  // The token is two version-4 UUIDs of 16 bytes each, filling its 32 bytes.
  auto first = base::make_uuid_v4(), second = base::make_uuid_v4();
  auto event_id = base::parse_uuid(selection->manifest.event_id);
  auto transfer_id = base::parse_uuid(selection->manifest.transfer_id);
  if (!first || !second) co_return kTransferDisk;
  if (!event_id || !transfer_id) co_return kTransferInvalid;
  secure::FileOffer offer{*event_id, *transfer_id, {}, port};
  std::copy(first->begin(), first->end(), offer.token.begin());
  std::copy(second->begin(), second->end(), offer.token.begin() + 16);

  if (!co_await request.runtime->send_data_message(offer)) co_return kTransferNetwork;
  // One deadline covers the whole accept phase, shared by every attempt.
  const auto deadline = clock.now() + kAcceptPhase;

  for (std::size_t accepted = 0;; ) {
    // Every accepted connection counts, rejected ones too, and the check comes before the
    // increment, so exactly kMaxFileConnections attempts are allowed.
    if (accepted == kMaxFileConnections) co_return kTransferNetwork;
    ++accepted;
    auto connection = co_await accept_file_connection(listener, token, clock, deadline);
    if (!connection) co_return connection.error() == AcceptEnd::cancelled ? kTransferCancelled : kTransferNetwork;
    // Anyone else, or a connection whose origin is unknown, is closed without a byte exchanged and
    // costs an attempt.
    if (connection->remote != request.peer_address) continue;
    // Handshake, trust and ticket are bounded by kFileStepLimit and by the token together.
    auto channel = co_await base::with_cancellation(
        token, base::with_timeout(clock, kFileStepLimit,
                                  accept_file_channel(std::move(connection->stream), request.identity,
                                                      request.peer_id, selection, offer.token)));
    // The outer empty result means cancelled; a timeout or a channel error only moves on to the
    // next connection.
    if (!channel) co_return kTransferCancelled;
    if (!*channel || !**channel) continue;
    secure::SecureSession session = std::move(***channel);
    // Only one session is ever served, and its result ends the task.
    const TransferResult sent = co_await send_selection(session, selection, token, env);
    // A pasting PC that pauses ends its fetch, which closes this connection, and tells us over the
    // control connection, which may come second: a broken stream waits that long for the
    // cancellation before it counts as a failure.
    if (sent == kTransferNetwork && !token.is_cancelled())
      co_await base::with_cancellation(token, clock.sleep_for(kPeerPauseGrace));
    co_return sent;
  }
}

asio::awaitable<TransferResult> fetch(FileFetchRequest& request, const base::CancellationToken& token,
                                      const StreamEnvironment& env) {
  const base::Clock& clock = *env.clock;
  const secure::FileOffer& offer = request.offer.offer;
  tcp::socket socket(co_await asio::this_coro::executor);
  auto connected = co_await base::with_timeout(
      clock, kFileStepLimit, socket.async_connect(endpoint_of(request.offer.peer_address, offer.port), kAwait));
  // A timeout or a connect error gives kTransferNetwork.
  if (!connected || std::get<0>(*connected)) co_return kTransferNetwork;
  boost::system::error_code error;
  // No-delay is also set on the accepting side, in accept_file_channel.
  socket.set_option(tcp::no_delay(true), error);
  if (error) co_return kTransferNetwork;

  auto handshake = co_await base::with_timeout(
      clock, kFileStepLimit,
      secure::noise_handshake(std::move(socket), request.runtime->identity(), file_prologue(),
                              secure::kFilePlaintextLimit, true));
  // A failed or timed-out handshake counts as kTransferDigest, the same as a wrong peer or a
  // refused trust.
  if (!handshake || !*handshake) co_return kTransferDigest;
  secure::SecureSession session = std::move(**handshake);
  // The device that completes the handshake must be the one that made the offer.
  if (session.remote_device_id() != request.offer.peer_id) co_return kTransferDigest;
  auto approved = co_await session.exchange_trust(true);
  if (!approved || !*approved) co_return kTransferDigest;
  // The ticket, transfer id then token, shows that this side holds the offer.
  if (!co_await session.send(make_file_ticket(offer))) co_return kTransferNetwork;

  ReceiveRequest receive{base::uuid_text(offer.transfer_id), base::uuid_text(offer.event_id), request.offer.peer_id,
                         request.cache_folder, request.clipboard, request.clipboard_sequence};
  co_return co_await receive_selection(session, std::move(receive), token, env);
}

}  // namespace

std::array<std::uint8_t, kFileTicketSize> make_file_ticket(const secure::FileOffer& offer) {
  // Layout: 16 bytes of transfer id, then the 32-byte token at offset 16, so kFileTicketSize must
  // be at least 48.
  std::array<std::uint8_t, kFileTicketSize> ticket{};
  std::copy(offer.transfer_id.begin(), offer.transfer_id.end(), ticket.begin());
  std::copy(offer.token.begin(), offer.token.end(), ticket.begin() + 16);
  return ticket;
}

asio::awaitable<std::expected<AcceptedConnection, AcceptEnd>> accept_file_connection(
    tcp::acceptor& listener, const base::CancellationToken& token, const base::Clock& clock,
    base::Clock::time_point deadline) {
  // Three layers unwrap in turn: past the deadline, cancelled, then the accept's own error.
  auto accepted = co_await base::with_deadline(clock, deadline, base::with_cancellation(token, accept_one(listener)));
  if (!accepted) co_return std::unexpected(AcceptEnd::deadline);
  if (!*accepted) co_return std::unexpected(AcceptEnd::cancelled);
  if (!**accepted) co_return std::unexpected(AcceptEnd::error);
  AcceptedSocket connection = std::move(***accepted);
  std::optional<runtime::IpAddress> remote;
  // An unspecified address leaves remote empty, which never equals the expected peer address, so
  // that connection is skipped.
  if (!connection.peer.address().is_unspecified()) remote = runtime::ip_address_of(connection.peer.address());
  co_return AcceptedConnection{std::move(connection.socket), remote};
}

asio::awaitable<secure::Result<secure::SecureSession>> accept_file_channel(tcp::socket stream,
                                                                           secure::SharedIdentity identity,
                                                                           std::string expected_peer_id,
                                                                           SharedSelection selection,
                                                                           std::array<std::uint8_t, 32> offer_token) {
  boost::system::error_code error;
  stream.set_option(tcp::no_delay(true), error);
  if (error) co_return std::unexpected(ConnectionError::io(error));
  auto session = co_await secure::noise_handshake(std::move(stream), std::move(identity), file_prologue(),
                                                  secure::kFilePlaintextLimit, false);
  if (!session) co_return std::unexpected(session.error());
  // A mismatch is not closed at once: it goes into the trust exchange as a refusal, and the
  // session then fails as not approved.
  const bool matched = session->remote_device_id() == expected_peer_id;
  auto approved = co_await session->exchange_trust(matched);
  if (!approved || !*approved) co_return std::unexpected(ConnectionError::not_approved());

  // The ticket is read only after both sides have approved.
  auto ticket = co_await session->recv();
  if (!ticket) co_return std::unexpected(ConnectionError::io(ticket.error().io_error()));
  auto transfer_id = base::parse_uuid(selection->manifest.transfer_id);
  if (!transfer_id) co_return std::unexpected(ConnectionError::wrong_device());
  // The ticket must have the exact size and match the transfer id and the token byte for byte.
  if (ticket->size() != kFileTicketSize || !std::equal(transfer_id->begin(), transfer_id->end(), ticket->begin()) ||
      !std::equal(offer_token.begin(), offer_token.end(), ticket->begin() + 16))
    co_return std::unexpected(ConnectionError::not_approved());
  co_return std::move(*session);
}

asio::awaitable<TransferResult> file_server(FileServerRequest request, base::CancellationToken token,
                                            StreamEnvironment env) {
  // The request, token and environment are taken by value, so the coroutine frame owns them for
  // the whole task.
  const TransferResult code = co_await serve(request, token, env);
  co_return co_await end_of_task(request.runtime, code, token);
}

asio::awaitable<TransferResult> file_fetch(FileFetchRequest request, base::CancellationToken token,
                                           StreamEnvironment env) {
  // The fetch runs to its end before the same warning rule that the server uses is applied.
  const TransferResult code = co_await fetch(request, token, env);
  co_return co_await end_of_task(request.runtime, code, token);
}

}  // namespace brm::files
