/*
 * Builds the shared fixtures for the secure-session tests: a connected loopback socket pair, a
 * pair of real sessions handshaken over it, and a peer that runs the Noise handshake by hand.
 * session_pair queues both handshakes as coroutines on one io_context and runs it until both
 * finish, then runs the trust exchange the same way if asked. RawPeer keeps the send and receive
 * cipher states that its handshake fills in, and seal encrypts with the send state.
 */
#include "network/secure/session_support.h"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace brm::secure::testing {

std::pair<tcp::socket, tcp::socket> loopback_pair(asio::io_context& io) {
  // Port 0 lets the system pick a free port, which local_endpoint then reports for the client to
  // dial.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  // The blocking connect completes against the listening backlog before accept is called, so both
  // calls work on one thread without the context running.
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  return {std::move(client), std::move(server)};
}

SessionPair session_pair(asio::io_context& io, SharedIdentity a, SharedIdentity b, bool approve,
                         std::size_t plaintext_limit) {
  auto [client, server] = loopback_pair(io);
  const ByteView prologue(reinterpret_cast<const std::uint8_t*>(kControlPrologue.data()), kControlPrologue.size());
  // Both handshakes are only queued here and make no progress until io.run. The last argument
  // picks the initiator role for the client end.
  auto first = start(io, noise_handshake(std::move(client), a, prologue, plaintext_limit, true));
  auto second = start(io, noise_handshake(std::move(server), b, prologue, plaintext_limit, false));
  // restart is needed because a previous run leaves the context stopped, and run on a stopped
  // context returns at once.
  io.restart();
  io.run();
  SessionPair pair;
  // Three dereferences reach the session: the slot, the optional inside it, then the handshake
  // result. A failed handshake leaves that side empty.
  if (first->has_value() && (*first)->has_value()) pair.initiator.emplace(std::move(***first));
  if (second->has_value() && (*second)->has_value()) pair.responder.emplace(std::move(***second));
  if (approve && pair.initiator && pair.responder) {
    auto t1 = start(io, pair.initiator->exchange_trust(true));
    auto t2 = start(io, pair.responder->exchange_trust(true));
    io.restart();
    io.run();
  }
  return pair;
}

asio::awaitable<bool> RawPeer::handshake(SharedIdentity local, ByteView prologue, bool initiator) {
  crypto::KeyPair keys;
  keys.private_key = local->private_key();
  keys.public_key = local->public_key();
  noise::HandshakeState state(initiator, prologue, keys);
  Bytes message, payload;
  // my_turn decides whether this side writes or reads each of the three handshake messages.
  for (int i = 0; i < 3; ++i) {
    if (state.my_turn()) {
      if (!state.write_message({}, message)) co_return false;
      if (!co_await secure::write_frame(socket_, message, kHandshakeFrameMax)) co_return false;
    } else {
      auto body = co_await read_frame(socket_, kHandshakeFrameMax);
      if (!body || !state.read_message(*body, payload)) co_return false;
    }
  }
  // split hands out the transport cipher states, so true means send_ and receive_ are ready for
  // seal and later frames.
  co_return state.split(send_, receive_);
}

Bytes RawPeer::seal(ByteView plaintext) {
  Bytes out;
  send_.encrypt_with_ad({}, plaintext, out);
  return out;
}

asio::awaitable<void> RawPeer::write_raw(Bytes bytes) {
  // The bytes go out exactly as given, with no length prefix, so a test can put partial or
  // malformed frames on the wire.
  co_await asio::async_write(socket_, asio::buffer(bytes), asio::use_awaitable);
}

asio::awaitable<void> RawPeer::write_frame(ByteView body) {
  // Any size a 16-bit length can announce: the peer is not bound by the session's maxima.
  co_await secure::write_frame(socket_, body, 0xffff);
}

}  // namespace brm::secure::testing
