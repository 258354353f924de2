/*
 * Reads the primary display's width and height in pixels from the system metrics.
 */
#include "base/primary_screen.h"

#include <windows.h>

namespace brm::base {

ScreenSize primary_screen_pixels() {
  return ScreenSize{::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

}  // namespace brm::base
