/*
 * Turns each WireMessage alternative into the bytes of one message and back: a version byte, a
 * type byte equal to the alternative's index plus one, then its fields in little-endian order.
 * Encoding appends through Writer and refuses, with a frame error, content that the decoder would
 * also refuse: too many held keys or buttons, a button outside 1..5, an empty or oversized
 * clipboard chunk, or file port 0. Decoding first checks the version, the type and the length,
 * using a fixed-length table or per-type bounds, so Reader's unchecked reads stay inside the
 * message. Only then does it validate field values.
 */
#include "network/secure/wire_message.h"

#include <algorithm>
#include <type_traits>

namespace brm::secure {
namespace {

// Builds one message. The constructor writes the two header bytes, each field method appends, and
// take moves the buffer out.
class Writer {
 public:
  explicit Writer(std::uint8_t type) { out_ = {kWireVersion, type}; }
  void u8(std::uint8_t v) { out_.push_back(v); }
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  void u16(std::uint16_t v) { little_endian(v, 2); }
  void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
  void u32(std::uint32_t v) { little_endian(v, 4); }
  void u64(std::uint64_t v) { little_endian(v, 8); }
  void raw(ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  Bytes take() { return std::move(out_); }

 private:
  // Lowest byte first: u16(0x1234) appends 0x34 and then 0x12.
  void little_endian(std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Bytes out_;
};

// Reads fields from a message whose length was checked before; reads past the end are a bug.
class Reader {
 public:
  // Starts at 2, skipping the version and type bytes that decode_wire_message has already checked.
  explicit Reader(ByteView bytes) : bytes_(bytes), at_(2) {}
  std::uint8_t u8() { return bytes_[at_++]; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(little_endian(2)); }
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(little_endian(4)); }
  std::uint64_t u64() { return little_endian(8); }
  // A boolean is one byte, 0 or 1; anything else refuses the whole message.
  bool boolean(bool& ok) {
    std::uint8_t v = u8();
    // ok can only go from true to false, so one flag collects every boolean of a message and is
    // checked once after all the reads.
    ok = ok && v <= 1;
    return v == 1;
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> array() {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes_.begin() + at_, N, out.begin());
    at_ += N;
    return out;
  }
  Bytes rest() { return Bytes(bytes_.begin() + at_, bytes_.end()); }

 private:
  std::uint64_t little_endian(int size) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) v |= std::uint64_t{bytes_[at_ + i]} << (8 * i);
    at_ += size;
    return v;
  }
  ByteView bytes_;
  std::size_t at_;
};

// Buttons are numbered 1 to 5, and both encoding and decoding enforce this.
bool valid_button(std::uint8_t button) { return button >= 1 && button <= 5; }

// Total length of each type with a fixed size, indexed by type byte; 0 for the variable ones.
constexpr std::array<std::size_t, 14> kFixedLength = {0, 2, 2, 7, 6, 4, 6, 6, 2, 0, 2, 86, 0, 68};

using Decoded = std::expected<WireMessage, ConnectionError>;

// Every decoding failure gives the same frame error, with nothing to say which check failed.
Decoded refuse() { return std::unexpected(ConnectionError::frame()); }

// Layout after the header: a key count byte, a button count byte, a u16 scan code plus a boolean
// for each key, then one byte per button. With 2 keys and 1 button the length must be exactly 4 +
// 3*2 + 1 = 11.
Decoded decode_held_state(ByteView bytes) {
  if (bytes.size() < 4) return refuse();
  const std::size_t keys = bytes[2];
  const std::size_t buttons = bytes[3];
  if (keys > kMaxHeldKeys || buttons > kMaxHeldButtons || bytes.size() != 4 + 3 * keys + buttons) return refuse();
  Reader in(bytes);
  in.u16();  // the two counts, already read
  HeldState held;
  bool ok = true;
  for (std::size_t i = 0; i < keys; ++i) {
    HeldKey key;
    key.scan_code = in.u16();
    key.extended = in.boolean(ok);
    held.keys.push_back(key);
  }
  for (std::size_t i = 0; i < buttons; ++i) {
    const std::uint8_t button = in.u8();
    ok = ok && valid_button(button);
    held.buttons.push_back(button);
  }
  // Values are judged only after all reads; the exact length check has already made those reads
  // stay in bounds.
  if (!ok) return refuse();
  return held;
}

}  // namespace

// Type numbers follow the variant's alternative order, so alternative 0 is type 1. Reordering the
// variant changes the wire format and must be matched in the decoder's switch and kFixedLength.
std::uint8_t wire_type(const WireMessage& message) { return static_cast<std::uint8_t>(message.index() + 1); }

