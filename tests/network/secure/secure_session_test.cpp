/*
 * Tests a secure session over a loopback TCP pair, covering four stages: a noise handshake between
 * two freshly generated identities, a one-byte trust exchange that moves approval from Pending to
 * Approved or Declined, framed and sealed messages in both directions, and the error kinds
 * reported when any of these fails. The session_support helpers drive coroutines on the fixture's
 * single io_context. run finishes one awaitable and returns its result, while start launches one
 * whose result is read after io.run(). RawPeer acts as a hand-driven far end that can seal, tamper
 * with, truncate or withhold frames. The later tests cover reads served from data already buffered
 * (try_recv, and recv_into a caller's buffer with opening on a thread pool) and send_pieces, which
 * seals on a pool and must match plain sends frame for frame.
 */
#include "network/secure/secure_session.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <functional>

#include "network/secure/hex_support.h"
#include "network/secure/session_support.h"

namespace brm::secure {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Kind = ConnectionError::Kind;

// Views the string's characters as bytes without copying, so the string must outlive the view;
// every caller here passes a literal or a named constant.
ByteView text(std::string_view s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// Prologue of the control channel, which both ends bind into the handshake; a responder using the
// file-copy prologue instead makes the handshake fail.
ByteView control_prologue() { return text(kControlPrologue); }

// Unwraps with value(), so every test assumes identity generation succeeds.
SharedIdentity new_identity() { return generate_identity().value(); }

// Each test gets its own io_context and two new identities; alice always initiates and bob always
// responds.
class SecureSessionTest : public ::testing::Test {
 protected:
  asio::io_context io;
  SharedIdentity alice = new_identity();
  SharedIdentity bob = new_identity();

  // A session whose far end is driven by hand; approved through both trust bytes when asked.
  std::pair<std::optional<SecureSession>, std::unique_ptr<RawPeer>> against_raw_peer(bool approve) {
    // The client socket goes to the real session and the server socket to the hand-driven peer.
    auto [client, server] = loopback_pair(io);
    auto peer = std::make_unique<RawPeer>(std::move(server));
    // Both handshakes are started before the context runs, because each side waits on the other's
    // messages and the single thread must interleave them.
    auto session = start(io, noise_handshake(std::move(client), alice, control_prologue(), 16384, true));
    auto shaken = start(io, peer->handshake(bob, control_prologue(), false));
    // restart is needed because an earlier run in the same test leaves the context stopped once it
    // ran out of work.
    io.restart();
    io.run();
    // A failed handshake on either side yields an empty pair, which callers catch with
    // ASSERT_TRUE(session && raw).
    if (!shaken->value() || !session->value()) return {};
    std::optional<SecureSession> s(std::move(*session->value()));
    // The peer's trust byte is queued before exchange_trust(true) runs, so the exchange finds its
    // answer; value_or(false) treats both an error and a false outcome as failure.
    if (approve) {
      start(io, peer->send_byte(kTrusts));
      if (!run(io, s->exchange_trust(true)).value_or(false)) return {};
    }
    return {std::move(s), std::move(peer)};
  }
};

TEST_F(SecureSessionTest, HandshakeGivesBothSidesTheSameCodeAndEachOthersIds) {
  // Passing false stops after the handshake, leaving both sides Pending.
  SessionPair p = session_pair(io, alice, bob, false);
  ASSERT_TRUE(p.initiator && p.responder);
  EXPECT_EQ(p.initiator->remote_device_id(), bob->device_id());
  EXPECT_EQ(p.responder->remote_device_id(), alice->device_id());
  // Both ends derive the six-character code from the same handshake, so the codes must match
  // exactly.
  EXPECT_EQ(p.initiator->pairing_code(), p.responder->pairing_code());
  EXPECT_EQ(p.initiator->pairing_code().size(), 6u);
  EXPECT_EQ(p.initiator->approval(), ApprovalState::Pending);
}

TEST_F(SecureSessionTest, ApprovedSessionsCarryMessagesBothWays) {
  SessionPair p = session_pair(io, alice, bob, true);
  ASSERT_EQ(p.initiator->approval(), ApprovalState::Approved);
  ASSERT_EQ(p.responder->approval(), ApprovalState::Approved);
  // Exactly the plaintext limit, the largest send allowed; one byte more is refused in the next
  // test.
  const Bytes big(kControlPlaintextLimit, 0x42);
  EXPECT_TRUE(run(io, p.initiator->send(text("hello"))).has_value());
  EXPECT_TRUE(run(io, p.initiator->send(big)).has_value());
  EXPECT_TRUE(run(io, p.responder->send(text("back"))).has_value());
  // Messages come out whole and in send order, even when two were written back to back.
  EXPECT_EQ(run(io, p.responder->recv()).value(), Bytes(text("hello").begin(), text("hello").end()));
  EXPECT_EQ(run(io, p.responder->recv()).value(), big);
  EXPECT_EQ(run(io, p.initiator->recv()).value(), Bytes(text("back").begin(), text("back").end()));
}

TEST_F(SecureSessionTest, SendFramesAreThePlaintextPlusTheTag) {
  SessionPair p = session_pair(io, alice, bob, true);
  EXPECT_TRUE(run(io, p.initiator->send(Bytes(kControlPlaintextLimit, 1))).has_value());
  // Reads the raw body off the responder's socket without decrypting it, with the length cap set
  // to the 16-bit maximum.
  auto frame = run(io, read_frame(p.responder->stream(), 0xffff));
  ASSERT_TRUE(frame.has_value());
  // The sealed body is the plaintext plus its tag; send_oversized_frame below uses one byte more
  // than these 16400.
  EXPECT_EQ(frame->size(), 16400u);

  EXPECT_EQ(run(io, p.initiator->send(Bytes(kControlPlaintextLimit + 1, 1))).error(), ConnectionError::frame());
  EXPECT_EQ(run(io, p.initiator->send(Bytes{})).error(), ConnectionError::frame());
  // Both refusals happen before any write, so the responder's socket holds nothing.
  EXPECT_EQ(p.responder->stream().available(), 0u) << "a refused send writes nothing";
}

TEST_F(SecureSessionTest, TrustExchangeOutcomes) {
  const struct {
    bool initiator_trusts, responder_trusts, result;
    ApprovalState state;
  } cases[] = {
      {true, true, true, ApprovalState::Approved},
      {true, false, false, ApprovalState::Declined},
      {false, true, false, ApprovalState::Declined},
      {false, false, false, ApprovalState::Declined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.initiator_trusts) + "/" + std::to_string(c.responder_trusts));
    SessionPair p = session_pair(io, alice, bob, false);
    // Both exchanges run together because each one sends its byte and then waits for the other's.
    auto first = start(io, p.initiator->exchange_trust(c.initiator_trusts));
    auto second = start(io, p.responder->exchange_trust(c.responder_trusts));
    io.restart();
    io.run();
    EXPECT_EQ(first->value().value(), c.result);
    EXPECT_EQ(second->value().value(), c.result);
    EXPECT_EQ(p.initiator->approval(), c.state);
    EXPECT_EQ(p.responder->approval(), c.state);
    // A second exchange is refused with a frame error whatever the first outcome was.
    EXPECT_EQ(run(io, p.initiator->exchange_trust(true)).error(), ConnectionError::frame()) << "only once";
  }
}

TEST_F(SecureSessionTest, PairingDecisionApprovesOnlyADeclinedSession) {
  SessionPair p = session_pair(io, alice, bob, false);
  // approve_pairing returns false while the session is still Pending.
  EXPECT_FALSE(p.initiator->approve_pairing()) << "pending";
  auto first = start(io, p.initiator->exchange_trust(false));
  auto second = start(io, p.responder->exchange_trust(false));
  io.restart();
  io.run();
  ASSERT_EQ(p.initiator->approval(), ApprovalState::Declined);

  // Not yet approved: nothing goes out and nothing is read.
  EXPECT_EQ(run(io, p.initiator->send(text("x"))).error(), ConnectionError::not_approved());
  EXPECT_EQ(run(io, p.initiator->recv()).error(), ConnectionError::not_approved());
  EXPECT_EQ(p.responder->stream().available(), 0u);

  // Both allow: the bytes cross and each side approves.
  auto allow1 = start(io, p.initiator->exchange_byte(kPairingAllowed));
  auto allow2 = start(io, p.responder->exchange_byte(kPairingAllowed));
  io.restart();
  io.run();
  EXPECT_EQ(allow1->value().value(), kPairingAllowed);
  EXPECT_EQ(allow2->value().value(), kPairingAllowed);
  // approve_pairing moves a Declined session to Approved and returns true only on that transition;
  // a second call returns false.
  EXPECT_TRUE(p.initiator->approve_pairing());
  EXPECT_TRUE(p.responder->approve_pairing());
  EXPECT_FALSE(p.initiator->approve_pairing()) << "already approved";
  EXPECT_TRUE(run(io, p.initiator->send(text("paired"))).has_value());
  EXPECT_TRUE(run(io, p.responder->recv()).has_value());
}

// Each end binds its prologue into the handshake, so mismatched prologues make the initiator's
// decryption fail with Crypto, while the responder only sees the stream fail and reports Io.
TEST_F(SecureSessionTest, DifferentProloguesFailCryptoOnTheInitiatorAndIoOnTheResponder) {
  auto [client, server] = loopback_pair(io);
  auto initiator = start(io, noise_handshake(std::move(client), alice, text(kControlPrologue), 16384, true));
  auto responder = start(io, noise_handshake(std::move(server), bob, text(kFileCopyPrologue), 61440, false));
  io.run();
  EXPECT_EQ(initiator->value().error(), ConnectionError::crypto());
  EXPECT_EQ(responder->value().error().kind(), Kind::Io);
}

// A handshake peer that answers the first message with whatever the case puts on the wire.
TEST_F(SecureSessionTest, HandshakeRefusesBadFrames) {
  // Each reply is a two-byte big-endian length followed by a body. The case names cover a length
  // over the handshake limit (refused as Frame before the body is read), a full body of noise
  // (Crypto), and a stream cut short (Io).
  const struct {
    const char* name;
    Bytes reply;
    Kind expected;
  } cases[] = {
      {"zero-length frame", hex("0000"), Kind::Frame},
      {"frame of 1025 bytes", concat({hex("0401"), repeat(1025, 7)}), Kind::Frame},
      {"96 bytes of noise", concat({hex("0060"), repeat(96, 7)}), Kind::Crypto},
      {"stream ends inside the body", concat({hex("0060"), repeat(20, 7)}), Kind::Io},
      {"stream ends inside the header", hex("00"), Kind::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [client, server] = loopback_pair(io);
    auto initiator = start(io, noise_handshake(std::move(client), alice, control_prologue(), 16384, true));
    // The socket and reply are taken by value so they live in the coroutine frame rather than in a
    // temporary lambda.
    auto peer = [](tcp::socket s, Bytes reply) -> asio::awaitable<void> {
      co_await read_frame(s, kHandshakeFrameMax);
      co_await asio::async_write(s, asio::buffer(reply), asio::use_awaitable);
      // Shutting down the send side gives the initiator end-of-stream after the reply, so
      // truncated cases finish with Io instead of hanging.
      s.shutdown(tcp::socket::shutdown_send);
      co_await read_frame(s, kHandshakeFrameMax);  // until the initiator gives up
    };
    start(io, peer(std::move(server), c.reply));
    io.restart();
    io.run();
    EXPECT_EQ(initiator->value().error().kind(), c.expected);
  }
}

// What a broken or hostile peer puts on the wire.
asio::awaitable<void> send_tampered_message(RawPeer& p) {
  Bytes body = p.seal(text("secret"));
  // Flipping one bit of the sealed body breaks its authentication, so opening it fails with
  // Crypto.
  body[2] ^= 0x80;
  co_await p.write_frame(body);
}
// One byte more than the largest valid sealed body, so framing refuses it before decryption.
asio::awaitable<void> send_oversized_frame(RawPeer& p) { co_await p.write_frame(Bytes(16401, 1)); }
asio::awaitable<void> send_zero_length_frame(RawPeer& p) { co_await p.write_raw(hex("0000")); }
// An empty plaintext seals and authenticates correctly but is still refused as Frame, because a
// session never carries empty messages.
asio::awaitable<void> send_empty_plaintext(RawPeer& p) { co_await p.write_frame(p.seal({})); }
// Fifteen bytes are shorter than the 16-byte tag (an empty plaintext seals to 0x0010 = 16 bytes),
// so the body cannot be opened.
asio::awaitable<void> send_15_byte_body(RawPeer& p) { co_await p.write_frame(Bytes(15, 1)); }
asio::awaitable<void> send_truncated_frame(RawPeer& p) {
  Bytes body = p.seal(text("cut short"));
  // Built outside the co_await: GCC 12 miscompiles an initializer list inside one.
  Bytes frame = concat({hex("0019"), Bytes(body.begin(), body.begin() + 10)});
  co_await p.write_raw(std::move(frame));
  p.socket().shutdown(tcp::socket::shutdown_send);
}
// A correctly sealed byte that the exchange refuses as Frame.
asio::awaitable<void> answer_0x13(RawPeer& p) { co_await p.send_byte(0x13); }
// A correctly sealed frame holding two plaintext bytes where the exchange takes exactly one.
asio::awaitable<void> answer_two_bytes(RawPeer& p) { co_await p.write_frame(p.seal(hex("1111"))); }
// Eighteen bytes exceed 17, which is one sealed byte plus the tag.
asio::awaitable<void> answer_18_byte_frame(RawPeer& p) { co_await p.write_frame(Bytes(18, 1)); }
asio::awaitable<void> answer_tampered_byte(RawPeer& p) {
  Bytes body = p.seal(hex("11"));
  // Flipping one bit of the sealed answer fails authentication with Crypto.
  body[0] ^= 1;
  co_await p.write_frame(body);
}
// Sends nothing, so the 200 ms limit on exchange_trust turns the silence into Timeout.
asio::awaitable<void> stay_silent(RawPeer&) { co_return; }

// Pairs one peer behaviour with the error kind the session must report for it.
struct Attack {
  const char* name;
  asio::awaitable<void> (*act)(RawPeer&);
  Kind expected;
};

// After approval, the hand-driven peer puts a broken frame on the wire, then a good one; the session reports
// the failure and never delivers anything after it.
TEST_F(SecureSessionTest, ReceiveRefusesBrokenFramesAndDeliversNothing) {
  const Attack attacks[] = {
      {"tampered frame", send_tampered_message, Kind::Crypto},
      {"frame over the maximum", send_oversized_frame, Kind::Frame},
      {"zero-length frame", send_zero_length_frame, Kind::Frame},
      {"empty plaintext", send_empty_plaintext, Kind::Frame},
      {"body of 15 bytes", send_15_byte_body, Kind::Crypto},
      {"truncated stream", send_truncated_frame, Kind::Io},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    auto [session, raw] = against_raw_peer(true);
    ASSERT_TRUE(session && raw);
    SecureSession& s = *session;
    RawPeer& peer = *raw;

    // The broken frame is written first. A good "later" frame follows only when the stream is
    // still usable; for Io cases the stream has already ended.
    run(io, [&]() -> asio::awaitable<int> {
      co_await attack.act(peer);
      if (peer.socket().is_open() && attack.expected != Kind::Io) co_await peer.write_frame(peer.seal(text("later")));
      co_return 0;
    }());
    // The first failure is latched: the second recv returns the same error instead of the "later"
    // message already on the wire.
    auto first = run(io, s.recv());
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind(), attack.expected);
    auto second = run(io, s.recv());
    ASSERT_FALSE(second.has_value()) << "nothing is delivered after a failure";
    EXPECT_EQ(second.error(), first.error());
  }
}

TEST_F(SecureSessionTest, ExchangeRefusesBadAnswers) {
  const Attack attacks[] = {
      {"peer byte 0x13", answer_0x13, Kind::Frame},
      {"two plaintext bytes", answer_two_bytes, Kind::Frame},
      {"zero-length frame", send_zero_length_frame, Kind::Frame},
      {"frame over 17 bytes", answer_18_byte_frame, Kind::Frame},
      {"tampered byte", answer_tampered_byte, Kind::Crypto},
      {"stalling peer", stay_silent, Kind::Timeout},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    // The session is left Pending so that exchange_trust is the first read after the handshake.
    auto [session, raw] = against_raw_peer(false);
    ASSERT_TRUE(session && raw);
    SecureSession& s = *session;
    // The broken answer is launched concurrently and runs while the exchange waits.
    start(io, attack.act(*raw));
    auto result = run(io, s.exchange_trust(true, 200ms));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), attack.expected);
    // A failed exchange leaves approval Pending rather than Declined.
    EXPECT_EQ(s.approval(), ApprovalState::Pending);
  }
}

