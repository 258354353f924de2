/*
 * Pins the wire format of each control message to exact bytes, checks that decoding refuses
 * malformed input, and checks that encoding refuses a fixed set of out-of-range values. Each valid
 * case is encoded and compared with its expected bytes, and then those bytes are decoded and
 * compared with the message, so both directions are tested against the same layout. Every encoding
 * begins with version byte 01, followed by the type byte that wire_type reports.
 */
#include "network/secure/wire_message.h"

#include <gtest/gtest.h>

#include "network/secure/hex_support.h"

namespace brm::secure {
namespace {

using testing::concat;
using testing::hex;
using testing::repeat;

// Fills the fixed-size array fields of the offer messages with a single byte value, which the
// expected bytes mirror with repeat.
template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t value) {
  std::array<std::uint8_t, N> out{};
  out.fill(value);
  return out;
}

// One well-formed message together with the exact bytes it must encode to and decode from.
struct ValidCase {
  const char* name;
  WireMessage message;
  Bytes encoding;
};

// Multi-byte integers go low byte first: Enter's 0x1234 appears as 34 12, and MouseMove's -2
// appears as fe ff in two's complement.
const std::vector<ValidCase>& valid_cases() {
  static const std::vector<ValidCase> cases = {
      {"ping", Ping{}, hex("01 01")},
      {"pong", Pong{}, hex("01 02")},
      {"enter", Enter{3, 0x1234, 0xfffe}, hex("01 03 03 3412 feff")},
      {"mouse_move", MouseMove{-2, 300}, hex("01 04 feff 2c01")},
      {"mouse_button", MouseButton{5, true}, hex("01 05 05 01")},
      {"wheel", Wheel{-120, 32767}, hex("01 06 88ff ff7f")},
      {"key", Key{0xe05b, true, false}, hex("01 07 5be0 01 00")},
      {"return", Return{}, hex("01 08")},
      {"held_state_empty", HeldState{}, hex("01 09 00 00")},
      {"held_state", HeldState{{{0x2a, false}, {0x1d, true}}, {3, 1}}, hex("01 09 02 02 2a00 00 1d00 01 03 01")},
      {"held_state_full",
       HeldState{std::vector<HeldKey>(32, HeldKey{0x0102, true}), {1, 2, 3, 4, 5}},
       concat({hex("01 09 20 05"), [] {
                 // Each held key takes three bytes, its 16-bit code low byte first and then the
                 // pressed flag. Key 0x0102 pressed gives 02 01 01, and 32 keys give 96 bytes
                 // after the 20 05 counts.
                 Bytes keys;
                 for (int i = 0; i < 32; ++i) keys.insert(keys.end(), {0x02, 0x01, 0x01});
                 return keys;
               }(),
               hex("0102030405")})},
      {"pause", Pause{}, hex("01 0a")},
      {"clipboard_offer",
       ClipboardOffer{0x0102030405060708, filled<32>(0xaa), filled<32>(0xbb), 1700000000, 262144},
       concat({hex("01 0b 0807060504030201"), repeat(32, 0xaa), repeat(32, 0xbb), hex("00f1536500000000 00000400")})},
      {"clipboard_offer_zero_fields", ClipboardOffer{}, concat({hex("01 0b"), repeat(84, 0)})},
      {"clipboard_chunk_one_byte", ClipboardChunk{7, 0x10000, {0x41}}, hex("01 0c 0700000000000000 00000100 41")},
      {"clipboard_chunk_full", ClipboardChunk{1, 0, repeat(4096, 0x5a)},
       concat({hex("01 0c 0100000000000000 00000000"), repeat(4096, 0x5a)})},
      {"file_offer", FileOffer{filled<16>(1), filled<16>(2), filled<32>(3), 0xbeef},
       concat({hex("01 0d"), repeat(16, 1), repeat(16, 2), repeat(32, 3), hex("efbe")})},
  };
  // Built once on first call. The reference stays valid for the rest of the program.
  return cases;
}

TEST(WireMessage, ValidMessagesEncodeToTheirLayoutAndDecodeBack) {
  for (const ValidCase& c : valid_cases()) {
    SCOPED_TRACE(c.name);
    auto encoded = encode_wire_message(c.message);
    // ASSERT stops the whole test at the first case that fails to encode, because the checks below
    // would read an empty result.
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, c.encoding);
    // Byte 1 of every encoding is the message type.
    EXPECT_EQ(encoded->at(1), wire_type(c.message));
    // The expected bytes are decoded, not the encoder's output, so an encoder and a decoder that
    // share the same mistake cannot hide it.
    auto decoded = decode_wire_message(c.encoding);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.message);
  }
}

