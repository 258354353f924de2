/*
 * Checks the clipboard text transfer in four parts. split_clipboard_text cuts a text into one
 * ClipboardOffer and chunks of at most 4096 bytes. ClipboardTextReceiver reassembles them for one
 * peer fingerprint and refuses malformed, late or replayed transfers with a Frame error.
 * RemoteTextMemo holds back a recently received text, and clipboard_offer_id derives ids from the
 * clock. Time is simulated by adding offsets to kT0 rather than by waiting.
 */
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "clipboard/service/clipboard_text.h"
#include "clipboard/service/clipboard_text_receiver.h"
#include "clipboard/service/clipboard_text_sender.h"
#include "clipboard/service/remote_text_memo.h"
#include "support/async_test.h"

namespace brm::clipboard {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using secure::ClipboardChunk;
using secure::ClipboardOffer;
using secure::WireMessage;

// A fixed fingerprint that every receiver here is built for; the refusal test flips one bit of it
// to get a different source.
const Fingerprint kPeer = [] {
  Fingerprint f{};
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return f;
}();
// Base time for receiver deadlines; tests add offsets such as 15 s to it.
const base::Clock::time_point kT0 = base::Clock::time_point{} + 1h;

// About `bytes` bytes of text with one-, two-, three- and four-byte characters, cut at a character.
std::string multibyte_text(std::size_t bytes) {
  const std::string unit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ";  // a é € 😀 and a space
  std::string text;
  while (text.size() + unit.size() <= bytes) text += unit;
  return text;
}

std::vector<WireMessage> split(std::uint64_t id, std::string_view text) {
  // Uses 1'700'000'000 as the offer's time field, and expects the split to succeed.
  return split_clipboard_text(id, kPeer, 1'700'000'000, text).value();
}

ClipboardChunk chunk(std::uint64_t id, std::uint32_t offset, std::string_view data) {
  return {id, offset, secure::Bytes(data.begin(), data.end())};
}

ClipboardOffer offer_for(std::uint64_t id, std::string_view text) {
  // The offer time is 5. The digest and length come from the text itself.
  return {id, kPeer, clipboard_text_digest(text), 5, static_cast<std::uint32_t>(text.size())};
}

TEST(SplitClipboardText, AnOfferThenFullChunksAndTheRest) {
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> chunks;
  };
  // 4096 bytes fill exactly one chunk, and 4097 leaves a 1-byte tail. 262144 (256 KiB), the
  // largest size accepted, gives 64 full chunks.
  const Case cases[] = {{1, {1}}, {4096, {4096}}, {4097, {4096, 1}}, {262144, std::vector<std::size_t>(64, 4096)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string text(c.bytes, 'x');
    const auto messages = split(77, text);
    ASSERT_EQ(messages.size(), 1 + c.chunks.size());
    EXPECT_EQ(std::get<ClipboardOffer>(messages[0]),
              (ClipboardOffer{77, kPeer, clipboard_text_digest(text), 1'700'000'000, static_cast<std::uint32_t>(c.bytes)}));
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const auto& ch = std::get<ClipboardChunk>(messages[i + 1]);
      EXPECT_EQ(ch.transfer_id, 77u);
      EXPECT_EQ(ch.offset, i * 4096);
      EXPECT_EQ(ch.data.size(), c.chunks[i]);
    }
  }
}

TEST(SplitClipboardText, RefusesWhatCannotGo) {
  // Refused in turn: id 0, empty text, one byte over 256 KiB, and an embedded NUL (reported as a
  // Frame error).
  EXPECT_FALSE(split_clipboard_text(0, kPeer, 0, "text"));
  EXPECT_FALSE(split_clipboard_text(1, kPeer, 0, ""));
  EXPECT_FALSE(split_clipboard_text(1, kPeer, 0, std::string(262145, 'x')));
  const auto nul = split_clipboard_text(1, kPeer, 0, std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), secure::ConnectionError::Kind::Frame);
}

TEST(ClipboardTextReceiver, ReassemblesAMultiByteTextOnceAndExactly) {
  const std::string text = multibyte_text(10000);
  ClipboardTextReceiver receiver(kPeer);
  const auto messages = split(42, text);
  // Every message but the last is accepted with a null result, meaning the text is not complete
  // yet.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    auto r = receiver.handle(messages[i], kT0);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, nullptr);
  }
  auto done = receiver.handle(messages.back(), kT0 + 15s);  // exactly 15 s after the offer still passes
  ASSERT_TRUE(done);
  ASSERT_NE(*done, nullptr);
  EXPECT_EQ((*done)->text, text);
  EXPECT_EQ((*done)->transfer_id, 42u);
  EXPECT_EQ((*done)->source, kPeer);
  EXPECT_EQ((*done)->time, 1'700'000'000u);
  EXPECT_EQ((*done)->digest, clipboard_text_digest(text));
  EXPECT_FALSE(receiver.pending());
  EXPECT_FALSE(receiver.handle(messages[0], kT0)) << "the same id again is a replay";
}

struct Timed {
  WireMessage message;
  std::chrono::milliseconds at{0};
};

struct RefusalCase {
  std::string name;
  std::vector<Timed> accepted;  // said first, each accepted
  Timed refused;
  // After the refusal: a message that must be accepted (the pending transfer is gone, or an id not remembered).
  std::optional<WireMessage> then_accepted;
};

// Each case gets a fresh receiver, so one case's remembered ids do not leak into the next.
TEST(ClipboardTextReceiver, RefusesBadOffersAndChunksAndDropsThePendingTransfer) {
  const std::string hello = "hello";
  Fingerprint stranger = kPeer;
  stranger[31] ^= 1;
  const auto good_offer = offer_for(9, hello);
  auto wrong_digest = good_offer;
  // Same id and length as good_offer, so the mismatch only shows once the whole text has arrived.
  wrong_digest.digest[0] ^= 1;
  // 0xC3 starts a two-byte sequence, but '(' is not a continuation byte.
  const std::string bad_utf8 = "he\xC3(o";
  const std::string with_nul("he\0lo", 5);
  const std::vector<RefusalCase> cases = {
      {"offer with id 0", {}, {offer_for(0, hello)}},
      {"offer of no bytes", {{good_offer}}, {ClipboardOffer{10, kPeer, {}, 0, 0}}, chunk(9, 0, "h")},
      {"offer longer than 256 KiB", {}, {ClipboardOffer{10, kPeer, {}, 0, 262145}}},
      {"offer from another source", {{good_offer}}, {ClipboardOffer{10, stranger, {}, 0, 5}}},
      {"chunk with nothing pending", {}, {chunk(9, 0, "h")}},
      {"chunk of another transfer", {{good_offer}}, {chunk(8, 0, "h")}, good_offer},
      {"chunk out of order", {{good_offer}, {chunk(9, 0, "he")}}, {chunk(9, 3, "lo")}},
      {"chunk repeated", {{good_offer}, {chunk(9, 0, "he")}}, {chunk(9, 0, "he")}},
      {"empty chunk", {{good_offer}}, {chunk(9, 0, "")}},
      {"chunk over 4096 bytes", {{ClipboardOffer{9, kPeer, {}, 0, 5000}}}, {chunk(9, 0, std::string(4097, 'x'))}},
      {"chunk beyond the offered length", {{good_offer}}, {chunk(9, 0, "hello!")}},
      {"chunk 15.5 s after its offer, though it completes", {{good_offer}}, {chunk(9, 0, hello), 15500ms}},
      {"wrong digest: refused and not remembered", {{wrong_digest}}, {chunk(9, 0, hello)}, good_offer},
      {"invalid UTF-8", {{offer_for(9, bad_utf8)}}, {chunk(9, 0, bad_utf8)}, good_offer},
      {"a U+0000 character", {{offer_for(9, with_nul)}}, {chunk(9, 0, with_nul)}, good_offer},
      {"not a clipboard message", {}, {secure::Ping{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardTextReceiver receiver(kPeer);
    for (const auto& m : c.accepted) ASSERT_TRUE(receiver.handle(m.message, kT0 + m.at));
    const auto refused = receiver.handle(c.refused.message, kT0 + c.refused.at);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), secure::ConnectionError::Kind::Frame);
    // Every refusal also drops the pending transfer.
    EXPECT_FALSE(receiver.pending());
    if (c.then_accepted) {
      // A chunk after the refusal finds nothing pending; an offer is accepted afresh.
      EXPECT_EQ(receiver.handle(*c.then_accepted, kT0).has_value(),
                std::holds_alternative<ClipboardOffer>(*c.then_accepted));
    }
  }
}

TEST(ClipboardTextReceiver, ANewOfferRestartsAndSixtyFourIdsAreRemembered) {
  ClipboardTextReceiver receiver(kPeer);
  ASSERT_TRUE(receiver.handle(offer_for(1, "first"), kT0));
  ASSERT_TRUE(receiver.handle(chunk(1, 0, "fir"), kT0));
  ASSERT_TRUE(receiver.handle(offer_for(2, "second"), kT0));
  // Offer 2 replaced the pending transfer 1, so a chunk at offset 3 is out of order.
  EXPECT_FALSE(receiver.handle(chunk(2, 3, "ond"), kT0)) << "reception starts from zero under the new id";

  // Completes ids 1 through 65. Afterwards id 1 is accepted again while id 2 is refused, so only
  // the last 64 completed ids count as replays. The earlier unfinished offers of 1 and 2 did not
  // block these offers.
  for (std::uint64_t id = 1; id <= 65; ++id) {
    ASSERT_TRUE(receiver.handle(offer_for(id, "x"), kT0));
    auto done = receiver.handle(chunk(id, 0, "x"), kT0);
    ASSERT_TRUE(done && *done);
  }
  EXPECT_TRUE(receiver.handle(offer_for(1, "x"), kT0)) << "65 transfers back is forgotten";
  EXPECT_FALSE(receiver.handle(offer_for(2, "x"), kT0));
}

TEST(RemoteTextMemo, HoldsBackTheSameTextForFiveSeconds) {
  RemoteTextMemo memo;
  EXPECT_TRUE(memo.should_send("pasted", kT0));
  memo.remember(clipboard_text_digest("pasted"), kT0);
  // The hold lasts up to and including 5 s; 1 ns later the same text goes again. A different text
  // is never held.
  EXPECT_FALSE(memo.should_send("pasted", kT0 + 5s));
  EXPECT_TRUE(memo.should_send("pasted", kT0 + 5s + 1ns));
  EXPECT_TRUE(memo.should_send("pasted", kT0 + 6s));
  EXPECT_TRUE(memo.should_send("other", kT0 + 1s));
}

TEST(ClipboardOfferId, ClockNanosecondsXorTheCounterAndNeverZero) {
  const auto at = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000) +
                  std::chrono::microseconds(123456);
  const auto id = clipboard_offer_id(at, 5);
  ASSERT_TRUE(id);
  // 1'700'000'000 s plus 123456 µs is 1'700'000'000'123'456'000 ns, XORed with the counter 5. The
  // time field keeps whole seconds.
  EXPECT_EQ(id->transfer_id, (1'700'000'000ull * 1'000'000'000ull + 123'456'000ull) ^ 5u);
  EXPECT_EQ(id->time, 1'700'000'000u);
  // 7 ns XOR 7 would be 0, which is not a valid id, so 1 is expected.
  EXPECT_EQ(clipboard_offer_id(std::chrono::system_clock::time_point{} + std::chrono::nanoseconds(7), 7)->transfer_id,
            1u);
  EXPECT_NE(next_clipboard_offer_id()->transfer_id, next_clipboard_offer_id()->transfer_id);
}

TEST(ClipboardOfferId, AClockBefore1970GivesNoId) {
  const auto epoch = std::chrono::system_clock::time_point{};
  EXPECT_FALSE(clipboard_offer_id(epoch - std::chrono::nanoseconds(1), 5));
  EXPECT_FALSE(clipboard_offer_id(epoch - std::chrono::hours(24 * 365), 5));
  EXPECT_EQ(clipboard_offer_id(epoch, 5)->time, 0u);
}

TEST(ClipboardTextSender, SendsTheOfferAndChunksInOrderFromATaskAndStopsAtAFailedSend) {
  asio::io_context io;
  std::vector<WireMessage> sent;
  // SIZE_MAX means no send fails. Otherwise the send made after fail_at messages are recorded
  // fails.
  std::size_t fail_at = SIZE_MAX;
  ClipboardTextSender sender(kPeer, [&](WireMessage m) -> asio::awaitable<std::expected<void, secure::ConnectionError>> {
    if (sent.size() == fail_at) co_return std::unexpected(secure::ConnectionError::timeout());
    sent.push_back(std::move(m));
    co_return std::expected<void, secure::ConnectionError>{};
  });

  const std::string text = multibyte_text(9000);
  ASSERT_TRUE(test::run_until_done(io, sender.send_text(text)));
  // 8998 bytes give an offer plus chunks of 4096, 4096 and 806.
  ASSERT_EQ(sent.size(), 4u);
  ClipboardTextReceiver receiver(kPeer);
  SharedRemoteClipboardText got;
  // Only the last message returns the finished text; the earlier ones return null.
  for (const auto& m : sent) got = receiver.handle(m, kT0).value();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->text, text);

  sent.clear();
  // The offer and first chunk go through, the second chunk times out, and sending stops there.
  fail_at = 2;
  const auto failed = test::run_until_done(io, sender.send_text(text));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), secure::ConnectionError::Kind::Timeout);
  EXPECT_EQ(sent.size(), 2u) << "nothing more after the failed send";
  EXPECT_NE(std::get<ClipboardOffer>(sent[0]).transfer_id, got->transfer_id) << "every text a fresh id";

  sent.clear();
  // Empty text is refused before anything is sent.
  const auto refused = test::run_until_done(io, sender.send_text(""));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), secure::ConnectionError::Kind::Frame);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace brm::clipboard
