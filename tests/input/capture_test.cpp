#include "input/capture/capture.h"

#include <vector>

#include <gtest/gtest.h>

#include "input/mod/injection_marker.h"

namespace brm::input {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kVkEscape = 0x1B, kVkLControl = 0xA2, kVkControl = 0x11, kVkLMenu = 0xA4, kVkMenu = 0x12,
                        kVkShift = 0x10, kVkA = 0x41;

KeyHookEvent key(std::uint32_t vk, std::uint32_t scan, bool up, bool extended = false) {
  return KeyHookEvent{up ? KeyMessage::KeyUp : KeyMessage::KeyDown, vk, scan, extended, up, false, 0};
}
MouseHookEvent mouse(MouseMessage message, std::uint32_t data = 0) { return MouseHookEvent{message, data, false, 0}; }

class CaptureTest : public ::testing::Test {
 protected:
  explicit CaptureTest(std::size_t capacity = kCaptureChannelCapacity) : channel_(base::channel<CaptureEvent>(capacity)) {}

  std::vector<CaptureEvent> take() {
    std::vector<CaptureEvent> out;
    while (auto event = channel_.receiver.try_recv()) out.push_back(*event);
    return out;
  }

  void press_hot_key_modifiers() {
    for (auto [vk, scan] : {std::pair{kVkLControl, 0x1Du}, {kVkLMenu, 0x38u}, {kVkShift, 0x2Au}})
      EXPECT_EQ(on_keyboard_hook(state_, key(vk, scan, false)),
                state_.active ? HookAction::Swallow : HookAction::Pass);
  }

