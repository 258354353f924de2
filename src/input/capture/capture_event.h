// What the capture thread tells the input controller, one record per event.
#pragma once

#include <cstdint>
#include <variant>

namespace brm::input {

// The cursor after the motion, and the raw relative motion summed since the previous motion event.
struct CaptureMotion {
  std::int32_t x = 0, y = 0, dx = 0, dy = 0;
  bool operator==(const CaptureMotion&) const = default;
};
// Keys and buttons carry whether the hook swallowed them. Only swallowed ones may be forwarded: one
// that reached this PC keeps its press and its release here, whenever the controller reads it.

// 1 left, 2 right, 3 middle, 4 first X button, 5 second X button.
struct CaptureButton {
  std::uint8_t button = 1;
  bool pressed = false;
  bool swallowed = false;
  bool operator==(const CaptureButton&) const = default;
};
// One of the two is 0.
struct CaptureWheel {
  std::int16_t vertical = 0, horizontal = 0;
  bool operator==(const CaptureWheel&) const = default;
};
struct CaptureKey {
  std::uint16_t scan = 0;
  bool extended = false;
  bool pressed = false;
  bool swallowed = false;
  bool operator==(const CaptureKey&) const = default;
};
// Ctrl+Alt+Shift+Esc was pressed.
struct ReleaseHotKey {
  bool operator==(const ReleaseHotKey&) const = default;
};

using CaptureEvent = std::variant<CaptureMotion, CaptureButton, CaptureWheel, CaptureKey, ReleaseHotKey>;

inline constexpr std::size_t kCaptureChannelCapacity = 512;

}  // namespace brm::input
