#include "input/controller/controller_loop.h"
#include "input/controller/input_service.h"

#include <vector>

#include <gtest/gtest.h>

#include "input/fake_connection.h"
#include "input/mod/crossing_detector.h"
#include "input/mod/input_injector.h"
#include "input/mod/recording_injection_backend.h"
#include "network/runtime/runtime_support.h"

namespace brm::input {
namespace {

using namespace std::chrono_literals;
using runtime::RuntimeState;
using secure::WireMessage;

TEST(NormalizeCoordinate, ScalesToSixteenBits) {
  struct Case {
    std::int32_t v, n;
    std::uint16_t expected;
  };
  const Case cases[] = {{1, 1920, 34}, {540, 1080, 32797}, {1918, 1920, 65500}, {-5, 1920, 0}, {5000, 1920, 65535},
                        {1919, 1920, 65535}, {0, 240, 0}};
  for (const Case& c : cases) EXPECT_EQ(normalize_coordinate(c.v, c.n), c.expected) << c.v << "/" << c.n;
}

class ControllerTest : public runtime::testing::RuntimeTest {
 protected:
  void TearDown() override {
    (void)run(service_->set_enabled(runtime_, false, 1));
    EXPECT_EQ(current_capture(), nullptr);
  }

  void connect() {
    connection_.emplace();
    change([&](RuntimeState& state) { state.connected = connection_->peer(); });
  }

  void enable(std::uint8_t side = 1) {
    auto enabled = run(service_->set_enabled(runtime_, true, side));
    ASSERT_TRUE(enabled) << enabled.error();
    settle();  // the first tick comes at once
  }

  void settle() { test::drain(io_); }
  void advance(base::Clock::duration step) {
    clock_->advance(step);
    settle();
  }

  void capture(CaptureEvent event) {
    auto state = current_capture();
    ASSERT_TRUE(state);
    ASSERT_EQ(state->events.try_send(event), base::SendStatus::Ok);
    settle();
  }
  bool active() { return current_capture() && current_capture()->active.load(); }

  std::vector<WireMessage> sent() {
    std::vector<WireMessage> out;
    while (auto message = connection_->input.receiver.try_recv()) out.push_back(*message);
    return out;
  }

  // Moves away from the right edge and pushes through it.
  void cross() {
    capture(CaptureMotion{1000, 540, 1, 0});
    capture(CaptureMotion{1919, 540, 3, 0});
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<secure::Enter>(messages[0]));
    ASSERT_TRUE(active());
  }

