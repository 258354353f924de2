// The edge cue's pictures as plain numbers: the frames of each style, where a segment lands on the
// screen, and the area a cue may use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace brm::edge_cue {

inline constexpr std::size_t kLayerCount = 5;

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Colour&) const = default;
};

inline constexpr std::array<Colour, kLayerCount> kLayerColours = {{
    {0x5B, 0xCB, 0xDE},
    {0xFF, 0x83, 0x6B},
    {0xFF, 0xC3, 0x5E},
    {0x95, 0x97, 0xF1},
    {0x5F, 0xD9, 0xAE},
}};

enum Style : std::uint8_t { kGlow = 0, kBurst = 1, kJelly = 2, kGravityWave = 3 };

// One layer's part of one frame. Inset is measured from the edge into the screen, offset along the
// edge from the cue's position.
struct Segment {
  bool shown = false;
  std::int32_t inset = 0;
  std::int32_t offset = 0;
  std::int32_t length = 0;
  std::int32_t thickness = 0;
  bool operator==(const Segment&) const = default;
};

struct Rect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

using Frame = std::array<Segment, kLayerCount>;

// The segments of frame `f` of `style`; a style above 3 draws nothing.
Frame edge_cue_frame(std::uint8_t style, std::uint32_t f);

// Where `segment` lands for a cue at `position` (0..65535) along `edge` (0 left, 1 right, 2 above,
// 3 below) inside `area`; nothing when the area is too small or the segment does not fit.
std::optional<Rect> place_edge_segment(std::uint8_t edge, std::uint16_t position, const Rect& area,
                                       const Segment& segment);

// A rectangle as the system reports a work area.
struct Edges {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The area a cue uses on a primary screen of `width` x `height`: the work area clipped to the
// screen when it is usable, else the whole screen (also when the work area is unknown).
Rect cue_area(std::int32_t width, std::int32_t height, const std::optional<Edges>& work_area);

// How an animation runs: client-area animation off gives one glow frame held 180 ms.
struct AnimationPlan {
  std::uint8_t style = kGlow;
  std::uint32_t frames = 1;
  std::uint32_t interval_ms = 180;
};
AnimationPlan animation_plan(std::uint8_t style, bool client_area_animation);

}  // namespace brm::edge_cue
