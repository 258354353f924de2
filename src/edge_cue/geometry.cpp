/*
 * Holds the arithmetic behind the cue. edge_cue_frame gives each style's segments per frame from
 * fixed tables and formulas. place_edge_segment turns one segment into a pixel rectangle along an
 * edge. cue_area picks the rectangle the cue may use, and animation_plan picks the frame count and
 * interval. The animation chains them: the plan first, then one frame per step, then one placement
 * per layer inside cue_area's rectangle.
 */
#include "edge_cue/geometry.h"

#include <algorithm>

namespace brm::edge_cue {

namespace {

struct Size {
  std::int32_t length, thickness;
};

// Length and thickness for frames 0 to 5; later frames reuse the last entry.
constexpr std::array<Size, 6> kGlowSizes = {{{90, 4}, {135, 8}, {165, 12}, {145, 9}, {110, 5}, {75, 3}}};
constexpr std::array<Size, 6> kJellySizes = {{{90, 7}, {155, 5}, {100, 15}, {145, 6}, {115, 10}, {80, 4}}};

Segment centred(Size size) { return Segment{true, 0, 0, size.length, size.thickness}; }

// Ripple j sits 14j in from the edge, is 65+28j long and 6-min(j,3) thick. So j=0 gives inset 0,
// length 65, thickness 6, and j=4 gives inset 56, length 177, thickness 3.
Segment ripple(std::int32_t j) {
  return Segment{true, 14 * j, 0, 65 + 28 * j, 6 - std::min(j, 3)};
}

}  // namespace

Frame edge_cue_frame(std::uint8_t style, std::uint32_t f) {
  Frame frame{};
  // Capping at 5 keeps the six-entry tables in range and stops the burst formulas from shrinking
  // further.
  const auto k = static_cast<std::int32_t>(std::min<std::uint32_t>(f, 5));
  switch (style) {
    case kGlow:
      frame[0] = centred(kGlowSizes[k]);
      break;
    case kJelly:
      frame[0] = centred(kJellySizes[k]);
      break;
    case kBurst:
      if (f == 0) {
        frame[0] = Segment{true, 0, 0, 100, 10};
        break;
      }
      // From frame 1 the centre shrinks while four sparks move outward and along. At k=5 the
      // centre is 25 long and 5 thick, and each spark is 17 long.
      frame[0] = Segment{true, 0, 0, 100 - 15 * k, 10 - k};
      frame[1] = Segment{true, 14 * k + 15, -(14 * k + 15), 42 - 5 * k, 7};
      frame[2] = Segment{true, 14 * k + 22, 14 * k + 15, 42 - 5 * k, 7};
      frame[3] = Segment{true, 7 * k + 7, -(28 * k + 30), 42 - 5 * k, 5};
      frame[4] = Segment{true, 7 * k + 7, 28 * k + 30, 42 - 5 * k, 5};
      break;
    case kGravityWave: {
      // Layer 0 shows ripple f for frames 0 to 4, and layers 1 and 2 trail it by one and two
      // frames. At f=6 only layer 2 draws, showing ripple 4, which is why this style has seven
      // frames.
      const auto m = static_cast<std::int32_t>(std::min<std::uint32_t>(f, 6));
      if (f <= 4) frame[0] = ripple(m);
      for (std::int32_t layer = 1; layer <= 2; ++layer) {
        const std::int32_t j = m - layer;
        if (j >= 0 && j <= 4) frame[static_cast<std::size_t>(layer)] = ripple(j);
      }
      break;
    }
    default:
      break;
  }
  return frame;
}

std::optional<Rect> place_edge_segment(std::uint8_t edge, std::uint16_t position, const Rect& area,
                                       const Segment& segment) {
  // The same 320 x 240 floor trigger applies to the screen, here applied to the area, which may be
  // a smaller work area.
  if (edge > 3 || area.width < 320 || area.height < 240) return std::nullopt;
  if (segment.length <= 0 || segment.thickness <= 0) return std::nullopt;
  const bool vertical_edge = edge == 0 || edge == 1;
  const std::int64_t span = vertical_edge ? area.height : area.width;
  // A segment longer than the edge is cut to the edge's length.
  const std::int64_t len = std::min<std::int64_t>(span, segment.length);
  // Position scales 0..65535 onto 0..span-1, and the segment is centred there and shifted by its
  // offset. For example, span 1080, position 32768 and length 100 give 539 - 50 = 489.
  std::int64_t along = std::int64_t{position} * (span - 1) / 65535 + segment.offset - len / 2;
  // Clamping keeps the whole segment on the edge, so a cue at either end slides inward rather than
  // being cut.
  along = std::clamp<std::int64_t>(along, 0, span - len);

  std::int64_t x = 0, y = 0, width = 0, height = 0;
  switch (edge) {
    case 0:
      x = segment.inset, y = along, width = segment.thickness, height = len;
      break;
    case 1:
      // On the right edge, and the bottom one below, the inset is measured from the far side.
      x = std::int64_t{area.width} - segment.thickness - segment.inset, y = along, width = segment.thickness,
      height = len;
      break;
    case 2:
      x = along, y = segment.inset, width = len, height = segment.thickness;
      break;
    default:
      x = along, y = std::int64_t{area.height} - segment.thickness - segment.inset, width = len,
      height = segment.thickness;
      break;
  }
  // A segment whose inset and thickness put it outside the area is dropped, not clipped.
  if (x < 0 || y < 0 || x + width > area.width || y + height > area.height) return std::nullopt;
  // The area's origin is added last, turning area-relative numbers into screen coordinates.
  return Rect{static_cast<std::int32_t>(x + area.x), static_cast<std::int32_t>(y + area.y),
              static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

Rect cue_area(std::int32_t width, std::int32_t height, const std::optional<Edges>& work) {
  const Rect screen{0, 0, width, height};
  if (!work) return screen;
  const std::int64_t left = work->left, top = work->top, right = work->right, bottom = work->bottom;
  // Left and top are clamped into the screen, and right and bottom are cut to it. For example, a
  // 1920 x 1080 screen with a work area bottom of 1040 gives the rectangle 0, 0, 1920, 1040.
  const std::int64_t x0 = std::clamp<std::int64_t>(left, 0, width);
  const std::int64_t y0 = std::clamp<std::int64_t>(top, 0, height);
  const std::int64_t w = std::min<std::int64_t>(right, width) - x0;
  const std::int64_t h = std::min<std::int64_t>(bottom, height) - y0;
  if (w >= 320 && right >= x0 && h >= 240 && bottom >= y0)
    return Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(w),
                static_cast<std::int32_t>(h)};
  return screen;
}

AnimationPlan animation_plan(std::uint8_t style, bool client_area_animation) {
  // With client-area animation off, the cue is a single glow frame whatever the style.
  if (!client_area_animation) return AnimationPlan{kGlow, 1, 180};
  const std::uint8_t used = style > kGravityWave ? std::uint8_t{kGlow} : style;
  // Gravity wave needs a seventh frame for its trailing ripple; the other styles take six, all 30
  // ms apart.
  return AnimationPlan{used, used == kGravityWave ? 7u : 6u, 30};
}

}  // namespace brm::edge_cue