std::expected<Bytes, ConnectionError> encode_wire_message(const WireMessage& message) {
  Writer out(wire_type(message));
  bool ok = true;
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        // Alternatives without fields, such as Ping, match no branch and encode as the two header
        // bytes alone.
        if constexpr (std::is_same_v<T, Enter>) {
          out.u8(m.side);
          out.u16(m.x);
          out.u16(m.y);
        } else if constexpr (std::is_same_v<T, MouseMove>) {
          out.i16(m.dx);
          out.i16(m.dy);
        } else if constexpr (std::is_same_v<T, MouseButton>) {
          out.u8(m.button);
          out.boolean(m.pressed);
        } else if constexpr (std::is_same_v<T, Wheel>) {
          out.i16(m.vertical);
          out.i16(m.horizontal);
        } else if constexpr (std::is_same_v<T, Key>) {
          out.u16(m.scan_code);
          out.boolean(m.extended);
          out.boolean(m.pressed);
        } else if constexpr (std::is_same_v<T, HeldState>) {
          // The counts are checked before each is narrowed to one byte, using the same limits the
          // decoder applies.
          ok = m.keys.size() <= kMaxHeldKeys && m.buttons.size() <= kMaxHeldButtons &&
               std::all_of(m.buttons.begin(), m.buttons.end(), valid_button);
          if (!ok) return;
          out.u8(static_cast<std::uint8_t>(m.keys.size()));
          out.u8(static_cast<std::uint8_t>(m.buttons.size()));
          for (const HeldKey& key : m.keys) {
            out.u16(key.scan_code);
            out.boolean(key.extended);
          }
          out.raw(m.buttons);
        } else if constexpr (std::is_same_v<T, ClipboardOffer>) {
          out.u64(m.transfer_id);
          out.raw(m.source);
          out.raw(m.digest);
          out.u64(m.time);
          out.u32(m.length);
        } else if constexpr (std::is_same_v<T, ClipboardChunk>) {
          // At least one data byte, so an encoded chunk is never shorter than the 15 bytes the
          // decoder requires.
          ok = !m.data.empty() && m.data.size() <= kMaxClipboardChunkData;
          if (!ok) return;
          out.u64(m.transfer_id);
          out.u32(m.offset);
          out.raw(m.data);
        } else if constexpr (std::is_same_v<T, FileOffer>) {
          ok = m.port != 0;
          if (!ok) return;
          out.raw(m.event_id);
          out.raw(m.transfer_id);
          out.raw(m.token);
          out.u16(m.port);
        }
      },
      message);
  if (!ok) return std::unexpected(ConnectionError::frame());
  return out.take();
}

std::expected<WireMessage, ConnectionError> decode_wire_message(ByteView bytes) {
  // The type range is checked before kFixedLength is indexed, since its 14 entries cover only type
  // values 0..13.
  if (bytes.size() < 2 || bytes[0] != kWireVersion || bytes[1] < 1 || bytes[1] > 13) return refuse();
  const std::uint8_t type = bytes[1];
  const std::size_t fixed = kFixedLength[type];
  // Types 9 and 12 have 0 in the table and check their own lengths. Every other type must match
  // its entry exactly, e.g. Enter is 2 + 1 + 2 + 2 = 7.
  if (fixed != 0 && bytes.size() != fixed) return refuse();

  Reader in(bytes);
  bool ok = true;
  switch (type) {
    case 1: return Ping{};
    case 2: return Pong{};
    case 3: {
      Enter m;
      m.side = in.u8();
      m.x = in.u16();
      m.y = in.u16();
      // The fields are read first because the length is already exact. Only sides 0..3 are
      // accepted.
      if (m.side > 3) return refuse();
      return m;
    }
    case 4: {
      MouseMove m;
      m.dx = in.i16();
      m.dy = in.i16();
      return m;
    }
    case 5: {
      MouseButton m;
      m.button = in.u8();
      m.pressed = in.boolean(ok);
      if (!ok || !valid_button(m.button)) return refuse();
      return m;
    }
    case 6: {
      Wheel m;
      m.vertical = in.i16();
      m.horizontal = in.i16();
      return m;
    }
    case 7: {
      Key m;
      m.scan_code = in.u16();
      m.extended = in.boolean(ok);
      m.pressed = in.boolean(ok);
      if (!ok) return refuse();
      return m;
    }
    case 8: return Return{};
    case 9: return decode_held_state(bytes);
    case 10: return Pause{};
    case 11: {
      ClipboardOffer m;
      m.transfer_id = in.u64();
      m.source = in.array<32>();
      m.digest = in.array<32>();
      m.time = in.u64();
      m.length = in.u32();
      return m;
    }
    case 12: {
      // 14 bytes come before the data (2 header, 8 transfer id, 4 offset), followed by
      // 1..kMaxClipboardChunkData data bytes, mirroring the encoder's check.
      if (bytes.size() < 15 || bytes.size() > 14 + kMaxClipboardChunkData) return refuse();
      ClipboardChunk m;
      m.transfer_id = in.u64();
      m.offset = in.u32();
      m.data = in.rest();
      return m;
    }
    case 13: {
      FileOffer m;
      m.event_id = in.array<16>();
      m.transfer_id = in.array<16>();
      m.token = in.array<32>();
      m.port = in.u16();
      // Port 0 is refused here, as it is when encoding.
      if (m.port == 0) return refuse();
      return m;
    }
  }
  return refuse();
}

}  // namespace brm::secure
