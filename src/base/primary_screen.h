// The primary screen's size in pixels, as the system reports it.
#pragma once

#include <cstdint>

namespace brm::base {

struct ScreenSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ScreenSize&) const = default;
};

// Screens smaller than this take no part in crossing, on either side.
inline constexpr std::int32_t kMinScreenWidth = 320;
inline constexpr std::int32_t kMinScreenHeight = 240;

// GetSystemMetrics(SM_CXSCREEN, SM_CYSCREEN) on Windows; a fixed 1920 x 1080 in the host build.
ScreenSize primary_screen_pixels();

}  // namespace brm::base
