// The messages the two PCs say to each other on the control connection, version 1.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

#include "network/secure/bytes.h"
#include "network/secure/connection_error.h"

namespace brm::secure {

struct Ping {
  bool operator==(const Ping&) const = default;
};
struct Pong {
  bool operator==(const Pong&) const = default;
};
// side: 0 left, 1 right, 2 above, 3 below; x, y scaled to 0..65535.
struct Enter {
  std::uint8_t side = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const Enter&) const = default;
};
struct MouseMove {
  std::int16_t dx = 0;
  std::int16_t dy = 0;
  bool operator==(const MouseMove&) const = default;
};
// button: 1 left, 2 right, 3 middle, 4 X1, 5 X2.
struct MouseButton {
  std::uint8_t button = 1;
  bool pressed = false;
  bool operator==(const MouseButton&) const = default;
};
struct Wheel {
  std::int16_t vertical = 0;
  std::int16_t horizontal = 0;
  bool operator==(const Wheel&) const = default;
};
struct Key {
  std::uint16_t scan_code = 0;
  bool extended = false;
  bool pressed = false;
  bool operator==(const Key&) const = default;
};
struct Return {
  bool operator==(const Return&) const = default;
};
struct HeldKey {
  std::uint16_t scan_code = 0;
  bool extended = false;
  bool operator==(const HeldKey&) const = default;
};
struct HeldState {
  std::vector<HeldKey> keys;          // at most 32
  std::vector<std::uint8_t> buttons;  // at most 5, each 1..5
  bool operator==(const HeldState&) const = default;
};
struct Pause {
  bool operator==(const Pause&) const = default;
};
struct ClipboardOffer {
  std::uint64_t transfer_id = 0;
  std::array<std::uint8_t, 32> source{};
  std::array<std::uint8_t, 32> digest{};
  std::uint64_t time = 0;
  std::uint32_t length = 0;
  bool operator==(const ClipboardOffer&) const = default;
};
struct ClipboardChunk {
  std::uint64_t transfer_id = 0;
  std::uint32_t offset = 0;
  Bytes data;  // 1..4096 bytes
  bool operator==(const ClipboardChunk&) const = default;
};
struct FileOffer {
  std::array<std::uint8_t, 16> event_id{};
  std::array<std::uint8_t, 16> transfer_id{};
  std::array<std::uint8_t, 32> token{};
  std::uint16_t port = 0;  // never 0
  bool operator==(const FileOffer&) const = default;
};

// The alternative index plus one is the type byte on the wire.
using WireMessage = std::variant<Ping, Pong, Enter, MouseMove, MouseButton, Wheel, Key, Return, HeldState, Pause,
                                 ClipboardOffer, ClipboardChunk, FileOffer>;

inline constexpr std::uint8_t kWireVersion = 1;
inline constexpr std::size_t kMaxHeldKeys = 32;
inline constexpr std::size_t kMaxHeldButtons = 5;
inline constexpr std::size_t kMaxClipboardChunkData = 4096;

std::uint8_t wire_type(const WireMessage& message);

// Both refuse with `Frame` and nothing else; both are pure.
std::expected<Bytes, ConnectionError> encode_wire_message(const WireMessage& message);
std::expected<WireMessage, ConnectionError> decode_wire_message(ByteView bytes);

}  // namespace brm::secure
