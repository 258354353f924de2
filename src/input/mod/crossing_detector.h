// Decides, one mouse motion at a time, when the cursor has been pushed through one edge of the primary screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace brm::input {

// One mouse motion: the cursor position after it, in screen pixels, and the raw relative motion.
struct MotionEvent {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};

// Where the cursor enters the target screen, in its pixels.
struct Crossing {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Crossing&) const = default;
};

inline constexpr std::uint8_t kFeelInstant = 0;
inline constexpr std::uint8_t kFeelBalanced = 1;
inline constexpr std::uint8_t kFeelDeliberate = 2;

// Plain data with pure arithmetic: it reads no clock and no screen. Times are durations on one
// monotonic clock from a start the owner chooses.
class CrossingDetector {
 public:
  using Duration = std::chrono::nanoseconds;

  // Both owners start a detector enabled and armed, with the target the size of the screen, so
  // the first push may cross without leaving the edge first.
  CrossingDetector(std::uint8_t side, std::uint8_t crossing_feel, std::int32_t screen_width,
                   std::int32_t screen_height);

  // The exit edge: 0 left, 1 right, 2 above, 3 below.
  std::uint8_t side = 0;
  std::int32_t screen_width = 0;
  std::int32_t screen_height = 0;
  std::int32_t target_width = 0;
  std::int32_t target_height = 0;
  bool enabled = true;
  // The cursor has been far enough from the exit edge since the last crossing.
  bool armed = true;

  std::uint8_t crossing_feel() const { return crossing_feel_; }
  // A different feel starts any running push sequence over.
  void set_crossing_feel(std::uint8_t feel);
  bool crossed() const { return crossed_; }
  // Control came back: true when the detector had crossed, which then must be re-armed by moving away.
  bool take_crossing();

 private:
  friend std::optional<Crossing> detect_edge_crossing(CrossingDetector&, const MotionEvent&, Duration);

  std::uint8_t crossing_feel_ = kFeelInstant;
  bool crossed_ = false;
  std::optional<Duration> first_push_time_;
  std::int32_t accumulated_push_ = 0;
};

// A crossing with its entry point in target-screen pixels, or nothing.
std::optional<Crossing> detect_edge_crossing(CrossingDetector& detector, const MotionEvent& event,
                                             CrossingDetector::Duration now);

}  // namespace brm::input