TEST(WireMessage, DecodingRefusesEveryMalformedMessage) {
  // A valid clipboard offer of type bytes plus 84 zero bytes, so the one-byte-short and
  // one-byte-long cases each differ from a valid message by exactly one byte.
  const Bytes offer = concat({hex("01 0b"), repeat(84, 0)});
  // A valid file offer ending in port 1, written 01 00. The port-0 case below differs from it only
  // in those last two bytes.
  const Bytes file_offer = concat({hex("01 0d"), repeat(64, 9), hex("0100")});
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"one byte", hex("01")},
      {"version 0", hex("00 01")},
      {"version 2", hex("02 01")},
      {"type 0", hex("01 00")},
      {"type 14", hex("01 0e")},
      {"type 255", hex("01 ff")},
      {"ping with an extra byte", hex("01 01 00")},
      {"pong with an extra byte", hex("01 02 00")},
      {"return with an extra byte", hex("01 08 00")},
      {"pause with an extra byte", hex("01 0a 00")},
      {"enter of 6 bytes", hex("01 03 00 0000 00")},
      {"enter of 8 bytes", hex("01 03 00 0000 0000 00")},
      {"enter side 4", hex("01 03 04 0000 0000")},
      {"mouse move of 5 bytes", hex("01 04 0000 00")},
      {"mouse move of 7 bytes", hex("01 04 0000 0000 00")},
      {"mouse button 0", hex("01 05 00 00")},
      {"mouse button 6", hex("01 05 06 00")},
      {"mouse button pressed 2", hex("01 05 01 02")},
      {"mouse button of 5 bytes", hex("01 05 01 00 00")},
      {"wheel of 5 bytes", hex("01 06 0000 00")},
      {"key extended 2", hex("01 07 1e00 02 00")},
      {"key pressed 2", hex("01 07 1e00 00 02")},
      {"key of 5 bytes", hex("01 07 1e00 00")},
      {"held state of 3 bytes", hex("01 09 00")},
      {"held state with 33 keys", concat({hex("01 09 21 00"), repeat(99, 0)})},
      {"held state with 6 buttons", hex("01 09 00 06 010203040501")},
      {"held state one byte short", hex("01 09 01 01 1e00 00")},
      {"held state one byte long", hex("01 09 01 01 1e00 00 01 01")},
      {"held state button 0", hex("01 09 00 01 00")},
      {"held state button 6", hex("01 09 00 01 06")},
      {"held state extended 2", hex("01 09 01 00 1e00 02")},
      {"clipboard offer one byte short", Bytes(offer.begin(), offer.end() - 1)},
      {"clipboard offer one byte long", concat({offer, hex("00")})},
      {"clipboard chunk without data", hex("01 0c 0100000000000000 00000000")},
      {"clipboard chunk of 4111 bytes", concat({hex("01 0c 0100000000000000 00000000"), repeat(4097, 1)})},
      {"file offer port 0", concat({hex("01 0d"), repeat(64, 9), hex("0000")})},
      {"file offer one byte short", Bytes(file_offer.begin(), file_offer.end() - 1)},
      {"file offer one byte long", concat({file_offer, hex("00")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_wire_message(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    // Every malformed input fails with the same frame error, whatever the fault in it.
    EXPECT_EQ(decoded.error(), ConnectionError::frame());
  }
}

TEST(WireMessage, EncodingRefusesOnlyTheValuesItChecks) {
  // Each value here breaks a rule that the decoding test also enforces: more than 32 keys, more
  // than 5 buttons, a button outside 1 to 5, chunk data that is empty or too long, and port 0.
  const struct {
    const char* name;
    WireMessage message;
  } refused[] = {
      {"33 held keys", HeldState{std::vector<HeldKey>(33), {}}},
      {"6 held buttons", HeldState{{}, {1, 2, 3, 4, 5, 1}}},
      {"held button 0", HeldState{{}, {0}}},
      {"held button 6", HeldState{{}, {6}}},
      {"empty chunk", ClipboardChunk{1, 0, {}}},
      {"chunk of 4097 bytes", ClipboardChunk{1, 0, repeat(4097, 0)}},
      {"file offer on port 0", FileOffer{}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto encoded = encode_wire_message(c.message);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error(), ConnectionError::frame());
  }
  // Producers never give these, and the encoder writes them unchanged rather than guessing.
  EXPECT_EQ(encode_wire_message(Enter{9, 0, 0}).value(), hex("01 03 09 0000 0000"));
  EXPECT_EQ(encode_wire_message(MouseButton{0, false}).value(), hex("01 05 00 00"));
}

}  // namespace
}  // namespace brm::secure
