#include "files/transfer_support.h"

#include <boost/asio/ip/tcp.hpp>

#include "network/secure/constants.h"
#include "support/async_test.h"

namespace brm::files::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

boost::asio::awaitable<std::expected<void, std::string>> FakeVirtualClipboard::set_files(
    std::uint32_t seq, std::shared_ptr<clipboard::FileContentsProvider> files) {
  if (refusal) co_return std::unexpected(*refusal);
  sequence = seq;
  placed = std::move(files);
  co_return std::expected<void, std::string>{};
}

secure::Bytes bytes(std::string_view text) { return secure::Bytes(text.begin(), text.end()); }

namespace {

// Spawned tasks need a result that can be made empty.
asio::awaitable<std::optional<secure::SecureSession>> handshake(tcp::socket stream, secure::SharedIdentity identity,
                                                                 bool initiator) {
  const secure::ByteView prologue(reinterpret_cast<const std::uint8_t*>(secure::kFileCopyPrologue.data()),
                                  secure::kFileCopyPrologue.size());
  auto session =
      co_await secure::noise_handshake(std::move(stream), identity, prologue, secure::kFilePlaintextLimit, initiator);
  if (!session) co_return std::nullopt;
  co_return std::move(*session);
}

}  // namespace

SessionPair file_session_pair(asio::io_context& io, secure::SharedIdentity client, secure::SharedIdentity server) {
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket a(io), b(io);
  // Asynchronous, so that a signal arriving meanwhile (a fuzzer's timer) cannot fail the connect.
  acceptor.async_accept(b, [](boost::system::error_code) {});
  a.async_connect(acceptor.local_endpoint(), [](boost::system::error_code) {});
  io.restart();
  io.run();
  // As on a file connection: a small message does not wait for the acknowledgement of the one before.
  boost::system::error_code ignored;
  a.set_option(tcp::no_delay(true), ignored);
  b.set_option(tcp::no_delay(true), ignored);
  auto first = test::start(io, handshake(std::move(a), client, true));
  auto second = test::start(io, handshake(std::move(b), server, false));
  io.restart();
  io.run();
  SessionPair pair;
  if (first->value && *first->value) pair.client.emplace(std::move(**first->value));
  if (second->value && *second->value) pair.server.emplace(std::move(**second->value));
  if (pair.client && pair.server) {
    test::start(io, pair.client->exchange_trust(true));
    test::start(io, pair.server->exchange_trust(true));
    io.restart();
    io.run();
  }
  return pair;
}

}  // namespace brm::files::testing
