#include "input/mod/crossing_detector.h"

#include <algorithm>
#include <limits>

namespace brm::input {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kArmingDistance = 23;
constexpr std::int64_t kNearEdge = 5;

struct FeelRule {
  std::int32_t push;
  CrossingDetector::Duration time;
};

FeelRule rule_of(std::uint8_t feel) {
  if (feel == kFeelBalanced) return {4, 45ms};
  return {8, 100ms};  // deliberate, and any feel above it
}

// How far the cursor is from the exit edge, measured inwards (negative beyond it, as on a monitor
// that lies past that edge). Nothing for an unknown side.
std::optional<std::int64_t> distance_from_edge(const CrossingDetector& d, const MotionEvent& e) {
  switch (d.side) {
    case 0: return std::int64_t{e.x};
    case 1: return std::int64_t{d.screen_width} - 1 - e.x;
    case 2: return std::int64_t{e.y};
    case 3: return std::int64_t{d.screen_height} - 1 - e.y;
    default: return std::nullopt;
  }
}

std::int64_t motion_toward_edge(std::uint8_t side, const MotionEvent& e) {
  switch (side) {
    case 0: return -std::int64_t{e.dx};
    case 1: return e.dx;
    case 2: return -std::int64_t{e.dy};
    default: return e.dy;
  }
}

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Maps a position along one axis of the screen onto the target, clamped to the target.
std::int32_t scale(std::int32_t position, std::int32_t from, std::int32_t to) {
  const std::int64_t span = std::int64_t{from} - 1;
  const std::int64_t last = std::max<std::int64_t>(std::int64_t{to} - 1, 0);
  const std::int64_t scaled = span > 0 ? std::int64_t{position} * last / span : 0;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(scaled, 0, last));
}

Crossing entry_point(const CrossingDetector& d, const MotionEvent& e) {
  Crossing c{scale(e.x, d.screen_width, d.target_width), scale(e.y, d.screen_height, d.target_height)};
  // One pixel inside the opposite edge of the target screen.
  switch (d.side) {
    case 0: c.x = d.target_width - 2; break;
    case 1: c.x = 1; break;
    case 2: c.y = d.target_height - 2; break;
    default: c.y = 1; break;
  }
  return c;
}

}  // namespace

CrossingDetector::CrossingDetector(std::uint8_t exit_side, std::uint8_t crossing_feel, std::int32_t width,
                                   std::int32_t height)
    : side(exit_side),
      screen_width(width),
      screen_height(height),
      target_width(width),
      target_height(height),
      crossing_feel_(crossing_feel) {}

void CrossingDetector::set_crossing_feel(std::uint8_t feel) {
  if (feel != crossing_feel_) first_push_time_.reset();
  crossing_feel_ = feel;
}

bool CrossingDetector::take_crossing() {
  first_push_time_.reset();
  if (!crossed_) return false;
  crossed_ = false;
  armed = false;
  return true;
}

std::optional<Crossing> detect_edge_crossing(CrossingDetector& d, const MotionEvent& e,
                                             CrossingDetector::Duration now) {
  if (d.crossed_ || !d.enabled) {
    d.first_push_time_.reset();
    return std::nullopt;
  }
  const auto distance = distance_from_edge(d, e);
  if (!distance) return std::nullopt;
  if (!d.armed) {
    if (*distance < kArmingDistance) return std::nullopt;
    d.armed = true;
  }
  const std::int64_t push = *distance < kNearEdge ? motion_toward_edge(d.side, e) : 0;
  if (push <= 0) {
    d.first_push_time_.reset();
    return std::nullopt;
  }
  if (d.crossing_feel_ != kFeelInstant) {
    const FeelRule rule = rule_of(d.crossing_feel_);
    if (!d.first_push_time_) {
      d.first_push_time_ = now;
      d.accumulated_push_ = saturate(push);
    } else {
      d.accumulated_push_ = saturate(std::int64_t{d.accumulated_push_} + push);
    }
    if (d.accumulated_push_ < rule.push) return std::nullopt;
    if (now < *d.first_push_time_ || now - *d.first_push_time_ < rule.time) return std::nullopt;
  }
  d.crossed_ = true;
  d.first_push_time_.reset();
  d.armed = false;
  return entry_point(d, e);
}

}  // namespace brm::input
