#include "input/mod/input_injector.h"

#include <utility>
#include <variant>

#include "base/primary_screen.h"
#include "input/mod/injection_marker.h"

namespace brm::input {

namespace {

constexpr std::uint32_t kEdgeCoordinate = 65535;

struct ButtonFlags {
  std::uint32_t down;
  std::uint32_t up;
  std::uint32_t mouse_data;
};

// Buttons 1 to 5: left, right, middle, first and second X button.
constexpr ButtonFlags kButtons[] = {
    {kMouseLeftDown, kMouseLeftUp, 0},
    {kMouseRightDown, kMouseRightUp, 0},
    {kMouseMiddleDown, kMouseMiddleUp, 0},
    {kMouseXDown, kMouseXUp, 1},
    {kMouseXDown, kMouseXUp, 2},
};

bool is_button(std::uint8_t button) { return button >= 1 && button <= 5; }

// mouseData is a DWORD: a downward step of -120 must arrive as 0xFFFFFF88, not as 65416.
std::uint32_t wheel_data(std::int16_t delta) { return static_cast<std::uint32_t>(std::int32_t{delta}); }

InjectResult result(bool ok) { return ok ? InjectResult::Ok : InjectResult::Failed; }

}  // namespace

InputInjector::InputInjector(std::shared_ptr<InjectionBackend> backend) : backend_(std::move(backend)) {}

InputInjector::~InputInjector() { (void)release_all_input(); }

InjectResult InputInjector::inject_input(secure::WireMessage message) {
  return std::visit(
      [this]<class M>(const M& m) -> InjectResult {
        if constexpr (std::is_same_v<M, secure::Enter>) {
          return enter(m);
        } else if constexpr (std::is_same_v<M, secure::MouseMove>) {
          return move(m);
        } else if constexpr (std::is_same_v<M, secure::MouseButton>) {
          return button(m);
        } else if constexpr (std::is_same_v<M, secure::Wheel>) {
          return wheel(m);
        } else if constexpr (std::is_same_v<M, secure::Key>) {
          return key(m);
        } else if constexpr (std::is_same_v<M, secure::Return> || std::is_same_v<M, secure::HeldState> ||
                             std::is_same_v<M, secure::Pause>) {
          return release_all_input();
        } else if constexpr (std::is_same_v<M, secure::Ping> || std::is_same_v<M, secure::Pong>) {
          return InjectResult::Ok;
        } else {
          return InjectResult::Failed;
        }
      },
      message);
}

InjectResult InputInjector::enter(const secure::Enter& m) {
  if (entered_ || m.side > 3) return InjectResult::Failed;
  std::uint32_t x = m.x;
  std::uint32_t y = m.y;
  // The cursor comes in by the edge that faces the sender's screen.
  switch (m.side) {
    case 0: x = kEdgeCoordinate; break;
    case 1: x = 0; break;
    case 2: y = kEdgeCoordinate; break;
    default: y = 0; break;
  }
  const ScreenSize screen = backend_->primary_screen_size();
  if (screen.width < base::kMinScreenWidth || screen.height < base::kMinScreenHeight) return InjectResult::Failed;
  const auto px = (static_cast<std::uint32_t>(screen.width) - 1) * x / kEdgeCoordinate;
  const auto py = (static_cast<std::uint32_t>(screen.height) - 1) * y / kEdgeCoordinate;
  if (!backend_->set_cursor_pos(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py)))
    return InjectResult::Failed;
  entered_ = true;
  return InjectResult::Ok;
}

InjectResult InputInjector::move(const secure::MouseMove& m) {
  if (!entered_) return InjectResult::Failed;
  return result(send_mouse(m.dx, m.dy, 0, kMouseMove));
}

InjectResult InputInjector::button(const secure::MouseButton& m) {
  if (!entered_ || !is_button(m.button)) return InjectResult::Failed;
  if (!send_button(m.button, m.pressed)) return InjectResult::Failed;
  if (m.pressed) {
    held_buttons_.insert(m.button);
  } else {
    held_buttons_.erase(m.button);
  }
  return InjectResult::Ok;
}

InjectResult InputInjector::wheel(const secure::Wheel& m) {
  if (!entered_) return InjectResult::Failed;
  if (m.vertical != 0 && !send_mouse(0, 0, wheel_data(m.vertical), kMouseWheel)) return InjectResult::Failed;
  if (m.horizontal != 0 && !send_mouse(0, 0, wheel_data(m.horizontal), kMouseHorizontalWheel))
    return InjectResult::Failed;
  return InjectResult::Ok;
}

InjectResult InputInjector::key(const secure::Key& m) {
  if (!entered_ || m.scan_code == 0) return InjectResult::Failed;
  const InjectedKey key{m.scan_code, m.extended};
  if (!send_key(key, m.pressed)) return InjectResult::Failed;
  if (m.pressed) {
    held_keys_.insert(key);
  } else {
    held_keys_.erase(key);
  }
  return InjectResult::Ok;
}

InjectResult InputInjector::release_all_input() {
  entered_ = false;
  bool ok = true;
  for (const InjectedKey& key : std::exchange(held_keys_, {})) ok = send_key(key, false) && ok;
  for (const std::uint8_t button : std::exchange(held_buttons_, {})) ok = send_button(button, false) && ok;
  return result(ok);
}

bool InputInjector::send_mouse(std::int32_t dx, std::int32_t dy, std::uint32_t mouse_data, std::uint32_t flags) {
  return backend_->send_input({InputRecord::Kind::Mouse, dx, dy, mouse_data, 0, flags, kInjectionMarker});
}

bool InputInjector::send_key(const InjectedKey& key, bool pressed) {
  const std::uint32_t flags = kKeyScanCode | (pressed ? 0 : kKeyUp) | (key.extended ? kKeyExtended : 0);
  return backend_->send_input({InputRecord::Kind::Keyboard, 0, 0, 0, key.scan_code, flags, kInjectionMarker});
}

bool InputInjector::send_button(std::uint8_t button, bool pressed) {
  const ButtonFlags& b = kButtons[button - 1];
  return send_mouse(0, 0, b.mouse_data, pressed ? b.down : b.up);
}

}  // namespace brm::input