// A peer's byte and whatever it sends right after can come in one read: nothing past the byte may be lost,
// and it counts as the peer not waiting for this side's byte.
TEST_F(SecureSessionTest, BytesThatFollowAnExchangeFrameInOneWriteAreKept) {
  // Prepends a two-byte big-endian length; for example, a 17-byte sealed trust byte gets the
  // header 00 11.
  auto framed = [](const Bytes& sealed) {
    return concat({Bytes{static_cast<std::uint8_t>(sealed.size() >> 8), static_cast<std::uint8_t>(sealed.size())},
                   sealed});
  };
  {
    auto [session, raw] = against_raw_peer(false);
    ASSERT_TRUE(session && raw);
    const std::uint8_t trusts = kTrusts;
    const Bytes first = raw->seal(ByteView(&trusts, 1));
    const Bytes second = raw->seal(text("right behind the byte"));
    // Both frames go out in one write so they can reach the session in a single read.
    run(io, raw->write_raw(concat({framed(first), framed(second)})));
    // The exchange consumes only the first frame; recv must then deliver the second frame from the
    // data already read.
    auto both = run(io, session->exchange_trust(true));
    ASSERT_TRUE(both.has_value()) << both.error().debug_string();
    EXPECT_TRUE(*both);
    auto message = run(io, session->recv());
    ASSERT_TRUE(message.has_value()) << message.error().debug_string();
    EXPECT_EQ(*message, Bytes(text("right behind the byte").begin(), text("right behind the byte").end()));
  }
  {
    auto [session, raw] = against_raw_peer(false);
    ASSERT_TRUE(session && raw);
    const std::uint8_t trusts = kTrusts;
    const Bytes byte = raw->seal(ByteView(&trusts, 1));
    run(io, raw->write_raw(concat({framed(byte), framed(raw->seal(text("too early")))})));
    // With a message already waiting behind the peer's byte, wait_until_peer_leaves must return an
    // Io error at once. run_for(5s) bounds the wait so a hang fails the assert instead of blocking
    // the test.
    auto left = start(io, session->wait_until_peer_leaves());
    io.restart();
    io.run_for(5s);
    ASSERT_TRUE(left->has_value()) << "still waiting while more than the byte had arrived";
    EXPECT_EQ((*left)->kind(), Kind::Io);
  }
}

