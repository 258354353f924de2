// Both sides of input sharing in one process over loopback: this PC's hooks and controller, the other
// PC's connection loop and injector. Control goes over and comes back, and nothing stays held.
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "input/capture/capture.h"
#include "input/controller/input_service.h"
#include "input/mod/recording_injection_backend.h"
#include "network/runtime/connection_support.h"

namespace brm::runtime {
namespace {

using namespace std::chrono_literals;
using input::InputRecord;
using input::MouseHookEvent;
using input::MouseMessage;
using secure::WireMessage;
using testing::ConnectionTest;

input::KeyHookEvent key(std::uint32_t vk, std::uint32_t scan, bool up) {
  return input::KeyHookEvent{up ? input::KeyMessage::KeyUp : input::KeyMessage::KeyDown, vk, scan, false, up};
}

// What the injector left pressed on the other PC, from what it sent.
struct Held {
  std::map<std::uint16_t, bool> keys;
  std::map<std::uint32_t, bool> buttons;
  bool empty() const {
    for (const auto& [_, down] : keys)
      if (down) return false;
    for (const auto& [_, down] : buttons)
      if (down) return false;
    return true;
  }
};

Held held_after(const std::vector<InputRecord>& records) {
  Held held;
  for (const auto& record : records) {
    if (record.kind == InputRecord::Kind::Keyboard) {
      held.keys[record.scan_code] = (record.flags & input::kKeyUp) == 0;
      continue;
    }
    if (record.flags & input::kMouseLeftDown) held.buttons[1] = true;
    if (record.flags & input::kMouseLeftUp) held.buttons[1] = false;
  }
  return held;
}

class InputSharingTest : public ConnectionTest {
 protected:
  void SetUp() override {
    b_.runtime->set_injection_backend(backend_);
    trust(a_, b_.id(), "Tower");
    trust(b_, a_.id(), "Desk");
    run(b_.runtime->set_input_enabled(true));
    join();
    ASSERT_TRUE(run_until([&] { return connected(a_) && connected(b_); }));
    auto enabled = run(service_->set_enabled(a_.runtime, true, 1));
    ASSERT_TRUE(enabled) << enabled.error();
    capture_ = input::current_capture();
    ASSERT_TRUE(capture_);
    test::drain(io_);  // the controller's first tick, which finds the PCs connected
  }

  void TearDown() override {
    (void)run(service_->set_enabled(a_.runtime, false, 1));
    capture_.reset();
    ConnectionTest::TearDown();
  }

  // Raw motion on this PC, 10 ms after the previous one so that none is held back.
  void move_here(std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy) {
    now_ += 10ms;
    input::on_raw_motion(*capture_, input::RawMotion{dx, dy}, input::CursorPosition{x, y}, {1920, 1080}, now_);
  }

  bool forwarding() const { return capture_->active.load(); }

  std::shared_ptr<input::RecordingInjectionBackend> backend_ = std::make_shared<input::RecordingInjectionBackend>();
  std::shared_ptr<input::InputService> service_ =
      std::make_shared<input::InputService>(0, [] { return base::ScreenSize{1920, 1080}; });
  input::SharedCaptureState capture_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

TEST_F(InputSharingTest, ControlGoesOverAndComesBackWithNothingHeld) {
  constexpr std::uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkEscape = 0x1B, kVkA = 0x41;

  // Shift held here while the cursor goes through the right edge.
  EXPECT_EQ(input::on_keyboard_hook(*capture_, key(kVkShift, 0x2A, false)), input::HookAction::Pass);
  move_here(1919, 540, 3, 0);
  ASSERT_TRUE(run_until([&] { return forwarding() && backend_->cursor != input::ScreenPoint{960, 540}; }));
  const input::ScreenPoint entered = *backend_->cursor;

  // A move, a click and a key go over; this PC swallows them.
  move_here(1919, 540, 5, 2);
  EXPECT_EQ(input::on_mouse_hook(*capture_, MouseHookEvent{MouseMessage::LeftDown}), input::HookAction::Swallow);
  EXPECT_EQ(input::on_keyboard_hook(*capture_, key(kVkA, 0x1E, false)), input::HookAction::Swallow);
  // Shift's release stays here, where it was pressed.
  EXPECT_EQ(input::on_keyboard_hook(*capture_, key(kVkShift, 0x2A, true)), input::HookAction::Pass);
  ASSERT_TRUE(run_until([&] { return backend_->records.size() == 3; }));
  EXPECT_EQ(backend_->cursor, (input::ScreenPoint{entered.x + 5, entered.y + 2}));
  EXPECT_FALSE(held_after(backend_->records).empty());

  // Back through the other PC's left edge while the button and the key are still down there.
  move_here(1919, 540, -20, 0);
  ASSERT_TRUE(run_until([&] { return !forwarding() && held_after(backend_->records).empty(); }));
  for (const auto& record : backend_->records) EXPECT_NE(record.scan_code, 0x2A) << "Shift never went over";

  // Over again, after moving away from the edge; then the hot key takes control back.
  move_here(1000, 540, -1, 0);
  move_here(1919, 540, 3, 0);
  ASSERT_TRUE(run_until([&] { return forwarding(); }));
  for (auto [vk, scan] : {std::pair{kVkControl, 0x1Du}, {kVkMenu, 0x38u}, {kVkShift, 0x2Au}})
    EXPECT_EQ(input::on_keyboard_hook(*capture_, key(vk, scan, false)), input::HookAction::Swallow);
  EXPECT_EQ(input::on_keyboard_hook(*capture_, key(kVkEscape, 0x01, false)), input::HookAction::Swallow);
  EXPECT_FALSE(forwarding());
  const auto records_before = backend_->records.size();
  ASSERT_TRUE(run_until([&] {
    return backend_->records.size() > records_before + 3 && held_after(backend_->records).empty();
  }));
  // The hot key's own releases stay on this PC.
  for (auto [vk, scan] : {std::pair{kVkEscape, 0x01u}, {kVkShift, 0x2Au}, {kVkMenu, 0x38u}, {kVkControl, 0x1Du}})
    EXPECT_EQ(input::on_keyboard_hook(*capture_, key(vk, scan, true)), input::HookAction::Pass);
}

}  // namespace
}  // namespace brm::runtime
