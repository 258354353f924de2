/*
 * Backs CueSystem with this platform's screen size and the layer_os functions, and reaches the
 * main thread through its own copy of the shell App.
 */
#include <utility>

#include "base/primary_screen.h"
#include "edge_cue/edge_cue.h"
#include "edge_cue/layer_os.h"

namespace brm::edge_cue {

namespace {

class SystemCueSystem final : public CueSystem {
 public:
  explicit SystemCueSystem(shell::App app) : app_(std::move(app)) {}

  std::pair<std::int32_t, std::int32_t> primary_screen() const override {
    const auto size = base::primary_screen_pixels();
    return {size.width, size.height};
  }
  std::optional<Edges> work_area() const override { return system_work_area(); }
  bool client_area_animation() const override { return system_client_area_animation(); }
  shell::Result<> paint(void* handle, const Rect& rect, const Colour& colour) override {
    return paint_edge_layer(handle, rect, colour);
  }
  void raise(void* handle) override { raise_edge_layer(handle); }
  shell::Result<> init_layer(void* handle, const Colour& colour) override { return init_edge_layer(handle, colour); }
  // True only when run_on_main_thread returns a value. Whether the work itself succeeds is not
  // reported here.
  bool run_on_main(std::function<void()> work) override { return app_.run_on_main_thread(std::move(work)).has_value(); }

 private:
  shell::App app_;
};

}  // namespace

std::shared_ptr<CueSystem> system_cue_system(const shell::App& app) { return std::make_shared<SystemCueSystem>(app); }

}  // namespace brm::edge_cue