  base::Channel<CaptureEvent> channel_;
  Clock::time_point start_ = Clock::now();
  CaptureState state_{channel_.sender, start_};
};

TEST_F(CaptureTest, MouseHookReportsAndSwallowsWhileForwarding) {
  struct Case {
    const char* name;
    bool active;
    MouseHookEvent event;
    HookAction action;
    std::optional<CaptureEvent> reported;
  };
  const Case cases[] = {
      {"left down, local", false, mouse(MouseMessage::LeftDown), HookAction::Pass, CaptureButton{1, true}},
      {"right up, forwarding", true, mouse(MouseMessage::RightUp), HookAction::Swallow, CaptureButton{2, false, true}},
      {"middle down, forwarding", true, mouse(MouseMessage::MiddleDown), HookAction::Swallow, CaptureButton{3, true, true}},
      {"first X button", true, mouse(MouseMessage::XDown, 0x00010000), HookAction::Swallow, CaptureButton{4, true, true}},
      {"second X button", true, mouse(MouseMessage::XUp, 0x00020000), HookAction::Swallow, CaptureButton{5, false, true}},
      {"wheel down, sign-extended", true, mouse(MouseMessage::Wheel, 0xFF880000), HookAction::Swallow,
       CaptureWheel{-120, 0}},
      {"horizontal wheel", false, mouse(MouseMessage::HWheel, 0x00780000), HookAction::Pass, CaptureWheel{0, 120}},
      {"move, forwarding", true, mouse(MouseMessage::Move), HookAction::Swallow, std::nullopt},
      {"move, local", false, mouse(MouseMessage::Move), HookAction::Pass, std::nullopt},
      {"another message", true, mouse(MouseMessage::Other), HookAction::Pass, std::nullopt},
      {"injected by anyone", true, MouseHookEvent{MouseMessage::LeftDown, 0, true, 0}, HookAction::Pass, std::nullopt},
      {"our marker", true, MouseHookEvent{MouseMessage::LeftDown, 0, false, kInjectionMarker}, HookAction::Pass,
       std::nullopt},
  };
  for (const Case& c : cases) {
    state_.active = c.active;
    state_.local_buttons.reset();
    EXPECT_EQ(on_mouse_hook(state_, c.event), c.action) << c.name;
    const auto reported = take();
    if (c.reported) {
      ASSERT_EQ(reported.size(), 1u) << c.name;
      EXPECT_EQ(reported[0], *c.reported) << c.name;
    } else {
      EXPECT_TRUE(reported.empty()) << c.name;
    }
    EXPECT_EQ(state_.active.load(), c.active) << c.name;
  }
}

TEST_F(CaptureTest, HotKeyWhileLocalReportsItAndTheEscape) {
  press_hot_key_modifiers();
  take();
  EXPECT_EQ(on_keyboard_hook(state_, key(kVkEscape, 0x01, false)), HookAction::Pass);
  EXPECT_EQ(take(), (std::vector<CaptureEvent>{ReleaseHotKey{}, CaptureKey{0x01, false, true}}));
}

TEST_F(CaptureTest, HotKeyWhileForwardingSwallowsTheEscapeAndGivesInputBack) {
  state_.active = true;
  press_hot_key_modifiers();
  take();
  EXPECT_EQ(on_keyboard_hook(state_, key(kVkEscape, 0x01, false)), HookAction::Swallow);
  EXPECT_EQ(take(), (std::vector<CaptureEvent>{ReleaseHotKey{}}));
  EXPECT_FALSE(state_.active.load());
  // The key-ups that follow reach this PC and are reported as keys.
  EXPECT_EQ(on_keyboard_hook(state_, key(kVkEscape, 0x01, true)), HookAction::Pass);
  EXPECT_EQ(on_keyboard_hook(state_, key(kVkShift, 0x2A, true)), HookAction::Pass);
  EXPECT_EQ(take(), (std::vector<CaptureEvent>{CaptureKey{0x01, false, false}, CaptureKey{0x2A, false, false}}));
}

TEST_F(CaptureTest, AnyCtrlAltAndShiftTogetherMakeTheHotKey) {
  struct Case {
    const char* name;
    KeyHookEvent ctrl, alt, shift;
  };
  const Case cases[] = {
      {"left ones", key(kVkLControl, 0x1D, false), key(kVkLMenu, 0x38, false), key(kVkShift, 0x2A, false)},
      // Right Ctrl and right Alt by their extended flag; right Shift by its scan code (Wine also marks it extended).
      {"right ones", key(kVkControl, 0x1D, false, true), key(kVkMenu, 0x38, false, true),
       key(kVkShift, 0x36, false, true)},
  };
  for (const Case& c : cases) {
    state_.modifiers = 0;
    for (const auto& down : {c.ctrl, c.alt, c.shift}) on_keyboard_hook(state_, down);
    take();
    on_keyboard_hook(state_, key(kVkEscape, 0x01, false));
    const auto reported = take();
    ASSERT_FALSE(reported.empty()) << c.name;
    EXPECT_EQ(reported[0], CaptureEvent(ReleaseHotKey{})) << c.name;
  }
  EXPECT_EQ(state_.modifiers.load(), kRightCtrl | kRightAlt | kRightShift);
  on_keyboard_hook(state_, key(kVkShift, 0x36, true, true));
  EXPECT_EQ(state_.modifiers.load(), kRightCtrl | kRightAlt);
}

TEST_F(CaptureTest, InjectedKeysPassUntouchedAndCannotMakeTheHotKey) {
  state_.active = true;
  for (const std::uint32_t vk : {kVkLControl, kVkLMenu, kVkShift}) {
    KeyHookEvent injected = key(vk, 0x1D, false);
    injected.injected = true;
    EXPECT_EQ(on_keyboard_hook(state_, injected), HookAction::Pass);
    KeyHookEvent marked = key(vk, 0x1D, false);
    marked.extra_info = kInjectionMarker;
    EXPECT_EQ(on_keyboard_hook(state_, marked), HookAction::Pass);
  }
  EXPECT_EQ(state_.modifiers.load(), 0);
  EXPECT_EQ(on_keyboard_hook(state_, key(kVkEscape, 0x01, false)), HookAction::Swallow);
  EXPECT_EQ(take(), (std::vector<CaptureEvent>{CaptureKey{0x01, false, true, true}}));
  EXPECT_TRUE(state_.active.load());
}

TEST_F(CaptureTest, KeysThatCannotGoOverPassWhileForwarding) {
  state_.active = true;
  EXPECT_EQ(on_keyboard_hook(state_, key(kVkA, 0x10000, false)), HookAction::Pass);
  KeyHookEvent other = key(kVkA, 0x1E, false);
  other.message = KeyMessage::Other;
  EXPECT_EQ(on_keyboard_hook(state_, other), HookAction::Pass);
  EXPECT_TRUE(take().empty());
  // Scan code 0, as virtual keyboards send it: reaches this PC, and is reported as not swallowed.
  EXPECT_EQ(on_keyboard_hook(state_, key(kVkA, 0, false)), HookAction::Pass);
  EXPECT_EQ(on_keyboard_hook(state_, key(kVkA, 0, true)), HookAction::Pass);
  EXPECT_EQ(take(), (std::vector<CaptureEvent>{CaptureKey{0, false, true}, CaptureKey{0, false, false}}));
  EXPECT_TRUE(state_.active.load());
  KeyHookEvent system_key = key(kVkA, 0x1E, false);
  system_key.message = KeyMessage::SysKeyDown;
  EXPECT_EQ(on_keyboard_hook(state_, system_key), HookAction::Swallow);
}

TEST_F(CaptureTest, WhatWasHeldBeforeForwardingIsReleasedHere) {
  EXPECT_EQ(on_mouse_hook(state_, mouse(MouseMessage::LeftDown)), HookAction::Pass);
  EXPECT_EQ(on_keyboard_hook(state_, key(kVkA, 0x1E, false)), HookAction::Pass);
  take();
  state_.active = true;  // the drag went through the edge
  EXPECT_EQ(on_keyboard_hook(state_, key(kVkA, 0x1E, false)), HookAction::Pass) << "auto-repeat stays here";
  EXPECT_EQ(on_mouse_hook(state_, mouse(MouseMessage::LeftUp)), HookAction::Pass);
  EXPECT_EQ(on_keyboard_hook(state_, key(kVkA, 0x1E, true)), HookAction::Pass);
  EXPECT_TRUE(take().empty());
  // Pressed and released while forwarding: both go to the other PC.
  EXPECT_EQ(on_mouse_hook(state_, mouse(MouseMessage::LeftDown)), HookAction::Swallow);
  EXPECT_EQ(on_mouse_hook(state_, mouse(MouseMessage::LeftUp)), HookAction::Swallow);
  EXPECT_EQ(take(), (std::vector<CaptureEvent>{CaptureButton{1, true, true}, CaptureButton{1, false, true}}));
}

class FullCaptureTest : public CaptureTest {
 protected:
  FullCaptureTest() : CaptureTest(1) {}
};

TEST_F(FullCaptureTest, AFullOrClosedChannelGivesInputBack) {
  state_.active = true;
  ASSERT_EQ(try_send_capture_event(state_, ReleaseHotKey{}), base::SendStatus::Ok);
  EXPECT_EQ(on_mouse_hook(state_, mouse(MouseMessage::LeftDown)), HookAction::Pass);
  EXPECT_FALSE(state_.active.load());
  state_.active = true;
  EXPECT_EQ(on_keyboard_hook(state_, key(kVkA, 0x1E, false)), HookAction::Pass);
  EXPECT_FALSE(state_.active.load());

  // A motion into a full channel is lost but leaves forwarding on; a gone receiver ends it.
  state_.active = true;
  on_raw_motion(state_, RawMotion{3, 0}, CursorPosition{500, 500}, {1920, 1080}, start_);
  EXPECT_TRUE(state_.active.load());
  { auto gone = std::move(channel_.receiver); }
  on_raw_motion(state_, RawMotion{3, 0}, CursorPosition{500, 500}, {1920, 1080}, start_ + 20ms);
  EXPECT_FALSE(state_.active.load());
}

TEST_F(CaptureTest, RawMotionIsCoalescedToOneEventEveryEightMilliseconds) {
  const base::ScreenSize screen{1920, 1080};
  const CursorPosition middle{960, 540};
  on_raw_motion(state_, RawMotion{2, 1}, middle, screen, start_);
  EXPECT_EQ(take(), (std::vector<CaptureEvent>{CaptureMotion{960, 540, 2, 1}})) << "the first is sent at once";
  on_raw_motion(state_, RawMotion{3, 0}, middle, screen, start_ + 4ms);
  on_raw_motion(state_, RawMotion{0, -4}, middle, screen, start_ + 7ms);
  EXPECT_TRUE(take().empty());
  on_raw_motion(state_, RawMotion{1, 1}, CursorPosition{961, 541}, screen, start_ + 8ms);
  EXPECT_EQ(take(), (std::vector<CaptureEvent>{CaptureMotion{961, 541, 4, -3}}));

  // Within 5 pixels of an edge, or off the primary screen, motion goes at once while local...
  for (const CursorPosition at : {CursorPosition{4, 540}, {1915, 540}, {960, 1075}, {-300, 540}, {2500, 540}}) {
    on_raw_motion(state_, RawMotion{-1, 0}, at, screen, start_ + 9ms);
    EXPECT_EQ(take().size(), 1u) << at.x << "," << at.y;
  }
  // ...and is coalesced like any other while forwarding.
  state_.active = true;
  on_raw_motion(state_, RawMotion{-1, 0}, CursorPosition{0, 540}, screen, start_ + 10ms);
  EXPECT_TRUE(take().empty());
  on_raw_motion(state_, RawMotion{-1, 0}, CursorPosition{0, 540}, screen, start_ + 17ms);
  EXPECT_EQ(take(), (std::vector<CaptureEvent>{CaptureMotion{0, 540, -2, 0}}));
}

TEST_F(CaptureTest, RawMotionThatDoesNotCountIsIgnored) {
  const base::ScreenSize screen{1920, 1080};
  on_raw_motion(state_, RawMotion{0, 0}, CursorPosition{0, 0}, screen, start_);
  on_raw_motion(state_, RawMotion{500, 500, true}, CursorPosition{0, 0}, screen, start_);
  on_raw_motion(state_, RawMotion{-5, 0, false, kInjectionMarker}, CursorPosition{0, 0}, screen, start_);
  on_raw_motion(state_, RawMotion{-5, 0}, std::nullopt, screen, start_);
  EXPECT_TRUE(take().empty());
  // Sums saturate instead of wrapping.
  state_.active = true;
  on_raw_motion(state_, RawMotion{-5, 0}, CursorPosition{500, 0}, screen, start_ + 10ms);
  on_raw_motion(state_, RawMotion{INT32_MAX, 0}, CursorPosition{500, 0}, screen, start_ + 11ms);
  on_raw_motion(state_, RawMotion{INT32_MAX, 0}, CursorPosition{500, 0}, screen, start_ + 12ms);
  on_raw_motion(state_, RawMotion{0, 1}, CursorPosition{500, 0}, screen, start_ + 20ms);
  const auto reported = take();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(std::get<CaptureMotion>(reported[1]).dx, INT32_MAX);
}

TEST(CaptureSlot, OneCaptureAtATime) {
  auto first = start_input_capture();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(current_capture(), first->shared_state());
  auto second = start_input_capture();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "input capture already running");
  EXPECT_EQ(current_capture(), first->shared_state());
  first->state().active = true;
  { auto stopping = std::move(*first); }
  EXPECT_EQ(current_capture(), nullptr);
  auto again = start_input_capture();
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->state().active.load());
}

}  // namespace
}  // namespace brm::input
