// The narrow door through which injected input reaches the system: one input record, the cursor, the screen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/primary_screen.h"

namespace brm::input {

// Windows' input flags for the records this program injects (MOUSEINPUT and KEYBDINPUT dwFlags).
inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseXDown = 0x0080;
inline constexpr std::uint32_t kMouseXUp = 0x0100;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseHorizontalWheel = 0x1000;
inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyScanCode = 0x0008;

// One INPUT structure, as this program fills it: time is always 0 and a key's virtual-key code 0.
struct InputRecord {
  enum class Kind : std::uint8_t { Mouse, Keyboard };
  Kind kind = Kind::Mouse;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t mouse_data = 0;
  std::uint16_t scan_code = 0;
  std::uint32_t flags = 0;
  std::uint64_t extra_info = 0;
  bool operator==(const InputRecord&) const = default;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

using ScreenSize = base::ScreenSize;

class InjectionBackend {
 public:
  virtual ~InjectionBackend() = default;
  // One SendInput call with this one record; true when the system took it.
  virtual bool send_input(const InputRecord& record) = 0;
  virtual bool set_cursor_pos(std::int32_t x, std::int32_t y) = 0;
  // The primary screen in pixels (0 x 0 when the system cannot say).
  virtual ScreenSize primary_screen_size() = 0;
  virtual std::optional<ScreenPoint> cursor_pos() = 0;
};

// The system's own: Win32 on Windows, a quiet stand-in screen in the host build.
std::shared_ptr<InjectionBackend> make_system_injection_backend();

}  // namespace brm::input
