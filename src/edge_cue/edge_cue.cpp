/*
 * Builds and drives the edge cue. create_edge_cue makes the layer windows and queues each one's
 * first paint on the main thread, counting successes in a shared counter that ready() compares
 * with kLayerCount. trigger picks the area and style and spawns animate on the io_context. animate
 * steps through the plan's frames, hands each placed segment to the main thread and hides the
 * other layers. A generation counter cancels work: each trigger and each preference change
 * increments it, and every frame and queued paint checks that its generation is still current and
 * the cue enabled.
 */
#include "edge_cue/edge_cue.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "base/spawn.h"

namespace brm::edge_cue {

EdgeCue::EdgeCue(std::vector<std::shared_ptr<shell::Window>> layers, ReadyCounter ready, bool enabled,
                 std::uint8_t style, std::shared_ptr<CueSystem> system, boost::asio::io_context& io,
                 std::shared_ptr<const base::Clock> clock)
    : layers_(std::move(layers)),
      ready_(std::move(ready)),
      system_(std::move(system)),
      io_(io),
      clock_(std::move(clock)),
      enabled_(enabled),
      style_(style) {}

// The counter is short of five until every queued first paint has run, and it stays short for good
// if one failed.
bool EdgeCue::ready() const { return layers_.size() == kLayerCount && ready_ && ready_->load() == kLayerCount; }

void EdgeCue::trigger(std::uint8_t edge, std::uint16_t position) {
  if (!enabled_.load() || !ready() || edge > 3) return;
  const auto [width, height] = system_->primary_screen();
  if (width < 320 || height < 240) return;
  const Rect area = cue_area(width, height, system_->work_area());
  std::uint8_t style = style_.load();
  // A style above kGravityWave plays as glow; for example, style 7 gives kGlow.
  if (style > kGravityWave) style = kGlow;
  // Taking a new generation makes any animation still running see, at its next frame, that it is
  // stale and stop.
  const std::uint64_t generation = ++generation_;
  // shared_from_this needs the cue to be owned by a shared_ptr, as create_edge_cue makes it.
  base::spawn(io_, shared_from_this()->animate(generation, edge, position, area, style));
}

boost::asio::awaitable<void> EdgeCue::animate(std::uint64_t generation, std::uint8_t edge, std::uint16_t position,
                                              Rect area, std::uint8_t style) {
  // Keeps the cue alive for the whole coroutine, across its sleeps.
  auto self = shared_from_this();
  const AnimationPlan plan = animation_plan(style, system_->client_area_animation());
  for (std::uint32_t f = 0; f < plan.frames; ++f) {
    if (!current(generation)) co_return;
    const Frame frame = edge_cue_frame(plan.style, f);
    for (std::size_t i = 0; i < layers_.size(); ++i) {
      std::optional<Rect> rect;
      if (frame[i].shown) rect = place_edge_segment(edge, position, area, frame[i]);
      // Painting runs on the main thread, so show_segment checks the generation again there and
      // drops a segment queued before a newer trigger. Layers with no placed segment this frame
      // are hidden straight from the task.
      if (rect) {
        system_->run_on_main([self, i, generation, rect = *rect] { self->show_segment(i, generation, rect); });
      } else {
        (void)layers_[i]->hide();
      }
    }
    // For example, a burst plan is 6 frames 30 ms apart, about 180 ms in all. With client-area
    // animation off, it is one glow frame held 180 ms.
    co_await clock_->sleep_for(std::chrono::milliseconds(plan.interval_ms));
  }
  // Only the latest animation hides the layers. One superseded by a newer trigger leaves them to
  // it.
  if (generation_.load() == generation) hide_all();
}

void EdgeCue::show_segment(std::size_t layer, std::uint64_t generation, const Rect& rect) {
  if (!current(generation)) return;
  auto& window = *layers_[layer];
  auto handle = window.native_handle();
  // A window without a native handle is skipped without a message.
  if (!handle) return;
  // Painted before it is shown: shown first, the layer would flash for a moment at its last place.
  if (auto painted = system_->paint(*handle, rect, kLayerColours[layer]); !painted) {
    std::fprintf(stderr, "Cannot paint edge effect: %s\n", painted.error().c_str());
    return;
  }
  (void)window.show();
  // Raised after showing, so the layer goes above other topmost windows at its new place.
  system_->raise(*handle);
}

void EdgeCue::hide_all() {
  for (const auto& layer : layers_) (void)layer->hide();
}

void EdgeCue::bump_and_hide() {
  ++generation_;
  hide_all();
}

void EdgeCue::apply_preferences(bool enabled, std::uint8_t style) {
  enabled_.store(enabled);
  // Disabling bumps and hides before the style changes, and the call bumps and hides again after.
  // Every call therefore stops a running animation, even one that changes nothing.
  if (!enabled) bump_and_hide();
  style_.store(style);
  bump_and_hide();
}

// Hidden, undecorated, unfocusable, topmost and off the taskbar. Each layer's background is its
// own colour at full alpha.
shell::WindowAttributes layer_attributes(std::size_t index) {
  shell::WindowAttributes attributes;
  attributes.label = "edge-cue-" + std::to_string(index);
  attributes.resizable = false;
  attributes.visible = false;
  attributes.decorations = false;
  attributes.always_on_top = true;
  attributes.always_on_bottom = false;
  attributes.focused = false;
  attributes.focusable = false;
  attributes.skip_taskbar = true;
  attributes.shadow = false;
  const Colour& colour = kLayerColours[index];
  attributes.background = shell::Rgba{colour.red, colour.green, colour.blue, 255};
  return attributes;
}

SharedEdgeCue create_edge_cue(const shell::App& app, bool enabled, std::uint8_t style,
                              std::shared_ptr<CueSystem> system, std::shared_ptr<const base::Clock> clock) {
  // Shared with each queued first paint, which increments it only when init_layer succeeds.
  auto ready = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::vector<std::shared_ptr<shell::Window>> layers;
  for (std::size_t i = 0; i < kLayerCount; ++i) {
    auto built = app.build_window(layer_attributes(i));
    // A window that cannot be built is dropped, leaving fewer than five layers, so ready() stays
    // false.
    if (!built) continue;
    auto window = *built;
    auto handle = window->native_handle();
    // A layer is kept only if it has a handle, ignores the cursor, and its first paint was queued.
    // A failure inside that paint is only logged and leaves the layer uncounted.
    const bool usable = handle && window->set_ignore_cursor(true) &&
                        system->run_on_main([system, ready, handle = *handle, colour = kLayerColours[i]] {
                          if (auto first = system->init_layer(handle, colour); !first) {
                            std::fprintf(stderr, "Cannot initialize edge effect layer: %s\n", first.error().c_str());
                            return;
                          }
                          ++*ready;
                        });
    if (!usable) {
      (void)window->close();
      continue;
    }
    layers.push_back(std::move(window));
  }
  return std::make_shared<EdgeCue>(std::move(layers), std::move(ready), enabled, style, std::move(system), app.io(),
                                   std::move(clock));
}

SharedEdgeCue create_edge_cue(const shell::App& app, bool enabled, std::uint8_t style) {
  return create_edge_cue(app, enabled, style, system_cue_system(app), std::make_shared<base::SteadyClock>());
}

}  // namespace brm::edge_cue
