#include "base/primary_screen.h"

namespace brm::base {

// The host build has no screen; input and the edge cue need one to do anything at all.
ScreenSize primary_screen_pixels() { return ScreenSize{1920, 1080}; }

}  // namespace brm::base
