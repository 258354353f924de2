// Two processes meet over TCP on 127.0.0.1: this test program starts itself again as the dialling PC.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <sstream>

#include "network/secure/session_support.h"
#include "network/secure/wire_message.h"
#include "support/child_process.h"

namespace brm::secure {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::tcp;

// The parent passes the listening port through this variable, and its presence is also what tells
// the Dial test that it is running in the child.
constexpr const char* kPortVariable = "BRM_SECURE_PEER_PORT";
// Only a safety net so a broken peer cannot hang the suite; nothing here measures speed.
constexpr auto kSafetyNet = 120s;

// Both roles must use the same prologue, because the Noise handshake binds it in and fails on a
// mismatch.
ByteView prologue() {
  return ByteView(reinterpret_cast<const std::uint8_t*>(kControlPrologue.data()), kControlPrologue.size());
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What each side learnt from the handshake, as one line the other side can check.
std::string report(const SecureSession& session, const DeviceIdentity& self) {
  // Three words separated by spaces: this side's id, the id it derived for the other side, and the
  // pairing code. meet reads them back with >>, so this relies on none of the three containing a
  // space.
  return self.device_id() + " " + session.remote_device_id() + " " + session.pairing_code();
}

// The shared middle of both roles: strangers, so trust is declined; both allow pairing; then messages.
asio::awaitable<Result<std::string>> meet(SecureSession& session, const DeviceIdentity& self) {
  // Both roles pass false, so each declines. A true result or any approval state other than
  // Declined means the two disagree, and that is reported as a frame error.
  auto trusted = co_await session.exchange_trust(false);
  if (!trusted) co_return std::unexpected(trusted.error());
  if (*trusted || session.approval() != ApprovalState::Declined) co_return std::unexpected(ConnectionError::frame());
  // Each side sends kPairingAllowed and reads the other's byte. Any other byte, or a refused
  // approve_pairing, ends the meeting.
  auto decision = co_await session.exchange_byte(kPairingAllowed);
  if (!decision) co_return std::unexpected(decision.error());
  if (*decision != kPairingAllowed || !session.approve_pairing()) co_return std::unexpected(ConnectionError::frame());

  // Both sides send before either receives, so neither waits for the other to read first.
  auto sent = co_await session.send(text_bytes(report(session, self)));
  if (!sent) co_return std::unexpected(sent.error());
  auto heard = co_await session.recv();
  if (!heard) co_return std::unexpected(heard.error());
  // The other side's own id, the id it derived for us and its code must match what we derived.
  const std::string line(heard->begin(), heard->end());
  std::istringstream words(line);
  std::string their_id, our_id, code;
  words >> their_id >> our_id >> code;
  // A mismatch in any word means the two sides did not derive the same identities or code.
  if (their_id != session.remote_device_id() || our_id != self.device_id() || code != session.pairing_code())
    co_return std::unexpected(ConnectionError::wrong_device());
  co_return line;
}

template <typename T>
asio::awaitable<Result<T>> within_safety_net(asio::awaitable<Result<T>> task) {
  using namespace asio::experimental::awaitable_operators;
  // The timer races the task. Whichever finishes first makes the || operator cancel the other.
  asio::steady_timer net(co_await asio::this_coro::executor, kSafetyNet);
  auto outcome = co_await (std::move(task) || net.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Index 1 is the timer's branch, meaning the task was cancelled after kSafetyNet.
  if (outcome.index() == 1) co_return std::unexpected(ConnectionError::timeout());
  co_return std::move(std::get<0>(outcome));
}

// The dialling PC, in the child process.
asio::awaitable<Result<std::string>> dial(asio::io_context& io, unsigned short port, SharedIdentity self) {
  tcp::socket socket(io);
  // as_tuple delivers a failed connect as an error code instead of an exception.
  auto [error] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port},
                                               asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(ConnectionError::io(error));
  // The dialler takes the initiator role, and the listener passes false.
  auto session = co_await noise_handshake(std::move(socket), self, prologue(), kControlPlaintextLimit, true);
  if (!session) co_return std::unexpected(session.error());
  auto heard = co_await meet(*session, *self);
  if (!heard) co_return heard;

  // Echo every wire message back until the listener's Pause.
  for (;;) {
    auto message = co_await session->recv();
    if (!message) co_return std::unexpected(message.error());
    // Each message is decoded and re-encoded rather than echoed as raw bytes, so the echo also
    // checks that both directions of the wire format agree across processes.
    auto decoded = decode_wire_message(*message);
    if (!decoded) co_return std::unexpected(decoded.error());
    // Pause ends the loop and is not echoed, so the listener gets exactly one reply per message
    // before it.
    if (std::holds_alternative<Pause>(*decoded)) break;
    auto encoded = encode_wire_message(*decoded);
    if (!encoded) co_return std::unexpected(encoded.error());
    auto sent = co_await session->send(*encoded);
    if (!sent) co_return std::unexpected(sent.error());
  }
  co_return heard;
}

TEST(TwoProcessesPeer, Dial) {
  const char* port = std::getenv(kPortVariable);
  // Without the variable this is an ordinary test run, and the dialling side has nothing to do.
  if (port == nullptr) GTEST_SKIP() << "the dialling side of TwoProcesses; runs only in its child process";
  asio::io_context io;
  SharedIdentity self = generate_identity().value();
  // atoi yields 0 for a malformed value. The cast narrows the result to a port.
  auto heard = run(io, within_safety_net(dial(io, static_cast<unsigned short>(std::atoi(port)), self)));
  ASSERT_TRUE(heard.has_value()) << heard.error().debug_string();
}

TEST(TwoProcesses, HandshakeTrustPairingAndMessagesOverLoopback) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // The child reruns this test binary filtered to TwoProcessesPeer.Dial, with this port in
  // kPortVariable. The acceptor is already listening, so the child's connect cannot arrive too
  // early.
  auto child = ::brm::testing::ChildProcess::start_self("TwoProcessesPeer.Dial", kPortVariable,
                                                        std::to_string(acceptor.local_endpoint().port()));
  ASSERT_NE(child, nullptr);
  SharedIdentity self = generate_identity().value();

  struct Seen {
    std::string line, remote_id, code;
    std::vector<WireMessage> echoed;
  };
  auto listen = [&]() -> asio::awaitable<Result<Seen>> {
    // Exactly one connection is accepted, and it is the child's.
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) co_return std::unexpected(ConnectionError::io(error));
    auto session = co_await noise_handshake(std::move(socket), self, prologue(), kControlPlaintextLimit, false);
    if (!session) co_return std::unexpected(session.error());
    Seen seen;
    auto heard = co_await meet(*session, *self);
    if (!heard) co_return std::unexpected(heard.error());
    seen.line = *heard;
    seen.remote_id = session->remote_device_id();
    seen.code = session->pairing_code();

    // Field values at their limits: the largest 16-bit coordinate and a full-size clipboard chunk,
    // then a held key with buttons and a Ping with no body.
    const WireMessage messages[] = {
        Enter{2, 100, 65535},
        ClipboardChunk{9, 4096, Bytes(kMaxClipboardChunkData, 0x7e)},
        HeldState{{{0x1d, true}}, {1, 5}},
        Ping{},
    };
    for (const WireMessage& message : messages) {
      auto sent = co_await session->send(encode_wire_message(message).value());
      if (!sent) co_return std::unexpected(sent.error());
      auto echo = co_await session->recv();
      if (!echo) co_return std::unexpected(echo.error());
      auto decoded = decode_wire_message(*echo);
      if (!decoded) co_return std::unexpected(decoded.error());
      seen.echoed.push_back(*decoded);
    }
    // Pause tells the dialler to stop echoing and return. The listener waits for no reply to it.
    auto sent = co_await session->send(encode_wire_message(Pause{}).value());
    if (!sent) co_return std::unexpected(sent.error());
    co_return seen;
  };
  auto seen = run(io, within_safety_net(listen()));
  // The child is waited for before any assertion can end the test early.
  const int exit_code = child->wait();
  ASSERT_TRUE(seen.has_value()) << seen.error().debug_string();
  EXPECT_EQ(exit_code, 0) << "the dialling process failed";

  // The dialler's line: its own id, the id it derived for us, its code.
  std::istringstream words(seen->line);
  std::string their_id, our_id, code;
  words >> their_id >> our_id >> code;
  // Both sides derive each id from the key proved in the handshake, so the dialler's words must
  // equal what the listener derived.
  EXPECT_EQ(their_id, seen->remote_id) << "both derive the dialler's id from the key it proved";
  EXPECT_EQ(our_id, self->device_id()) << "both derive the listener's id from the key it proved";
  EXPECT_EQ(code, seen->code) << "both show the same pairing code";
  EXPECT_EQ(code.size(), 6u);
  // There is one echo per message sent, in the same order, so the indexes match the messages
  // array.
  ASSERT_EQ(seen->echoed.size(), 4u);
  EXPECT_EQ(seen->echoed[1], (WireMessage{ClipboardChunk{9, 4096, Bytes(kMaxClipboardChunkData, 0x7e)}}));
  EXPECT_EQ(seen->echoed[2], (WireMessage{HeldState{{{0x1d, true}}, {1, 5}}}));
}

}  // namespace
}  // namespace brm::secure
