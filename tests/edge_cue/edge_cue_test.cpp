/*
 * Tests EdgeCue against fake layers, a fake system that queues main-thread work and records every
 * paint, and a manual clock that wakes sleepers only when advanced. Each test builds a cue through
 * the fixture, triggers it, and then moves the clock step by step, so the animation's sleeps wake
 * one at a time. After each step, settle first drains the io context, so the animation hands its
 * frame to the main queue, and then runs that queue, so paints and shown state can be checked. The
 * tests cover frame timing, the final hide, generation counting, and how newer triggers or
 * preference changes cut a running cue off.
 */
#include "edge_cue/edge_cue.h"

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "edge_cue/cue_fakes.h"
#include "support/async_test.h"

namespace brm::edge_cue {
namespace {

using namespace std::chrono_literals;
using testing::FakeLayer;
using testing::FakeSystem;

class EdgeCueTest : public ::testing::Test {
 protected:
  // Each call appends new fake layers to layers_ instead of replacing them, so tests that build
  // several cues clear layers_ between rounds; otherwise any_shown would still see the earlier
  // cue's layers. The ready counter is set to the number of layers built.
  SharedEdgeCue make(bool enabled, std::uint8_t style, std::size_t layers = kLayerCount) {
    std::vector<std::shared_ptr<shell::Window>> windows;
    for (std::size_t i = 0; i < layers; ++i) {
      layers_.push_back(std::make_shared<FakeLayer>(i));
      windows.push_back(layers_.back());
    }
    auto ready = std::make_shared<std::atomic<std::uint8_t>>(static_cast<std::uint8_t>(layers));
    return std::make_shared<EdgeCue>(std::move(windows), ready, enabled, style, system_, io_, clock_);
  }

  // Lets the animation reach its next sleep and runs what it handed to the main thread.
  void settle() {
    // The order matters: the drain lets the animation post its frame, and only then does run_main
    // apply it. Swapped, the frame would stay queued until the next settle.
    test::drain(io_);
    system_->run_main();
  }
  void advance(std::chrono::milliseconds step) {
    clock_->advance(step);
    settle();
  }
  bool any_shown() const {
    for (const auto& layer : layers_)
      if (layer->shown) return true;
    return false;
  }