  base::ScreenSize screen_{1920, 1080};
  std::shared_ptr<InputService> service_ =
      std::make_shared<InputService>(kFeelInstant, [this] { return screen_; });
  std::optional<fakes::FakeConnection> connection_;
};

TEST_F(ControllerTest, CrossingTheRightEdgeSendsEnterAndAsksForTheCue) {
  connect();
  auto cues = runtime_->edge_cue_events().subscribe();
  enable(1);
  capture(CaptureMotion{1919, 540, 3, 0});
  EXPECT_EQ(sent(), (std::vector<WireMessage>{secure::Enter{1, 34, 32797}}));
  EXPECT_EQ(cues.try_recv(), (runtime::EdgeCueRequest{1, 32797}));
  EXPECT_TRUE(active());
}

TEST_F(ControllerTest, ForwardsCapturedInputWithSixteenBitClamps) {
  connect();
  enable(1);
  cross();
  capture(CaptureMotion{1919, 540, 40000, -40000});
  capture(CaptureMotion{1919, 540, 0, 0});
  capture(CaptureButton{4, true, true});
  capture(CaptureWheel{-120, 0});
  capture(CaptureKey{0x1E, false, true, true});
  EXPECT_EQ(sent(), (std::vector<WireMessage>{secure::MouseMove{32767, -32768}, secure::MouseButton{4, true},
                                              secure::Wheel{-120, 0}, secure::Key{0x1E, false, true}}));
}

TEST_F(ControllerTest, EveryWayOutOfForwardingQueuesOneReturn) {
  struct Case {
    const char* name;
    std::function<void()> leave;
  };
  const Case cases[] = {
      {"hot key", [&] { capture(ReleaseHotKey{}); }},
      {"Return from the other PC", [&] { runtime_->message_events().send(secure::Return{}); settle(); }},
      {"Pause from the other PC", [&] { runtime_->message_events().send(secure::Pause{}); settle(); }},
      {"message subscription fell behind",
       [&] {
         for (int i = 0; i < 40; ++i) runtime_->message_events().send(secure::Ping{});
         settle();
       }},
      {"input sharing off at the tick",
       [&] {
         change([](RuntimeState& state) { state.input_enabled = false; });
         advance(80ms);
         change([](RuntimeState& state) { state.input_enabled = true; });
         advance(80ms);
       }},
      {"screen resized",
       [&] {
         screen_ = {1280, 720};
         advance(80ms);
         screen_ = {1920, 1080};
         advance(80ms);
       }},
      {"screen below 320 x 240",
       [&] {
         screen_ = {300, 200};
         advance(80ms);
         screen_ = {1920, 1080};
       }},
      {"hot key event lost: the tick finds the flag clear",
       [&] {
         current_capture()->active = false;
         advance(80ms);
       }},
  };
  connect();
  enable(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cross();
    c.leave();
    EXPECT_EQ(sent(), (std::vector<WireMessage>{secure::Return{}}));
    EXPECT_FALSE(active());
    // Back to local: input is dropped, not forwarded.
    capture(CaptureKey{0x1E, false, true, true});
    EXPECT_TRUE(sent().empty());
  }
  cross();
  (void)run(service_->set_enabled(runtime_, false, 1));
  EXPECT_EQ(sent(), (std::vector<WireMessage>{secure::Return{}}));
}

TEST_F(ControllerTest, AMessageThatCannotBeQueuedEndsForwardingAndTheReturnStillGoesOut) {
  connect();
  enable(1);
  cross();
  InputInjector other_pc(std::make_shared<RecordingInjectionBackend>());
  ASSERT_EQ(other_pc.inject_input(secure::Enter{1, 34, 32797}), InjectResult::Ok);
  // Shift held down over there, repeating, while the connection does not keep up.
  int queued = 0;
  for (; active() && queued < 2 * static_cast<int>(runtime::kInputQueueCapacity); ++queued)
    capture(CaptureKey{0x2A, false, true, true});
  EXPECT_FALSE(active());
  const auto messages = sent();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), WireMessage(secure::Return{}));
  // The other PC takes the queue in order: Shift goes down there and comes up with the `Return`.
  for (const WireMessage& message : messages) (void)other_pc.inject_input(message);
  EXPECT_TRUE(other_pc.held_keys().empty());
  EXPECT_FALSE(other_pc.entered());
  cross();
}

TEST_F(ControllerTest, KeysAndButtonsGoOverOnlyWhenTheHookSwallowedThem) {
  connect();
  enable(1);
  cross();
  capture(CaptureKey{0x1E, false, true, false});
  capture(CaptureButton{1, true, false});
  capture(CaptureKey{0x00, false, true, true});  // scan code 0: the other PC could not inject it
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(active());
}

