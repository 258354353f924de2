#include "edge_cue/layer_os.h"

namespace brm::edge_cue {

// The host build draws nothing; its layers are the shell's stand-in windows.
std::optional<Edges> system_work_area() { return std::nullopt; }
bool system_client_area_animation() { return true; }
shell::Result<> paint_edge_layer(void*, const Rect&, const Colour&) { return {}; }
shell::Result<> init_edge_layer(void* handle, const Colour& colour) {
  return paint_edge_layer(handle, Rect{0, 0, 1, 1}, colour);
}
void raise_edge_layer(void*) {}

}  // namespace brm::edge_cue
