/*
 * Table-driven tests of the pure geometry helpers. edge_cue_frame gives, for a style and frame,
 * one segment per layer. place_edge_segment maps a segment, an edge, a 16-bit position and an area
 * to a rectangle inside that area, or to nothing. cue_area picks the usable work area or falls
 * back to the whole screen, and animation_plan gives frame counts and intervals. Expected
 * rectangles are written as arithmetic, so each offset can be traced.
 */
#include "edge_cue/geometry.h"

#include <gtest/gtest.h>

namespace brm::edge_cue {
namespace {

const Rect kScreen{0, 0, 1920, 1080};

TEST(EdgeCueGeometry, PlacesSegmentsAlongEachEdge) {
  struct Case {
    const char* name;
    std::uint8_t style, frame, layer, edge;
    std::uint16_t position;
    Rect area;
    std::optional<Rect> expected;
  };
  // Edges 0 to 3 are left, right, top and bottom, and positions 0 to 65535 scale linearly along
  // the edge's span. Left middle in 1080 pixels: 32768 x 1079 / 65535 = 539, and minus half the
  // 90-pixel length gives 494. At position 0 the start is clamped to 0; at 65535 it is clamped to
  // 1080 - 90 = 990. The taskbar case uses a 1920-pixel width: 959 - 45 = 914, with y = 1040 - 4.
  const Case cases[] = {
      {"glow left middle", kGlow, 0, 0, 0, 32768, kScreen, Rect{0, 494, 4, 90}},
      {"glow right middle", kGlow, 0, 0, 1, 32768, kScreen, Rect{1916, 494, 4, 90}},
      {"glow left top end", kGlow, 0, 0, 0, 0, kScreen, Rect{0, 0, 4, 90}},
      {"glow left bottom end", kGlow, 0, 0, 0, 65535, kScreen, Rect{0, 990, 4, 90}},
      // Layer 1 sits 29 px below the top edge, 29 px left of the centre; layer 2 36 px below, 29 px right.
      {"burst top layer 1", kBurst, 1, 1, 2, 32768, kScreen, Rect{959 - 29 - 18, 29, 37, 7}},
      {"burst top layer 2", kBurst, 1, 2, 2, 32768, kScreen, Rect{959 + 29 - 18, 36, 37, 7}},
      // Frame 2: ripples 2, 1 and 0 on layers 0, 1, 2.
      {"gravity-wave right layer 0", kGravityWave, 2, 0, 1, 32768, kScreen, Rect{1920 - 4 - 28, 539 - 60, 4, 121}},
      {"gravity-wave right layer 2", kGravityWave, 2, 2, 1, 32768, kScreen, Rect{1914, 539 - 32, 6, 65}},
      {"taskbar at the bottom", kGlow, 0, 0, 3, 32768, Rect{0, 0, 1920, 1040}, Rect{959 - 45, 1036, 90, 4}},
      {"area origin moves the rectangle", kGlow, 0, 0, 2, 32768, Rect{100, 40, 1820, 1040},
       Rect{100 + 909 - 45, 40, 90, 4}},
      {"layer not in the frame", kGlow, 0, 1, 0, 32768, kScreen, std::nullopt},
      {"area below 320 x 240", kGlow, 0, 0, 0, 32768, Rect{0, 0, 319, 1080}, std::nullopt},
      {"burst's last frame in the smallest area", kBurst, 5, 1, 2, 32768, Rect{0, 0, 320, 240}, Rect{159 - 85 - 8, 85, 17, 7}},
  };
  // Each case picks its layer's segment out of the whole frame, so a layer that is not shown in
  // that frame gives nothing.
  for (const Case& c : cases) {
    const Segment segment = edge_cue_frame(c.style, c.frame)[c.layer];
    EXPECT_EQ(place_edge_segment(c.edge, c.position, c.area, segment), c.expected) << c.name;
  }
}

TEST(EdgeCueGeometry, SegmentsThatDoNotFitAreLeftOut) {
  // Thicker than the area is high: nothing, rather than a rectangle outside the area.
  EXPECT_EQ(place_edge_segment(2, 0, Rect{0, 0, 320, 240}, Segment{true, 239, 0, 50, 5}), std::nullopt);
  EXPECT_EQ(place_edge_segment(0, 0, kScreen, Segment{true, 0, 0, 0, 4}), std::nullopt);
  EXPECT_EQ(place_edge_segment(4, 0, kScreen, Segment{true, 0, 0, 90, 4}), std::nullopt);
  // Longer than the edge: clipped to the span.
  EXPECT_EQ(place_edge_segment(0, 32768, Rect{0, 0, 320, 240}, Segment{true, 0, 0, 500, 4}), (Rect{0, 0, 4, 240}));
}

TEST(EdgeCueGeometry, FramesFollowTheStyleTables) {
  EXPECT_EQ(edge_cue_frame(kBurst, 0)[0], (Segment{true, 0, 0, 100, 10}));
  EXPECT_FALSE(edge_cue_frame(kBurst, 0)[1].shown);
  const Frame burst3 = edge_cue_frame(kBurst, 3);
  EXPECT_EQ(burst3[0], (Segment{true, 0, 0, 55, 7}));
  EXPECT_EQ(burst3[2], (Segment{true, 64, 57, 27, 7}));
  EXPECT_EQ(burst3[3], (Segment{true, 28, -114, 27, 5}));
  // Frames past a style's last frame repeat the last one, so burst frame 9 equals frame 5.
  EXPECT_EQ(edge_cue_frame(kBurst, 9), edge_cue_frame(kBurst, 5));
  EXPECT_EQ(edge_cue_frame(kJelly, 2)[0], (Segment{true, 0, 0, 100, 15}));
  EXPECT_EQ(edge_cue_frame(kGlow, 7)[0], (Segment{true, 0, 0, 75, 3}));

  auto shown = [](const Frame& frame) {
    int count = 0;
    for (const auto& segment : frame) count += segment.shown ? 1 : 0;
    return count;
  };
  const int ripples[] = {1, 2, 3, 3, 3, 2, 1};
  for (std::uint32_t f = 0; f < 7; ++f) EXPECT_EQ(shown(edge_cue_frame(kGravityWave, f)), ripples[f]) << f;
  EXPECT_EQ(edge_cue_frame(kGravityWave, 6)[2], (Segment{true, 56, 0, 177, 3}));
  // Style 4 is not a known style; all of its segments are hidden.
  EXPECT_EQ(shown(edge_cue_frame(4, 0)), 0);
}

// The work area is clipped to the screen: the second case, with edges -10, 40, 3000 and 1080,
// gives 0, 40, 1920 wide and 1040 high. A work area narrower than 320 pixels, or one that is
// inverted, falls back to the whole screen.
TEST(EdgeCueGeometry, CueAreaIsTheUsableWorkArea) {
  EXPECT_EQ(cue_area(1920, 1080, Edges{0, 0, 1920, 1040}), (Rect{0, 0, 1920, 1040}));
  EXPECT_EQ(cue_area(1920, 1080, Edges{-10, 40, 3000, 1080}), (Rect{0, 40, 1920, 1040}));
  EXPECT_EQ(cue_area(1920, 1080, std::nullopt), kScreen);
  EXPECT_EQ(cue_area(1920, 1080, Edges{0, 0, 300, 1080}), kScreen);
  EXPECT_EQ(cue_area(1920, 1080, Edges{500, 500, 100, 100}), kScreen);
}

TEST(EdgeCueGeometry, AnimationOffIsOneGlowFrame) {
  EXPECT_EQ(animation_plan(kGravityWave, true).frames, 7u);
  EXPECT_EQ(animation_plan(kBurst, true).frames, 6u);
  EXPECT_EQ(animation_plan(kBurst, true).interval_ms, 30u);
  const AnimationPlan off = animation_plan(kBurst, false);
  EXPECT_EQ(off.style, kGlow);
  EXPECT_EQ(off.frames, 1u);
  // The single glow frame lasts 180 ms, the same as six 30 ms animation frames.
  EXPECT_EQ(off.interval_ms, 180u);
}

}  // namespace
}  // namespace brm::edge_cue
