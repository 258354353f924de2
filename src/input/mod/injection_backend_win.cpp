#include <memory>

#include <windows.h>

#include "input/mod/injection_backend.h"

namespace brm::input {

namespace {

static_assert(sizeof(INPUT) == 40, "SendInput is told the size of a 64-bit INPUT");
static_assert(kMouseMove == MOUSEEVENTF_MOVE && kMouseLeftDown == MOUSEEVENTF_LEFTDOWN &&
              kMouseLeftUp == MOUSEEVENTF_LEFTUP && kMouseRightDown == MOUSEEVENTF_RIGHTDOWN &&
              kMouseRightUp == MOUSEEVENTF_RIGHTUP && kMouseMiddleDown == MOUSEEVENTF_MIDDLEDOWN &&
              kMouseMiddleUp == MOUSEEVENTF_MIDDLEUP && kMouseXDown == MOUSEEVENTF_XDOWN &&
              kMouseXUp == MOUSEEVENTF_XUP && kMouseWheel == MOUSEEVENTF_WHEEL &&
              kMouseHorizontalWheel == MOUSEEVENTF_HWHEEL);
static_assert(kKeyExtended == KEYEVENTF_EXTENDEDKEY && kKeyUp == KEYEVENTF_KEYUP && kKeyScanCode == KEYEVENTF_SCANCODE);

class Win32InjectionBackend final : public InjectionBackend {
 public:
  bool send_input(const InputRecord& record) override {
    INPUT input{};
    if (record.kind == InputRecord::Kind::Mouse) {
      input.type = INPUT_MOUSE;
      input.mi.dx = record.dx;
      input.mi.dy = record.dy;
      input.mi.mouseData = record.mouse_data;
      input.mi.dwFlags = record.flags;
      input.mi.time = 0;
      input.mi.dwExtraInfo = static_cast<ULONG_PTR>(record.extra_info);
    } else {
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = 0;
      input.ki.wScan = record.scan_code;
      input.ki.dwFlags = record.flags;
      input.ki.time = 0;
      input.ki.dwExtraInfo = static_cast<ULONG_PTR>(record.extra_info);
    }
    return ::SendInput(1, &input, sizeof(INPUT)) == 1;
  }

  bool set_cursor_pos(std::int32_t x, std::int32_t y) override { return ::SetCursorPos(x, y) != 0; }

  ScreenSize primary_screen_size() override { return base::primary_screen_pixels(); }

  std::optional<ScreenPoint> cursor_pos() override {
    POINT point{};
    if (!::GetCursorPos(&point)) return std::nullopt;
    return ScreenPoint{point.x, point.y};
  }
};

}  // namespace

std::shared_ptr<InjectionBackend> make_system_injection_backend() {
  return std::make_shared<Win32InjectionBackend>();
}

}  // namespace brm::input
