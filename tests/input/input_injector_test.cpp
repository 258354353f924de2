/*
 * Drives InputInjector against a RecordingInjectionBackend. The backend logs every record it is
 * asked to send, takes scripted results for upcoming sends, and holds the screen size and cursor
 * position. The injector refuses input, clipboard and file messages until an Enter succeeds, so
 * most tests enter first. They then compare the log with records built by mouse() and key(). The
 * fixture's backend is shared with every injector a test builds, so tests clear backend_->records
 * right before the step they check.
 */
#include "input/mod/input_injector.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/mod/injection_marker.h"
#include "input/mod/recording_injection_backend.h"

namespace brm::input {
namespace {

using secure::WireMessage;
using Kind = InputRecord::Kind;

// Builds an expected mouse record. Each expected record carries kInjectionMarker, so the
// comparisons also expect the injector to tag what it sends.
InputRecord mouse(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags) {
  return {Kind::Mouse, dx, dy, data, 0, flags, kInjectionMarker};
}
// Keyboard counterpart: no movement and no mouse data, only the scan code and flags.
InputRecord key(std::uint16_t scan, std::uint32_t flags) { return {Kind::Keyboard, 0, 0, 0, scan, flags, kInjectionMarker}; }

class InputInjectorTest : public ::testing::Test {
 protected:
  // Enters at side 1 with coordinates 0 and 100. Clearing the log afterwards keeps later
  // comparisons to what follows the Enter.
  void enter() {
    ASSERT_EQ(injector_.inject_input(secure::Enter{1, 0, 100}), InjectResult::Ok);
    backend_->records.clear();
  }