TEST_F(SecureSessionTest, ReceiveAbandonedAfterTheHeaderCompletesTheSameMessageLater) {
  auto [session, raw] = against_raw_peer(true);
  ASSERT_TRUE(session && raw);
  SecureSession& s = *session;
  RawPeer& peer = *raw;

  const Bytes body = peer.seal(text("one whole message"));
  // The header 0x21 = 33 is 17 characters plus the tag; only the first 5 body bytes are sent.
  run(io, peer.write_raw(concat({hex("0021"), Bytes(body.begin(), body.begin() + 5)})));

  asio::cancellation_signal cancel;
  std::optional<Result<Bytes>> abandoned;
  // The completion handler stores whatever recv returns, and the bound slot lets emit cancel it.
  asio::co_spawn(io, s.recv(), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, Result<Bytes> r) {
                   abandoned = std::move(r);
                 }));
  io.restart();
  // Let it read the header and what there is of the body, then give up on it.
  for (int i = 0; i < 50 && s.stream().available() > 0; ++i) io.poll();
  io.poll();
  cancel.emit(asio::cancellation_type::all);
  io.run();
  ASSERT_TRUE(abandoned.has_value());
  // The cancelled recv reports an error rather than a message.
  EXPECT_FALSE(abandoned->has_value());

  run(io, peer.write_raw(Bytes(body.begin() + 5, body.end())));
  // The next recv must join the header and 5 bytes read by the cancelled call with the rest,
  // yielding the message once and intact.
  auto message = run(io, s.recv());
  ASSERT_TRUE(message.has_value()) << message.error().debug_string();
  EXPECT_EQ(*message, Bytes(text("one whole message").begin(), text("one whole message").end()));
}

