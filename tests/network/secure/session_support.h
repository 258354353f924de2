// Loopback sockets, coroutine runners and a hand-driven Noise peer for the secure-session tests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>
#include <utility>

#include "network/secure/noise.h"
#include "network/secure/secure_session.h"

namespace brm::secure::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// Two ends of one TCP connection on 127.0.0.1.
std::pair<tcp::socket, tcp::socket> loopback_pair(asio::io_context& io);

template <typename T>
using Outcome = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Starts a coroutine on `io`; its value lands in the returned slot once `io` has run it to the end.
template <typename T>
std::shared_ptr<std::optional<Outcome<T>>> start(asio::io_context& io, asio::awaitable<T> task) {
  auto slot = std::make_shared<std::optional<Outcome<T>>>();
  auto keep = [](asio::awaitable<T> task, std::shared_ptr<std::optional<Outcome<T>>> slot) -> asio::awaitable<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      slot->emplace();
    } else {
      slot->emplace(co_await std::move(task));
    }
  };
  asio::co_spawn(io, keep(std::move(task), slot), [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
  return slot;
}

template <typename T>
Outcome<T> run(asio::io_context& io, asio::awaitable<T> task) {
  auto slot = start(io, std::move(task));
  io.restart();
  io.run();
  return std::move(slot->value());
}

// A real session on each end of one loopback connection, handshaken and (when asked) approved on both sides.
struct SessionPair {
  std::optional<SecureSession> initiator;
  std::optional<SecureSession> responder;
};
SessionPair session_pair(asio::io_context& io, SharedIdentity a, SharedIdentity b, bool approve,
                         std::size_t plaintext_limit = kControlPlaintextLimit);

// The far end of a session driven by hand with the Noise state machines, so a test can put on the wire
// exactly what a broken or hostile peer would.
class RawPeer {
 public:
  explicit RawPeer(tcp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<bool> handshake(SharedIdentity local, ByteView prologue, bool initiator);
  // The ciphertext of one transport message, exactly as a genuine peer would make it (empty plaintext too).
  Bytes seal(ByteView plaintext);
  asio::awaitable<void> write_raw(Bytes bytes);
  asio::awaitable<void> write_frame(ByteView body);
  // Sends its half of a one-byte exchange without reading the other half.
  asio::awaitable<void> send_byte(std::uint8_t byte) { co_await write_frame(seal(ByteView(&byte, 1))); }
  tcp::socket& socket() { return socket_; }

 private:
  tcp::socket socket_;
  noise::CipherState send_, receive_;
};

}  // namespace brm::secure::testing