// A key or button pressed while control crosses over: wherever its press went, its release goes the
// same way, however the hook's events and the crossing interleave.
TEST_F(ControllerTest, APressAroundTheCrossingKeepsItsReleaseOnTheSameSide) {
  enum Phase { Before, Window, After };  // Window: the crossing motion is queued, forwarding not yet on
  struct Case {
    Phase press, release;
  };
  const Case cases[] = {{Before, Before}, {Before, Window}, {Before, After},
                        {Window, Window}, {Window, After},  {After, After}};
  constexpr std::uint32_t kVkA = 0x41;
  connect();
  enable(1);
  const auto state = current_capture();
  for (const bool button : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (button ? "button" : "key") << " pressed in phase " << c.press
                                      << ", released in phase " << c.release);
      InputInjector other_pc(std::make_shared<RecordingInjectionBackend>());
      bool held_here = false;
      auto hook = [&](bool pressed) {
        const HookAction action =
            button ? on_mouse_hook(*state, MouseHookEvent{pressed ? MouseMessage::LeftDown : MouseMessage::LeftUp})
                   : on_keyboard_hook(*state, KeyHookEvent{pressed ? KeyMessage::KeyDown : KeyMessage::KeyUp, kVkA,
                                                           0x1E, false, !pressed});
        if (action == HookAction::Pass) held_here = pressed;
      };
      auto at = [&](Phase phase) {
        if (c.press == phase) hook(true);
        if (c.release == phase) hook(false);
      };

      capture(CaptureMotion{1000, 540, 1, 0});
      at(Before);
      ASSERT_EQ(state->events.try_send(CaptureMotion{1919, 540, 3, 0}), base::SendStatus::Ok);
      at(Window);
      settle();
      ASSERT_TRUE(active());
      at(After);
      settle();
      for (const WireMessage& message : sent()) (void)other_pc.inject_input(message);
      EXPECT_TRUE(other_pc.entered());
      EXPECT_TRUE(other_pc.held_keys().empty());
      EXPECT_TRUE(other_pc.held_buttons().empty());
      EXPECT_FALSE(held_here);

      capture(ReleaseHotKey{});
      EXPECT_EQ(sent(), (std::vector<WireMessage>{secure::Return{}}));
    }
  }
}

TEST_F(ControllerTest, NothingCrossesWhileNotConnected) {
  auto cues = runtime_->edge_cue_events().subscribe();
  enable(1);
  for (int i = 0; i < 3; ++i) capture(CaptureMotion{1919, 540, 3, 0});
  EXPECT_FALSE(active());
  EXPECT_FALSE(cues.try_recv().has_value());
}

TEST_F(ControllerTest, ANewCrossingFeelAppliesWithoutARestart) {
  connect();
  enable(1);
  service_->publish_crossing_feel(kFeelDeliberate);
  settle();
  capture(CaptureMotion{1919, 540, 3, 0});
  EXPECT_FALSE(active()) << "a deliberate crossing needs a longer push";
  service_->publish_crossing_feel(kFeelInstant);
  settle();
  capture(CaptureMotion{1919, 540, 3, 0});
  EXPECT_TRUE(active());
}

TEST_F(ControllerTest, EnablingTellsTheRuntimeOffThenOn) {
  connect();
  enable(1);
  EXPECT_TRUE(run(runtime_->status()).input_enabled);
  // The other PC hears `Pause` from the enable, so it gives back control it may hold here.
  EXPECT_EQ(connection_->urgent.receiver.try_recv(), WireMessage(secure::Pause{}));

  // The same side again: nothing happens, the runtime's flag is not touched.
  change([](RuntimeState& state) { state.input_enabled = false; });
  ASSERT_TRUE(run(service_->set_enabled(runtime_, true, 1)));
  EXPECT_FALSE(run(runtime_->status()).input_enabled);

  // Another side restarts the controller: the old one gives control back first.
  change([](RuntimeState& state) { state.input_enabled = true; });
  cross();
  enable(0);
  EXPECT_EQ(sent(), (std::vector<WireMessage>{secure::Return{}}));
  EXPECT_TRUE(run(runtime_->status()).input_enabled);
  capture(CaptureMotion{0, 540, -3, 0});
  EXPECT_EQ(sent(), (std::vector<WireMessage>{secure::Enter{0, 65500, 32797}}));
}

TEST_F(ControllerTest, FailedEnablesLeaveInputSharingOff) {
  connect();
  screen_ = {300, 200};
  auto small = run(service_->set_enabled(runtime_, true, 1));
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), "No usable primary screen");

  screen_ = {1920, 1080};
  auto other = start_input_capture();
  ASSERT_TRUE(other);
  auto busy = run(service_->set_enabled(runtime_, true, 1));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "input capture already running");
  EXPECT_FALSE(run(runtime_->status()).input_enabled);
}

}  // namespace
}  // namespace brm::input