// The connection loop races recv against its other sources; losing that race, in any phase of a frame and
// even in the very turn a message completes, must neither lose nor repeat a message.
TEST_F(SecureSessionTest, RecvRacedAgainstATimerLosesAndRepeatsNothing) {
  using namespace asio::experimental::awaitable_operators;
  SessionPair p = session_pair(io, alice, bob, true);
  constexpr int kMessages = 300;
  // Named, because a coroutine lambda's captures live in the lambda object, not in the coroutine.
  auto send_all = [&]() -> asio::awaitable<bool> {
    for (int i = 0; i < kMessages; ++i) {
      // Sizes run from 1 to the plaintext limit (16384, since 16400 minus the tag); for example i
      // = 1 gives 7920 bytes and i = 3 gives 1 + 23757 % 16384 = 7374.
      Bytes message(1 + (i * 7919) % kControlPlaintextLimit, static_cast<std::uint8_t>(i));
      // The last byte keeps i's low bits, which the receiver checks along with the size.
      message[0] = static_cast<std::uint8_t>(i >> 8);
      if (!co_await p.initiator->send(message)) co_return false;
    }
    co_return true;
  };
  int lost_races = 0;
  auto receive_all = [&]() -> asio::awaitable<int> {
    int next = 0;
    while (next < kMessages) {
      // The timer lasts 0, 50 or 100 microseconds in turn, so recv loses at varied points within a
      // frame.
      asio::steady_timer tick(io, std::chrono::microseconds(next % 3 * 50));
      // The || operator cancels whichever side loses; when the timer wins, the loop retries the
      // same index, so a lost or repeated message shows up as a mismatch.
      auto outcome = co_await (p.responder->recv() || tick.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (outcome.index() == 1) {
        ++lost_races;
        continue;
      }
      auto& message = std::get<0>(outcome);
      if (!message) co_return -1;
      const std::size_t size = 1 + (next * 7919) % kControlPlaintextLimit;
      // Distinct return codes tell apart a receive error (-1) and the first wrong message (-2 -
      // next).
      if (message->size() != size || message->back() != static_cast<std::uint8_t>(next)) co_return -2 - next;
      ++next;
    }
    co_return next;
  };
  auto sender = start(io, send_all());
  auto receiver = start(io, receive_all());
  io.restart();
  io.run();
  EXPECT_TRUE(sender->value());
  EXPECT_EQ(receiver->value(), kMessages);
  // Printed only for information, since the number of lost races depends on timing.
  std::printf("recv lost %d races to the timer\n", lost_races);
}

TEST(PairingCode, IsSixDigitsWithLeadingZeros) {
  // Hashes are tried until one gives a number below 100000, which must keep its zeros.
  int found = 0;
  // The loop stops after three codes below 100000 or after 255 hashes; at least one such code must
  // turn up for the leading-zero check to mean anything.
  for (std::uint8_t i = 0; i < 255 && found < 3; ++i) {
    crypto::Hash hash{};
    hash[0] = i;
    // The code is the first four bytes of sha256(context, hash), read big-endian, taken mod
    // 1,000,000 and padded to six digits; for example, 4,000,012,345 gives 12345, which becomes
    // "012345".
    const std::string code = pairing_code(hash);
    ASSERT_EQ(code.size(), 6u);
    const crypto::Hash digest = crypto::sha256({text(kPairingCodeContext), hash});
    const std::uint32_t number = std::uint32_t{digest[0]} << 24 | digest[1] << 16 | digest[2] << 8 | digest[3];
    char expected[8];
    std::snprintf(expected, sizeof expected, "%06u", number % 1000000);
    EXPECT_EQ(code, expected);
    if (number % 1000000 < 100000) ++found;
  }
  EXPECT_GT(found, 0);
}

TEST(ConnectionErrorText, EachKindHasItsSentence) {
  const struct {
    ConnectionError error;
    const char* message;
    const char* debug;
  } cases[] = {
      {ConnectionError::crypto(), "encrypted session failed", "Crypto"},
      {ConnectionError::frame(), "message is too large or malformed", "Frame"},
      {ConnectionError::not_approved(), "device has not been approved", "NotApproved"},
      {ConnectionError::wrong_device(), "wrong device identity", "WrongDevice"},
      {ConnectionError::timeout(), "connection timed out", "Timeout"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
  const ConnectionError io = ConnectionError::io(std::make_error_code(std::errc::connection_reset));
  // message() is the user-facing sentence and never includes the inner error_code, while
  // debug_string names the kind and, for Io, wraps the error's own message as "Io(...)".
  EXPECT_EQ(io.message(), "connection failed") << "the inner error stays out of the sentence";
  EXPECT_EQ(io.debug_string().rfind("Io(", 0), 0u);
  EXPECT_NE(io.debug_string().find(std::make_error_code(std::errc::connection_reset).message()), std::string::npos);
  // Numeric codes: Io is 0 and Timeout is 5.
  EXPECT_EQ(io.code(), 0);
  EXPECT_EQ(ConnectionError::timeout().code(), 5);
}

}  // namespace
}  // namespace brm::secure

namespace brm::secure {
namespace {

// Frames that are all there already are read without waiting on the socket; the reader must still let the
// thread's other tasks run now and then.
TEST_F(SecureSessionTest, AFloodOfReadyFramesDoesNotStarveOtherTasks) {
  auto [session, peer] = against_raw_peer(true);
  ASSERT_TRUE(session && peer);
  constexpr int kFrames = 200;
  // Two hundred frames of one plaintext byte each, all written before reading starts, so reads can
  // be served from data that is already there.
  auto flood = [&] {
    Bytes all;
    for (int i = 0; i < kFrames; ++i) {
      const std::uint8_t byte = static_cast<std::uint8_t>(i);
      const Bytes sealed = peer->seal(ByteView(&byte, 1));
      all.push_back(static_cast<std::uint8_t>(sealed.size() >> 8));
      all.push_back(static_cast<std::uint8_t>(sealed.size()));
      all.insert(all.end(), sealed.begin(), sealed.end());
    }
    return all;
  };

  int ticks = 0, ticks_when_done = -1;
  bool done = false;
  // Bumps the count and posts itself on every turn, so ticks measures how often the context let
  // other tasks run while the reader worked.
  auto ticker = [&]() -> asio::awaitable<void> {
    while (!done) {
      ++ticks;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  };
  // Every way of reading: recv alone, try_recv with recv only when nothing is ready, and recv_into a buffer
  // (the file receiver's), opening on a pool.
  enum class Way { Recv, TryFirst, Into };
  asio::thread_pool pool(1);
  // The buffer is shared, and the shared_ptr is handed to recv_into along with a span into it.
  auto received = std::make_shared<Bytes>(kFrames);
  auto reader = [&](Way way) -> asio::awaitable<void> {
    for (int i = 0; i < kFrames;) {
      if (way == Way::Into) {
        // With largest set to 1, each call takes one-byte messages into the rest of the buffer and
        // returns how many bytes it took.
        auto taken = co_await session->recv_into(std::span(received->data() + i, kFrames - i), 1,
                                                 pool.get_executor(), received);
        EXPECT_TRUE(taken && *taken > 0) << i;
        if (!taken || *taken == 0) break;
        // Checks each byte taken against its frame index.
        for (std::size_t end = i + *taken; static_cast<std::size_t>(i) < end; ++i)
          EXPECT_EQ((*received)[i], static_cast<std::uint8_t>(i)) << i;
        continue;
      }
      // try_recv returns nullopt when no whole frame is ready, and only then does the reader wait
      // in recv.
      std::optional<Result<Bytes>> message = way == Way::TryFirst ? session->try_recv() : std::nullopt;
      if (!message) message = co_await session->recv();
      EXPECT_TRUE(*message && (*message)->size() == 1 && (**message)[0] == static_cast<std::uint8_t>(i)) << i;
      ++i;
    }
    // At least five ticks during 200 frames means the reader yielded to other work during the
    // flood.
    ticks_when_done = ticks;
    done = true;
  };
  for (Way way : {Way::Recv, Way::TryFirst, Way::Into}) {
    SCOPED_TRACE(static_cast<int>(way));
#ifdef _WIN32
    if (way == Way::Into) continue;  // overlapped reads have no ready path: recv takes every message
#endif
    // The whole flood is on the wire before the reader and the ticker start.
    run(io, peer->write_raw(flood()));
    ticks = 0;
    ticks_when_done = -1;
    done = false;
    start(io, reader(way));
    start(io, ticker());
    io.restart();
    io.run();
    EXPECT_GE(ticks_when_done, 5);
  }
}

// try_recv never waits: it takes what has arrived, keeps a partial frame for the next call, and refuses
// exactly as recv does.
TEST_F(SecureSessionTest, TryRecvTakesOnlyWhatHasArrived) {
  auto [pending, peer] = against_raw_peer(false);
  ASSERT_TRUE(pending && peer);
  // A Pending session refuses try_recv with NotApproved: an optional holding an error, as opposed
  // to nullopt for nothing ready.
  auto refused = pending->try_recv();
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().kind(), Kind::NotApproved);
#ifdef _WIN32
  GTEST_SKIP() << "try_recv never starts an overlapped read: it takes only what an earlier receive read ahead";
#endif

  auto [session, raw] = against_raw_peer(true);
  ASSERT_TRUE(session && raw);
  SecureSession& s = *session;
  // Nothing has arrived, so try_recv returns nullopt without waiting.
  EXPECT_FALSE(s.try_recv().has_value());

  const Bytes body = raw->seal(text("arrives in two parts"));
  // The header 0x24 = 36 is 20 characters plus the tag; after 7 body bytes the frame is still
  // partial and is kept for the next call.
  run(io, raw->write_raw(concat({hex("0024"), Bytes(body.begin(), body.begin() + 7)})));
  EXPECT_FALSE(s.try_recv().has_value());
  run(io, raw->write_raw(Bytes(body.begin() + 7, body.end())));
  auto message = s.try_recv();
  ASSERT_TRUE(message && *message);
  EXPECT_EQ(**message, Bytes(text("arrives in two parts").begin(), text("arrives in two parts").end()));

  // An empty plaintext is refused as by recv, and the session stays failed.
  run(io, raw->write_raw(concat({hex("0010"), raw->seal({})})));
  auto empty = s.try_recv();
  ASSERT_TRUE(empty && !*empty);
  EXPECT_EQ(empty->error().kind(), Kind::Frame);
  // The failure is latched, so a later recv reports the same Frame error.
  auto again = run(io, s.recv());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), Kind::Frame);
}

Bytes numbered(std::size_t size, std::size_t seed) {
  Bytes bytes(size);
  // Bytes cycle through 0 to 250 starting at the seed; for example, numbered(4, 250) gives 250, 0,
  // 1, 2.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i + seed) % 251);
  return bytes;
}

// Pieces sealed on the pool must be exactly the frames of one send per piece, in nonce order, so a peer
// reading message by message sees no difference, also around the plain sends before and after them.
TEST_F(SecureSessionTest, PiecesSentInBatchesAreTheFramesOfOneSendPerPiece) {
  SessionPair p = session_pair(io, alice, bob, true);
  asio::thread_pool pool(2);
  constexpr std::size_t kPiece = 1000;
  // With 1000-byte pieces this makes 40 full pieces and a final piece of 500 bytes.
  auto bytes = std::make_shared<Bytes>(numbered(40 * kPiece + 500, 3));  // more than two groups, a short end
  EXPECT_TRUE(run(io, p.initiator->send(text("before"))).has_value());
  // Twice, so the second call writes what the first left sealed; the plain send writes what the second left.
  for (int call = 0; call < 2; ++call) {
    auto sent = run(io, p.initiator->send_pieces(*bytes, kPiece, pool.get_executor(), bytes));
    ASSERT_TRUE(sent.has_value()) << sent.error().debug_string();
  }
  EXPECT_TRUE(run(io, p.initiator->send(text("after"))).has_value());

  EXPECT_EQ(run(io, p.responder->recv()).value(), Bytes(text("before").begin(), text("before").end()));
  for (int call = 0; call < 2; ++call) {
    // The responder receives one message per piece, in order, each of size min(kPiece, bytes
    // left).
    for (std::size_t offset = 0; offset < bytes->size(); offset += kPiece) {
      auto message = run(io, p.responder->recv());
      ASSERT_TRUE(message.has_value()) << offset;
      const std::size_t size = std::min(kPiece, bytes->size() - offset);
      EXPECT_EQ(*message, Bytes(bytes->begin() + offset, bytes->begin() + offset + size)) << offset;
    }
  }
  EXPECT_EQ(run(io, p.responder->recv()).value(), Bytes(text("after").begin(), text("after").end()));

  // flush writes the last group on its own.
  ASSERT_TRUE(run(io, p.initiator->send_pieces(text("tail"), kPiece, pool.get_executor(), bytes)).has_value());
  // A short send_pieces leaves its group sealed but unwritten, so nothing reaches the responder
  // until flush.
  EXPECT_EQ(p.responder->stream().available(), 0u);
  ASSERT_TRUE(run(io, p.initiator->flush()).has_value());
  EXPECT_EQ(run(io, p.responder->recv()).value(), Bytes(text("tail").begin(), text("tail").end()));

  // A piece size over the plaintext limit and an empty input are both refused as Frame; a Pending
  // session refuses with NotApproved.
  EXPECT_EQ(run(io, p.initiator->send_pieces(*bytes, kControlPlaintextLimit + 1, pool.get_executor(), bytes)).error(),
            ConnectionError::frame());
  EXPECT_EQ(run(io, p.initiator->send_pieces({}, kPiece, pool.get_executor(), bytes)).error(), ConnectionError::frame());
  auto [pending, peer] = against_raw_peer(false);
  ASSERT_TRUE(pending && peer);
  EXPECT_EQ(run(io, pending->send_pieces(*bytes, kPiece, pool.get_executor(), bytes)).error().kind(), Kind::NotApproved);
}

// recv_into over the first `room` bytes of a buffer of 10,000, opened on a pool of its own.
struct IntoBuffer {
  SecureSession& session;
  asio::io_context& io;
  asio::thread_pool pool{2};
  std::shared_ptr<Bytes> out = std::make_shared<Bytes>(10'000);

  Result<std::size_t> operator()(std::size_t room, std::size_t largest) {
    return run(io, session.recv_into(std::span(out->data(), room), largest, pool.get_executor(), out));
  }
};

// recv_into takes the messages that fit one after another, opened on the pool, and leaves the first one
// that does not (too large for the call, or for what is left of the buffer) to recv, unchanged.
TEST_F(SecureSessionTest, ReceivingIntoABufferStopsAtAMessageThatDoesNotFit) {
  auto [session, raw] = against_raw_peer(true);
  ASSERT_TRUE(session && raw);
  SecureSession& s = *session;
  IntoBuffer into{s, io};
  const auto& out = into.out;
  // too_large is one byte over the 4000 that the calls allow per message.
  const Bytes m1 = numbered(3000, 1), m2 = numbered(2500, 2), too_large = numbered(4001, 3), m4 = numbered(2000, 4);
  for (const Bytes* m : {&m1, &m2, &too_large, &m4}) run(io, raw->write_frame(raw->seal(*m)));
#ifdef _WIN32
  // On Windows the call takes nothing from ready data and returns 0, and the rest is skipped.
  EXPECT_EQ(into(10'000, 4000).value(), 0u) << "overlapped reads have no ready path: recv takes every message";
  GTEST_SKIP();
#endif

  // m1 and m2 fit (5500 bytes); the 4001-byte message stops the call and stays at the head.
  ASSERT_EQ(into(10'000, 4000).value(), m1.size() + m2.size());
  EXPECT_EQ(Bytes(out->begin(), out->begin() + 3000), m1);
  EXPECT_EQ(Bytes(out->begin() + 3000, out->begin() + 5500), m2);
  // The head is still too large, so a call takes nothing rather than skipping past it.
  EXPECT_EQ(into(10'000, 4000).value(), 0u);
  EXPECT_EQ(run(io, s.recv()).value(), too_large);
  // 1999 bytes of room are one short of m4's 2000.
  EXPECT_EQ(into(1999, 4000).value(), 0u) << "no room for the next message";
  ASSERT_EQ(into(2000, 4000).value(), m4.size());
  EXPECT_EQ(Bytes(out->begin(), out->begin() + 2000), m4);
}

// Once its buffer is full, recv_into takes the frames after it off the socket while it opens its last ones.
// Every receive after it gets them first and in order, each checked as if it came from the socket, and a
// failure met on the way comes after them.
TEST_F(SecureSessionTest, FramesReadPastAFullBufferComeFirstToEveryReceive) {
#ifdef _WIN32
  GTEST_SKIP() << "overlapped reads have no ready path: recv takes every message";
#endif
  auto [session, raw] = against_raw_peer(true);
  ASSERT_TRUE(session && raw);
  SecureSession& s = *session;
  IntoBuffer into{s, io};
  const auto& out = into.out;
  std::vector<Bytes> m;
  for (std::uint8_t i = 0; i < 6; ++i) m.push_back(numbered(1000, i));
  for (const Bytes& message : m) run(io, raw->write_frame(raw->seal(message)));
  // The shutdown makes end-of-stream follow the six frames.
  raw->socket().shutdown(tcp::socket::shutdown_send);

  // Room for exactly two 1000-byte messages fills the buffer with m[0] and m[1].
  ASSERT_EQ(into(2000, 1000).value(), 2000u);
  EXPECT_EQ(Bytes(out->begin(), out->begin() + 1000), m[0]);
  EXPECT_EQ(Bytes(out->begin() + 1000, out->begin() + 2000), m[1]);
  // A count of zero shows the remaining frames have been read off the socket into the session.
  EXPECT_EQ(s.stream().available(), 0u) << "the frames after the full buffer are still in the socket";
  // Both refusals leave m[2] at the head, and try_recv then returns it without waiting.
  EXPECT_EQ(into(999, 1000).value(), 0u) << "no room for the next message";
  EXPECT_EQ(into(3000, 999).value(), 0u) << "the next message is larger than the call takes";
  auto ready = s.try_recv();
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ(**ready, m[2]);
  // Of m[3], m[4] and m[5], only the first two fit in 2500 bytes.
  ASSERT_EQ(into(2500, 1000).value(), 2000u) << "two of the three left fit";
  EXPECT_EQ(Bytes(out->begin(), out->begin() + 1000), m[3]);
  EXPECT_EQ(Bytes(out->begin() + 1000, out->begin() + 2000), m[4]);
  EXPECT_EQ(run(io, s.recv()).value(), m[5]);
  // The end of the stream surfaces as Io only after every buffered message has been delivered.
  EXPECT_EQ(run(io, s.recv()).error().kind(), Kind::Io);
}

// A failure behind whole messages comes after them, as from recv; a forged message fails the call; a call
// that waits for nothing can be cancelled and the next one takes the message that then arrives.
TEST_F(SecureSessionTest, ReceivingIntoABufferReportsFailuresAndSurvivesACancelledWait) {
#ifdef _WIN32
  GTEST_SKIP() << "overlapped reads have no ready path: recv takes every message";
#endif
  using namespace asio::experimental::awaitable_operators;
  asio::thread_pool pool(2);
  auto out = std::make_shared<Bytes>(10'000);
  const Bytes good = numbered(1000, 5);

  {
    auto [session, raw] = against_raw_peer(true);
    ASSERT_TRUE(session && raw);
    run(io, raw->write_frame(raw->seal(good)));
    const Bytes body = raw->seal(text("cut short"));
    run(io, raw->write_raw(concat({hex("0019"), Bytes(body.begin(), body.begin() + 10)})));
    raw->socket().shutdown(tcp::socket::shutdown_send);
    // The first call returns the whole good message, and the truncated frame behind it is reported
    // on the next call.
    EXPECT_EQ(run(io, session->recv_into(*out, 4000, pool.get_executor(), out)).value(), good.size());
    EXPECT_EQ(Bytes(out->begin(), out->begin() + 1000), good);
    auto failed = run(io, session->recv_into(*out, 4000, pool.get_executor(), out));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), Kind::Io);
    // recv repeats the latched error.
    EXPECT_EQ(run(io, session->recv()).error(), failed.error());
  }
  {
    auto [session, raw] = against_raw_peer(true);
    ASSERT_TRUE(session && raw);
    Bytes forged = raw->seal(good);
    // Flipping one bit of the second frame's body fails its authentication.
    forged[5] ^= 1;
    run(io, raw->write_frame(raw->seal(good)));
    run(io, raw->write_frame(forged));
    // The call fails with Crypto instead of returning a count.
    auto failed = run(io, session->recv_into(*out, 4000, pool.get_executor(), out));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), Kind::Crypto);
    EXPECT_EQ(run(io, session->recv()).error().kind(), Kind::Crypto);
  }
  {
    auto [session, raw] = against_raw_peer(true);
    ASSERT_TRUE(session && raw);
    auto waited = [&]() -> asio::awaitable<bool> {
      asio::steady_timer timer(io, 20ms);
      auto receiving = session->recv_into(*out, 4000, pool.get_executor(), out);
      // With nothing on the wire, the 20 ms timer wins and the receive is cancelled; the next call
      // must still take the message that arrives afterwards.
      auto outcome = co_await (std::move(receiving) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      co_return outcome.index() == 1;
    };
    EXPECT_TRUE(run(io, waited()));
    run(io, raw->write_frame(raw->seal(good)));
    EXPECT_EQ(run(io, session->recv_into(*out, 4000, pool.get_executor(), out)).value(), good.size());
    EXPECT_EQ(Bytes(out->begin(), out->begin() + 1000), good);
  }
}

}  // namespace
}  // namespace brm::secure
