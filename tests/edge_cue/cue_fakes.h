// Recording stand-ins for the edge cue's layer windows and system, for tests.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/clock.h"
#include "edge_cue/edge_cue.h"

namespace brm::edge_cue::testing {

// A layer window that remembers whether it is shown.
class FakeLayer final : public shell::Window {
 public:
  explicit FakeLayer(std::size_t index) : label_("edge-cue-" + std::to_string(index)), index_(index) {}
  const std::string& label() const override { return label_; }
  // The handle is the index plus one, so layer 0 gets a non-null handle; FakeSystem::paint
  // subtracts one again, so a paint on layer 2's handle 3 is recorded as layer 2.
  shell::Result<void*> native_handle() override { return reinterpret_cast<void*>(index_ + 1); }
  shell::Result<> set_ignore_cursor(bool) override { return {}; }
  shell::Result<> show() override {
    shown = true;
    return {};
  }
  shell::Result<> hide() override {
    shown = false;
    // Counts every hide call, including one on a layer that is already hidden.
    ++hides;
    return {};
  }
  shell::Result<> set_focus() override { return {}; }
  shell::Result<> close() override { return {}; }

  bool shown = false;
  int hides = 0;

 private:
  std::string label_;
  std::size_t index_;
};

// Records paints; main-thread work waits in a queue until the test runs it.
class FakeSystem final : public CueSystem {
 public:
  std::pair<std::int32_t, std::int32_t> primary_screen() const override { return screen; }
  // Fixed work area, 40 pixels shorter than the default 1920x1080 screen.
  std::optional<Edges> work_area() const override { return Edges{0, 0, 1920, 1040}; }
  bool client_area_animation() const override { return animation; }
  shell::Result<> paint(void* handle, const Rect& rect, const Colour&) override {
    paints.push_back({reinterpret_cast<std::size_t>(handle) - 1, rect});
    return {};
  }
  void raise(void*) override {}
  shell::Result<> init_layer(void*, const Colour&) override { return {}; }
  // Only queues the work and reports it accepted; nothing runs until the test calls run_main.
  bool run_on_main(std::function<void()> work) override {
    main_queue.push_back(std::move(work));
    return true;
  }

  // Runs queued work first in, first out, and keeps going until the queue is empty, so work queued
  // by a running item also runs in the same call.
  void run_main() {
    while (!main_queue.empty()) {
      auto work = std::move(main_queue.front());
      main_queue.pop_front();
      work();
    }
  }

  struct Paint {
    std::size_t layer;
    Rect rect;
  };
  std::pair<std::int32_t, std::int32_t> screen{1920, 1080};
  bool animation = true;
  std::vector<Paint> paints;
  std::deque<std::function<void()>> main_queue;
};

// A ready cue over five fake layers.
struct FakeCue {
  FakeCue(boost::asio::io_context& io, std::shared_ptr<base::ManualClock> clock, bool enabled = true,
          std::uint8_t style = kGlow, std::size_t count = kLayerCount) {
    // Each FakeLayer goes both into `layers` and to the cue as a window, so tests can read `shown`
    // and `hides` on the very objects the cue drives.
    std::vector<std::shared_ptr<shell::Window>> windows;
    for (std::size_t i = 0; i < count; ++i) {
      layers.push_back(std::make_shared<FakeLayer>(i));
      windows.push_back(layers.back());
    }
    // The ready counter starts at `count`, so the cue begins with every layer ready.
    auto ready = std::make_shared<std::atomic<std::uint8_t>>(static_cast<std::uint8_t>(count));
    cue = std::make_shared<EdgeCue>(std::move(windows), ready, enabled, style, system, io, std::move(clock));
  }

  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
  std::vector<std::shared_ptr<FakeLayer>> layers;
  SharedEdgeCue cue;
};

}  // namespace brm::edge_cue::testing