  boost::asio::io_context io_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<FakeSystem> system_ = std::make_shared<FakeSystem>();
  std::vector<std::shared_ptr<FakeLayer>> layers_;
};

// Each step first moves the clock 29 ms and checks that exactly one sleeper still waits, then adds
// 1 ms to wake it. Glow has 6 frames: five 30 ms steps, then a 30 ms hold on the last frame, then
// the hide, 180 ms in all.
TEST_F(EdgeCueTest, AnimationRunsItsFramesThirtyMillisecondsApartThenHides) {
  for (const auto& [style, frames] : {std::pair{kGlow, 6}, std::pair{kGravityWave, 7}}) {
    system_->paints.clear();
    auto cue = make(true, style);
    cue->trigger(0, 32768);
    settle();
    for (int f = 1; f < frames; ++f) {
      advance(29ms);
      EXPECT_EQ(clock_->sleepers(), 1u);
      advance(1ms);
    }
    EXPECT_TRUE(any_shown());
    advance(29ms);
    EXPECT_TRUE(any_shown()) << "the last frame is held its 30 ms";
    advance(1ms);
    EXPECT_FALSE(any_shown());
    EXPECT_EQ(clock_->sleepers(), 0u);
    // The first frame of each style on the left edge of the work area.
    ASSERT_FALSE(system_->paints.empty());
    EXPECT_EQ(system_->paints.front().layer, 0u);
    EXPECT_EQ(system_->paints.front().rect.x, 0);
    // make appended this style's layers; clearing them keeps any_shown for the next style to that
    // cue alone.
    layers_.clear();
  }
}

TEST_F(EdgeCueTest, WithAnimationOffOneGlowIsHeld180Milliseconds) {
  system_->animation = false;
  auto cue = make(true, kBurst);
  cue->trigger(0, 32768);
  settle();
  ASSERT_EQ(system_->paints.size(), 1u);
  // 1040-pixel work area: 32768 x 1039 / 65535 - 45 = 474.
  EXPECT_EQ(system_->paints[0].rect, (Rect{0, 474, 4, 90}));
  // With animation off, the one frame stays up until exactly 180 ms and is never repainted.
  advance(179ms);
  EXPECT_TRUE(layers_[0]->shown);
  advance(1ms);
  EXPECT_FALSE(layers_[0]->shown);
  EXPECT_EQ(system_->paints.size(), 1u);
}

TEST_F(EdgeCueTest, NewerTriggerStopsTheOlderAnimationWithoutHiding) {
  auto cue = make(true, kGlow);
  cue->trigger(0, 32768);
  settle();
  advance(30ms);
  const int hides_before = layers_[0]->hides;
  cue->trigger(1, 32768);
  settle();
  // The older animation wakes at its next frame, sees a newer generation and ends: it neither paints
  // nor hides, and the newer one goes on to its own end.
  const auto paints = system_->paints.size();
  // x = 1916 puts the 4-pixel-wide segment flush against the right edge of a 1920-pixel-wide area,
  // so this is the newer cue's edge 1, not the older cue's edge 0.
  EXPECT_EQ(system_->paints.back().rect, (Rect{1916, 474, 4, 90}));
  advance(20ms);
  EXPECT_EQ(system_->paints.size(), paints);
  EXPECT_TRUE(layers_[0]->shown);
  EXPECT_EQ(layers_[0]->hides, hides_before);
  for (int f = 0; f < 6; ++f) advance(30ms);
  EXPECT_FALSE(any_shown());
  // The newer glow's frame 0 was already counted at the settle after its trigger, so only frames 1
  // to 5 add paints before it hides.
  EXPECT_EQ(system_->paints.size(), paints + 5);
}

TEST_F(EdgeCueTest, SwitchingTheFlashOffHidesAtOnceAndQueuedShowsDoNothing) {
  auto cue = make(true, kBurst);
  cue->trigger(2, 100);
  test::drain(io_);  // frame 0 handed to the main thread, not yet run
  ASSERT_FALSE(system_->main_queue.empty());
  const auto generation = cue->generation();
  cue->apply_preferences(false, kBurst);
  EXPECT_EQ(cue->generation(), generation + 2);
  EXPECT_FALSE(any_shown());
  // The frame 0 work queued before the switch runs now, and it must neither paint nor show
  // anything.
  system_->run_main();
  EXPECT_TRUE(system_->paints.empty());
  EXPECT_FALSE(any_shown());
  // No sleeper is left after this: the animation ended instead of waiting for another frame.
  advance(30ms);
  EXPECT_TRUE(system_->paints.empty());
  EXPECT_EQ(clock_->sleepers(), 0u);
}

TEST_F(EdgeCueTest, ChangingTheStyleCutsOffARunningCue) {
  auto cue = make(true, kGlow);
  cue->trigger(0, 32768);
  settle();
  // A style change hides the running cue at once; the old animation's next wake-up paints nothing.
  cue->apply_preferences(true, kJelly);
  EXPECT_FALSE(any_shown());
  const auto paints = system_->paints.size();
  advance(30ms);
  EXPECT_EQ(system_->paints.size(), paints);
  EXPECT_EQ(cue->style(), kJelly);
}

TEST_F(EdgeCueTest, TriggersThatShowNothingLeaveTheGenerationAlone) {
  struct Case {
    const char* name;
    bool enabled;
    std::size_t layers;
    std::uint8_t edge;
    std::pair<std::int32_t, std::int32_t> screen;
  };
  // Each case blocks the cue in a different way. 300 x 200 is below the 320 x 240 minimum area
  // that place_edge_segment accepts in the geometry tests.
  const Case cases[] = {
      {"flash off", false, 5, 0, {1920, 1080}},
      {"a layer missing", true, 4, 0, {1920, 1080}},
      {"edge 4", true, 5, 4, {1920, 1080}},
      {"screen below 320 x 240", true, 5, 0, {300, 200}},
  };
  for (const Case& c : cases) {
    // The screen size is set before make, so the cue is built against it.
    system_->screen = c.screen;
    auto cue = make(c.enabled, kGlow, c.layers);
    cue->trigger(c.edge, 32768);
    settle();
    EXPECT_EQ(cue->generation(), 0u) << c.name;
    EXPECT_TRUE(system_->paints.empty()) << c.name;
    layers_.clear();
  }
}

}  // namespace
}  // namespace brm::edge_cue
