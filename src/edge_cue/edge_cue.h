// The edge cue: a short flash along one edge of the primary screen when control moves to the other
// PC, drawn by five layer windows and animated by a task that hands its window work to the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.h"
#include "edge_cue/geometry.h"
#include "shell/shell.h"

namespace boost::asio {
class io_context;
}

namespace brm::edge_cue {

// What the cue needs of the system and of the window shell. The real one reads the screen and paints
// with Win32 (a stand-in in the host build); tests give a recording one.
class CueSystem {
 public:
  virtual ~CueSystem() = default;
  // The primary screen in pixels.
  virtual std::pair<std::int32_t, std::int32_t> primary_screen() const = 0;
  virtual std::optional<Edges> work_area() const = 0;
  // False only when the system says client-area animation is off.
  virtual bool client_area_animation() const = 0;
  // Moves the layer to `rect` and fills it with `colour`, opaque. Main thread only.
  virtual shell::Result<> paint(void* handle, const Rect& rect, const Colour& colour) = 0;
  // Puts the layer on top of every topmost window without activating it. Main thread only.
  virtual void raise(void* handle) = 0;
  // The layer's first paint, making it a hidden 1 x 1 pixel. Main thread only.
  virtual shell::Result<> init_layer(void* handle, const Colour& colour) = 0;
  // Runs `work` on the main thread; false when it cannot be delivered.
  virtual bool run_on_main(std::function<void()> work) = 0;
};

using ReadyCounter = std::shared_ptr<std::atomic<std::uint8_t>>;

// One per process. The layers are fixed once the cue is shared; the flags are atomics.
class EdgeCue : public std::enable_shared_from_this<EdgeCue> {
 public:
  EdgeCue(std::vector<std::shared_ptr<shell::Window>> layers, ReadyCounter ready, bool enabled, std::uint8_t style,
          std::shared_ptr<CueSystem> system, boost::asio::io_context& io, std::shared_ptr<const base::Clock> clock);

  // Shows one cue, or nothing when the flash is off, a layer is missing, the edge is not 0..3 or the
  // screen is below 320 x 240. Never waits; the animation runs as a task of its own.
  void trigger(std::uint8_t edge, std::uint16_t position);

  // All five layers exist and painted their first frame.
  bool ready() const;

  // The user's new flash switch and style; a running animation stops and the layers hide.
  void apply_preferences(bool enabled, std::uint8_t style);

  std::uint64_t generation() const { return generation_.load(); }
  bool enabled() const { return enabled_.load(); }
  std::uint8_t style() const { return style_.load(); }
  const std::vector<std::shared_ptr<shell::Window>>& layers() const { return layers_; }

 private:
  boost::asio::awaitable<void> animate(std::uint64_t generation, std::uint8_t edge, std::uint16_t position,
                                       Rect area, std::uint8_t style);
  bool current(std::uint64_t generation) const { return generation_.load() == generation && enabled_.load(); }
  void show_segment(std::size_t layer, std::uint64_t generation, const Rect& rect);
  void bump_and_hide();
  void hide_all();

  const std::vector<std::shared_ptr<shell::Window>> layers_;
  const ReadyCounter ready_;
  const std::shared_ptr<CueSystem> system_;
  boost::asio::io_context& io_;
  const std::shared_ptr<const base::Clock> clock_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> enabled_;
  std::atomic<std::uint8_t> style_;
};

using SharedEdgeCue = std::shared_ptr<EdgeCue>;

// The five layer windows "edge-cue-0".."edge-cue-4" built through the shell, each initialised on the
// main thread. Never fails: a layer that cannot be made is left out and the cue never shows.
SharedEdgeCue create_edge_cue(const shell::App& app, bool enabled, std::uint8_t style);

// The same with a given system and clock (tests).
SharedEdgeCue create_edge_cue(const shell::App& app, bool enabled, std::uint8_t style,
                              std::shared_ptr<CueSystem> system, std::shared_ptr<const base::Clock> clock);

// The system of this platform, reaching the main thread through `app`.
std::shared_ptr<CueSystem> system_cue_system(const shell::App& app);

// The attributes of layer `index`.
shell::WindowAttributes layer_attributes(std::size_t index);

}  // namespace brm::edge_cue