  // Shared by injector_ and by every injector a test builds, so records, screen and scripted
  // results carry over between cases unless reset.
  std::shared_ptr<RecordingInjectionBackend> backend_ = std::make_shared<RecordingInjectionBackend>();
  // Must stay declared after backend_, because members initialise in declaration order and the
  // injector copies backend_ when it is built.
  InputInjector injector_{backend_};
};

// The expected cursors fit this rule on a 1920×1080 screen: scale the 0–65535 coordinate by size
// minus one and round down. Side 2 with 3415 gives 3415 × 1919 / 65535 ≈ 99.998, so 99, and 32768
// on the 1079 axis gives 539. Side 1 pins x to 0, side 0 pins x to 1919, side 2 pins y to 1079 and
// side 3 pins y to 0.
TEST_F(InputInjectorTest, EnterPlacesTheCursorOneEdgeInAndInjectsNothing) {
  struct Case {
    secure::Enter enter;
    ScreenPoint cursor;
  };
  const Case cases[] = {
      {{1, 12345, 32768}, {0, 539}},    // came from the left: the left edge
      {{0, 12345, 32768}, {1919, 539}},
      {{2, 3415, 65474}, {99, 1079}},   // the bottom edge
      {{3, 65535, 9999}, {1919, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.enter.side));
    // Uses a fresh injector per case, since a second Enter on an entered injector is refused.
    InputInjector injector(backend_);
    ASSERT_EQ(injector.inject_input(c.enter), InjectResult::Ok);
    EXPECT_EQ(backend_->cursor, c.cursor);
    EXPECT_TRUE(injector.entered());
    EXPECT_TRUE(backend_->records.empty());
  }
}

// Screens smaller than 320×240 are refused. The smallest allowed one, 320×240, still places the
// far corner at 319, 239 by the same scaling.
TEST_F(InputInjectorTest, EnterIsRefusedWhenItCannotPlaceTheCursor) {
  struct Case {
    std::string name;
    secure::Enter enter;
    ScreenSize screen{1920, 1080};
    bool placement = true;
  };
  const Case cases[] = {
      {"side above 3", {4, 0, 0}},
      {"screen narrower than 320", {1, 0, 0}, {319, 1080}},
      {"screen lower than 240", {1, 0, 0}, {320, 239}},
      {"no screen reported", {1, 0, 0}, {0, 0}},
      {"the cursor cannot be placed", {1, 0, 0}, {1920, 1080}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->screen = c.screen;
    backend_->cursor_placement_succeeds = c.placement;
    InputInjector injector(backend_);
    EXPECT_EQ(injector.inject_input(c.enter), InjectResult::Failed);
    EXPECT_FALSE(injector.entered());
  }
  backend_->screen = {320, 240};
  backend_->cursor_placement_succeeds = true;
  InputInjector injector(backend_);
  EXPECT_EQ(injector.inject_input(secure::Enter{0, 0, 65535}), InjectResult::Ok);
  EXPECT_EQ(backend_->cursor, (ScreenPoint{319, 239}));
  EXPECT_EQ(injector.inject_input(secure::Enter{0, 0, 0}), InjectResult::Failed) << "a second Enter";
  EXPECT_TRUE(backend_->records.empty());
}

// Ping and Pong are accepted before an Enter but produce no records.
TEST_F(InputInjectorTest, NothingButEnterIsAppliedBeforeAnEnter) {
  const WireMessage refused[] = {
      secure::MouseMove{-5, 7}, secure::MouseButton{1, true}, secure::Wheel{120, 0}, secure::Key{0x1E, false, true},
      secure::ClipboardOffer{}, secure::ClipboardChunk{}, secure::FileOffer{},
  };
  // m.index() names which alternative of the message variant was wrongly accepted.
  for (const auto& m : refused) EXPECT_EQ(injector_.inject_input(m), InjectResult::Failed) << m.index();
  EXPECT_EQ(injector_.inject_input(secure::Ping{}), InjectResult::Ok);
  EXPECT_EQ(injector_.inject_input(secure::Pong{}), InjectResult::Ok);
  EXPECT_TRUE(backend_->records.empty());
}

// Buttons 1 to 3 map to left, right and middle. Buttons 4 and 5 share the X flags and differ by
// mouse data 1 and 2. Buttons 0 and 6 are refused without sending. A wheel sends the vertical turn
// first, then the horizontal one, and skips a zero axis. The value −120 arrives as 0xFFFFFF88, its
// 32-bit two's complement.
TEST_F(InputInjectorTest, EachMessageSendsItsExactRecords) {
  struct Case {
    std::string name;
    WireMessage message;
    InjectResult result;
    std::vector<InputRecord> records;
  };
  const Case cases[] = {
      {"relative move", secure::MouseMove{-5, 7}, InjectResult::Ok, {mouse(-5, 7, 0, kMouseMove)}},
      {"left down", secure::MouseButton{1, true}, InjectResult::Ok, {mouse(0, 0, 0, kMouseLeftDown)}},
      {"right up", secure::MouseButton{2, false}, InjectResult::Ok, {mouse(0, 0, 0, kMouseRightUp)}},
      {"middle down", secure::MouseButton{3, true}, InjectResult::Ok, {mouse(0, 0, 0, kMouseMiddleDown)}},
      {"first X down", secure::MouseButton{4, true}, InjectResult::Ok, {mouse(0, 0, 1, kMouseXDown)}},
      {"second X up", secure::MouseButton{5, false}, InjectResult::Ok, {mouse(0, 0, 2, kMouseXUp)}},
      {"button 0", secure::MouseButton{0, true}, InjectResult::Failed, {}},
      {"button 6", secure::MouseButton{6, true}, InjectResult::Failed, {}},
      {"wheel: vertical, then horizontal sign-extended",
       secure::Wheel{120, -120},
       InjectResult::Ok,
       {mouse(0, 0, 120, kMouseWheel), mouse(0, 0, 0xFFFFFF88u, kMouseHorizontalWheel)}},
      {"wheel: horizontal only", secure::Wheel{0, 240}, InjectResult::Ok, {mouse(0, 0, 240, kMouseHorizontalWheel)}},
      {"wheel: nothing to turn", secure::Wheel{0, 0}, InjectResult::Ok, {}},
      {"extended key down", secure::Key{0x1D, true, true}, InjectResult::Ok, {key(0x1D, kKeyScanCode | kKeyExtended)}},
      {"key up", secure::Key{0x2A, false, false}, InjectResult::Ok, {key(0x2A, kKeyScanCode | kKeyUp)}},
      {"scan code 0", secure::Key{0, false, true}, InjectResult::Failed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputInjector injector(backend_);
    ASSERT_EQ(injector.inject_input(secure::Enter{1, 0, 0}), InjectResult::Ok);
    EXPECT_EQ(injector.inject_input(c.message), c.result);
    EXPECT_EQ(backend_->records, c.records);
    (void)injector.release_all_input();
    // The release above sends ups for whatever the case left held; clearing the log lets the next
    // case start empty.
    backend_->records.clear();
  }
}

// Keys come up in the order they went down. A key pressed with and without the extended flag is
// held as two entries, each released with its own flag. Buttons come up in ascending number, so
// left (1) comes before middle (3) even though middle was pressed first.
TEST_F(InputInjectorTest, ReleaseSendsKeyUpsInOrderThenButtonUpsAscending) {
  enter();
  for (const WireMessage& m : std::vector<WireMessage>{secure::Key{0x1D, true, true}, secure::Key{0x1D, false, true},
                                                       secure::MouseButton{3, true}, secure::MouseButton{1, true}})
    ASSERT_EQ(injector_.inject_input(m), InjectResult::Ok);
  backend_->records.clear();

  EXPECT_EQ(injector_.release_all_input(), InjectResult::Ok);
  const std::vector<InputRecord> expected = {
      key(0x1D, kKeyScanCode | kKeyUp),
      key(0x1D, kKeyScanCode | kKeyUp | kKeyExtended),
      mouse(0, 0, 0, kMouseLeftUp),
      mouse(0, 0, 0, kMouseMiddleUp),
  };
  EXPECT_EQ(backend_->records, expected);
  // Releasing also ends the entry, so a later move is refused until a new Enter.
  EXPECT_FALSE(injector_.entered());
  EXPECT_EQ(injector_.inject_input(secure::MouseMove{1, 1}), InjectResult::Failed);

  backend_->records.clear();
  EXPECT_EQ(injector_.release_all_input(), InjectResult::Ok);
  EXPECT_TRUE(backend_->records.empty()) << "nothing held, nothing sent";
}

// Repeated downs of one key are held once. A single up therefore clears it, and the later release
// has nothing to send.
TEST_F(InputInjectorTest, AutoRepeatedDownsAndOneUpLeaveNothingHeld) {
  enter();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(injector_.inject_input(secure::Key{0x1E, false, true}), InjectResult::Ok);
  EXPECT_EQ(injector_.held_keys().size(), 1u);
  ASSERT_EQ(injector_.inject_input(secure::Key{0x1E, false, false}), InjectResult::Ok);
  EXPECT_TRUE(injector_.held_keys().empty());
  backend_->records.clear();
  EXPECT_EQ(injector_.release_all_input(), InjectResult::Ok);
  EXPECT_TRUE(backend_->records.empty());
}

// Return, HeldState and Pause each release what the injector itself holds and leave the entered
// state. Only button 2, pressed here, is released.
TEST_F(InputInjectorTest, ReturnHeldStateAndPauseReleaseAndEndTheEntry) {
  for (const WireMessage& ending : std::vector<WireMessage>{secure::Return{}, secure::HeldState{{{0x10, false}}, {2}},
                                                           secure::Pause{}}) {
    SCOPED_TRACE(ending.index());
    enter();
    ASSERT_EQ(injector_.inject_input(secure::MouseButton{2, true}), InjectResult::Ok);
    backend_->records.clear();
    EXPECT_EQ(injector_.inject_input(ending), InjectResult::Ok);
    EXPECT_EQ(backend_->records, std::vector<InputRecord>{mouse(0, 0, 0, kMouseRightUp)}) << "the held lists say nothing";
    EXPECT_FALSE(injector_.entered());
  }
}

// scripted_sends gives the results for the next sends in turn. The held sets follow what the
// backend accepted: a refused down is never added, and a refused up stays held.
TEST_F(InputInjectorTest, RefusedSendsLeaveTheHeldSetsAsTheSystemHasThem) {
  enter();
  backend_->scripted_sends = {false};
  EXPECT_EQ(injector_.inject_input(secure::Key{0x1E, false, true}), InjectResult::Failed);
  EXPECT_TRUE(injector_.held_keys().empty()) << "a refused press is not held";

  ASSERT_EQ(injector_.inject_input(secure::Key{0x1E, false, true}), InjectResult::Ok);
  ASSERT_EQ(injector_.inject_input(secure::MouseButton{4, true}), InjectResult::Ok);
  backend_->scripted_sends = {false, false};
  EXPECT_EQ(injector_.inject_input(secure::Key{0x1E, false, false}), InjectResult::Failed);
  EXPECT_EQ(injector_.inject_input(secure::MouseButton{4, false}), InjectResult::Failed);
  EXPECT_EQ(injector_.held_keys().size(), 1u) << "a refused release is still held";
  EXPECT_EQ(injector_.held_buttons().size(), 1u);

  backend_->records.clear();
  backend_->scripted_sends = {false};
  EXPECT_EQ(injector_.inject_input(secure::Wheel{-120, 120}), InjectResult::Failed);
  EXPECT_EQ(backend_->records, std::vector<InputRecord>{mouse(0, 0, 0xFFFFFF88u, kMouseWheel)})
      << "a refused vertical turn stops the horizontal one";

  // A refused release does not stop the others, and nothing stays held.
  backend_->records.clear();
  backend_->scripted_sends = {false};
  // After one failed up, the injector still sends the X-button up with mouse data 1, and the whole
  // release reports Failed.
  EXPECT_EQ(injector_.release_all_input(), InjectResult::Failed);
  EXPECT_EQ(backend_->records,
            (std::vector<InputRecord>{key(0x1E, kKeyScanCode | kKeyUp), mouse(0, 0, 1, kMouseXUp)}));
  EXPECT_TRUE(injector_.held_keys().empty());
  EXPECT_TRUE(injector_.held_buttons().empty());
}

// Leaving the scope destroys the injector, which sends ups for what it still holds. The Enter and
// key-down records were cleared, so only that key-up remains.
TEST_F(InputInjectorTest, DroppingTheInjectorReleasesWhatItHolds) {
  {
    InputInjector injector(backend_);
    ASSERT_EQ(injector.inject_input(secure::Enter{0, 0, 0}), InjectResult::Ok);
    ASSERT_EQ(injector.inject_input(secure::Key{0x38, true, true}), InjectResult::Ok);
    backend_->records.clear();
  }
  EXPECT_EQ(backend_->records, std::vector<InputRecord>{key(0x38, kKeyScanCode | kKeyUp | kKeyExtended)});
}

}  // namespace
}  // namespace brm::input
