#include "input/mod/crossing_detector.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brm::input {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

constexpr std::uint8_t kLeft = 0, kRight = 1, kAbove = 2, kBelow = 3;

struct Single {
  std::string name;
  std::uint8_t side;
  MotionEvent event;
  std::optional<Crossing> expected;
  std::int32_t target_width = 1920;
  std::int32_t target_height = 1080;
};

TEST(CrossingDetector, OneInstantPushPerEdgeBandAndEntryPoint) {
  const std::vector<Single> cases = {
      {"left, in the band", kLeft, {4, 540, -1, 0}, Crossing{1918, 540}},
      {"left, one past the band", kLeft, {5, 540, -1, 0}, std::nullopt},
      {"left, moving away", kLeft, {0, 540, 1, 0}, std::nullopt},
      {"left, along the edge", kLeft, {0, 540, 0, 5}, std::nullopt},
      {"right, band starts at width - 5", kRight, {1915, 540, 1, 0}, Crossing{1, 540}},
      {"right, just outside the band", kRight, {1914, 540, 1, 0}, std::nullopt},
      {"above", kAbove, {100, 0, 0, -2}, Crossing{100, 1078}},
      {"below", kBelow, {100, 1079, 0, 3}, Crossing{100, 1}},
      {"below, pushing up", kBelow, {100, 1079, 0, -3}, std::nullopt},
      // Only the primary screen is known: a monitor beside it lies in that side's band.
      {"left, on a monitor to the left", kLeft, {-300, 540, -7, 0}, Crossing{1918, 540}},
      {"right, on a monitor to the right", kRight, {2500, 200, 2, 0}, Crossing{1, 200}},
      {"left, monitor above and left: y clamps to 0", kLeft, {-10, -50, -1, 0}, Crossing{1918, 0}},
      {"left, taller monitor: y clamps to the last row", kLeft, {-10, 1500, -1, 0}, Crossing{1918, 1079}},
      {"above, x beyond the screen clamps", kAbove, {2600, -4, 0, -1}, Crossing{1919, 1078}},
      {"right onto a larger target, scaled", kRight, {1919, 540, 1, 0}, Crossing{1, 1080}, 3840, 2160},
      {"below onto a smaller target, scaled", kBelow, {1919, 1079, 0, 1}, Crossing{1279, 1}, 1280, 720},
      {"an unknown side never crosses", 7, {0, 0, -5, -5}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CrossingDetector d(c.side, kFeelInstant, 1920, 1080);
    d.target_width = c.target_width;
    d.target_height = c.target_height;
    EXPECT_EQ(detect_edge_crossing(d, c.event, 0ms), c.expected);
    EXPECT_EQ(d.crossed(), c.expected.has_value());
  }
}

// One motion of a sequence on a left exit edge (cursor in the band unless it says otherwise).
struct Step {
  Ms at;
  std::int32_t push;                          // motion toward the edge; 0 is a move along it
  bool crosses = false;
  std::optional<std::uint8_t> feel_before;    // the feel is set to this before the motion
  std::optional<bool> enabled_before;
  std::int32_t x = 0;
};

struct Sequence {
  std::string name;
  std::uint8_t feel;
  std::vector<Step> steps;
};

TEST(CrossingDetector, PushSequencesCrossWhenBothPushAndTimeAreReached) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  const std::vector<Sequence> cases = {
      {"balanced: 3 then 1 at 44 ms, then 1 at 45 ms",
       kFeelBalanced, {{0ms, 3}, {44ms, 1}, {45ms, 1, true}}},
      {"balanced: a large push alone is not enough", kFeelBalanced, {{0ms, 10}}},
      {"balanced: time alone is not enough", kFeelBalanced, {{0ms, 1}, {500ms, 1}, {900ms, 1}, {901ms, 1, true}}},
      {"deliberate: 8 by 90 ms, then the next push at 100 ms",
       kFeelDeliberate, {{0ms, 4}, {90ms, 4}, {100ms, 1, true}}},
      {"a feel above deliberate behaves as deliberate", 9, {{0ms, 8}, {99ms, 1}, {100ms, 1, true}}},
      {"a move along the edge ends the sequence",
       kFeelBalanced, {{0ms, 3}, {20ms, 0}, {50ms, 1}, {60ms, 3}, {94ms, 1}, {95ms, 1, true}}},
      {"a move away from the edge ends the sequence", kFeelBalanced, {{0ms, 3}, {20ms, -1}, {45ms, 3}, {90ms, 1, true}}},
      {"a move outside the band ends the sequence",
       kFeelBalanced, {{0ms, 3}, {20ms, 1, false, {}, {}, 5}, {45ms, 3}, {90ms, 1, true}}},
      {"changing the feel starts the sequence over",
       kFeelBalanced, {{0ms, 3}, {50ms, 5, false, kFeelDeliberate}, {149ms, 2}, {150ms, 1, true}}},
      {"setting the same feel changes nothing", kFeelBalanced, {{0ms, 3}, {45ms, 1, true, kFeelBalanced}}},
      {"disabled: nothing, and the sequence starts over",
       kFeelBalanced, {{0ms, 3}, {45ms, 1, false, {}, false}, {50ms, 1, false, {}, true}, {80ms, 3}, {95ms, 1, true}}},
      {"a clock that went back does not cross", kFeelBalanced, {{100ms, 3}, {50ms, 3}, {145ms, 1, true}}},
      {"pushes saturate instead of overflowing", kFeelDeliberate, {{0ms, kMax}, {10ms, kMax}, {100ms, kMax, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CrossingDetector d(kLeft, c.feel, 1920, 1080);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      if (s.feel_before) d.set_crossing_feel(*s.feel_before);
      if (s.enabled_before) d.enabled = *s.enabled_before;
      const MotionEvent e{s.x, 300, -s.push, s.push == 0 ? 4 : 0};
      EXPECT_EQ(detect_edge_crossing(d, e, s.at).has_value(), s.crosses);
    }
  }
}

TEST(CrossingDetector, AfterACrossingNothingUntilTakenBackAndMovedAway) {
  CrossingDetector d(kRight, kFeelInstant, 1920, 1080);
  ASSERT_TRUE(detect_edge_crossing(d, {1919, 10, 5, 0}, 0ms));
  EXPECT_FALSE(detect_edge_crossing(d, {1919, 10, 5, 0}, 1ms)) << "crossed until taken back";

  EXPECT_TRUE(d.take_crossing());
  EXPECT_FALSE(d.armed);
  EXPECT_FALSE(d.take_crossing()) << "taken only once";
  EXPECT_FALSE(detect_edge_crossing(d, {1919, 10, 5, 0}, 2ms));
  EXPECT_FALSE(detect_edge_crossing(d, {1897, 10, -22, 0}, 3ms)) << "22 px from the edge does not arm";
  EXPECT_FALSE(d.armed);
  EXPECT_FALSE(detect_edge_crossing(d, {1896, 10, -1, 0}, 4ms));
  EXPECT_TRUE(d.armed) << "23 px from the edge arms";
  EXPECT_EQ(detect_edge_crossing(d, {1919, 10, 23, 0}, 5ms), (Crossing{1, 10}));
}

TEST(CrossingDetector, TakingBackWithoutACrossingLeavesArmedAloneAndRestartsTheSequence) {
  CrossingDetector d(kAbove, kFeelBalanced, 1920, 1080);
  d.armed = false;
  EXPECT_FALSE(d.take_crossing());
  EXPECT_FALSE(d.armed);

  d.armed = true;
  EXPECT_FALSE(detect_edge_crossing(d, {50, 0, 0, -3}, 0ms));
  EXPECT_FALSE(d.take_crossing());
  EXPECT_TRUE(d.armed);
  EXPECT_FALSE(detect_edge_crossing(d, {50, 0, 0, -1}, 45ms)) << "the sequence began again at 45 ms";
  EXPECT_TRUE(detect_edge_crossing(d, {50, 0, 0, -3}, 90ms));
}

}  // namespace
}  // namespace brm::input
