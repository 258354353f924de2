// The Win32 work of the edge cue's layer windows (stand-ins in the host build). Main thread only.
#pragma once

#include <optional>

#include "edge_cue/geometry.h"
#include "shell/shell.h"

namespace brm::edge_cue {

// SPI_GETWORKAREA; nothing when the call fails.
std::optional<Edges> system_work_area();

// SPI_GETCLIENTAREAANIMATION; true unless the system says it is off.
bool system_client_area_animation();

// Moves the layer window to `rect` and fills it, fully opaque, with `colour`.
shell::Result<> paint_edge_layer(void* handle, const Rect& rect, const Colour& colour);

// Turns off the system's show and hide transitions (failures ignored) and paints the 1 x 1 first frame.
shell::Result<> init_edge_layer(void* handle, const Colour& colour);

// HWND_TOPMOST without activation; failures ignored.
void raise_edge_layer(void* handle);

}  // namespace brm::edge_cue
