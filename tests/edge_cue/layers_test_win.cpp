// The five layer windows on a real (Wine) desktop: shown at the computed rectangles during a cue, painted
// in their colours, hidden afterwards.
#include <windows.h>

#include <boost/asio/io_context.hpp>

#include "edge_cue/edge_cue.h"
#include "edge_cue/layer_os.h"
#include "shell/backend_fixture_win.h"
#include "support/async_test.h"

namespace brm::edge_cue {
namespace {

using namespace std::chrono_literals;

// The program's own layer work; the test thread is the main thread, so main-thread work runs at once.
class DesktopSystem final : public CueSystem {
 public:
  // The screen size comes from the live desktop metrics, not a fixed size, so the expected
  // rectangles follow whatever desktop the test runs on.
  std::pair<std::int32_t, std::int32_t> primary_screen() const override {
    return {::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  std::optional<Edges> work_area() const override { return system_work_area(); }
  bool client_area_animation() const override { return animation; }
  shell::Result<> paint(void* handle, const Rect& rect, const Colour& colour) override {
    return paint_edge_layer(handle, rect, colour);
  }
  void raise(void* handle) override { raise_edge_layer(handle); }
  shell::Result<> init_layer(void* handle, const Colour& colour) override { return init_edge_layer(handle, colour); }
  // The work runs inline and is reported as run, so once the io context is drained its paints have
  // already reached the windows.
  bool run_on_main(std::function<void()> work) override {
    work();
    return true;
  }

  // Tests switch this off to stand in for the system's client-area animation setting.
  bool animation = true;
};

class EdgeLayersTest : public shell::testing_support::BackendTest {
 protected:
  // Builds real windows in layer order, so handles[i] is layer i. Each window ignores the cursor
  // and is initialised with its colour before ready is raised. A cue is therefore ready only after
  // all kLayerCount layers exist. Returns null on a failed build, which callers catch with
  // ASSERT_TRUE.
  SharedEdgeCue make(std::uint8_t style) {
    std::vector<std::shared_ptr<shell::Window>> layers;
    auto ready = std::make_shared<std::atomic<std::uint8_t>>(0);
    for (std::size_t i = 0; i < kLayerCount; ++i) {
      auto built = backend->build_plain_window(layer_attributes(i));
      EXPECT_TRUE(built);
      if (!built) return nullptr;
      EXPECT_TRUE((*built)->set_ignore_cursor(true));
      auto handle = (*built)->native_handle();
      EXPECT_TRUE(system->init_layer(*handle, kLayerColours[i]));
      ++*ready;
      handles.push_back(static_cast<HWND>(*handle));
      layers.push_back(*built);
    }
    return std::make_shared<EdgeCue>(std::move(layers), ready, true, style, system, io, clock);
  }

  void settle() {
    test::drain(io);
    pump_messages();
  }

  // Uses the same cue_area computation the cue does, from live metrics, so expected rectangles
  // match the cue's own placement.
  Rect area() const {
    return cue_area(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN), system_work_area());
  }

  // Converts a Win32 RECT, given as left, top, right and bottom, into x, y, width and height.
  static Rect window_rect(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  }

  boost::asio::io_context io;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<DesktopSystem> system = std::make_shared<DesktopSystem>();
  std::vector<HWND> handles;
};

// Before any trigger, every layer is hidden, parked at 1 x 1 at the origin, and click-through.
TEST_F(EdgeLayersTest, LayersStartHiddenAsOnePixel) {
  auto cue = make(kGlow);
  ASSERT_TRUE(cue);
  ASSERT_TRUE(cue->ready());
  for (HWND layer : handles) {
    EXPECT_FALSE(::IsWindowVisible(layer));
    EXPECT_EQ(window_rect(layer), (Rect{0, 0, 1, 1}));
    EXPECT_NE(::GetWindowLongPtrW(layer, GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0);
  }
}

TEST_F(EdgeLayersTest, BurstShowsEveryLayerAtItsRectangle) {
  auto cue = make(kBurst);
  ASSERT_TRUE(cue);
  cue->trigger(2, 32768);
  settle();
  // Frame 0 was painted at the settle above; 30 ms more brings burst frame 1, which these checks
  // compare against.
  clock->advance(30ms);
  settle();
  const Frame frame = edge_cue_frame(kBurst, 1);
  for (std::size_t i = 0; i < kLayerCount; ++i) {
    SCOPED_TRACE(i);
    const auto expected = place_edge_segment(2, 32768, area(), frame[i]);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(::IsWindowVisible(handles[i]));
    EXPECT_EQ(window_rect(handles[i]), *expected);
    EXPECT_NE(::GetWindowLongPtrW(handles[i], GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  }
  // Burst has 6 frames: these five steps cover frames 2 to 5 and the hold on the last frame, after
  // which every layer is hidden.
  for (int f = 2; f <= 6; ++f) {
    clock->advance(30ms);
    settle();
  }
  for (HWND layer : handles) EXPECT_FALSE(::IsWindowVisible(layer));
}

TEST_F(EdgeLayersTest, SingleGlowPaintsTheLayerColourFor180Milliseconds) {
  system->animation = false;
  auto cue = make(kBurst);
  ASSERT_TRUE(cue);
  cue->trigger(0, 32768);
  settle();
  // Even with burst chosen, animation off places glow frame 0 on layer 0 alone.
  const auto expected = place_edge_segment(0, 32768, area(), edge_cue_frame(kGlow, 0)[0]);
  ASSERT_TRUE(expected);
  EXPECT_EQ(window_rect(handles[0]), *expected);
  EXPECT_TRUE(::IsWindowVisible(handles[0]));
  for (std::size_t i = 1; i < kLayerCount; ++i) EXPECT_FALSE(::IsWindowVisible(handles[i]));

  // What the screen shows in the middle of the rectangle.
  ::Sleep(200);
  pump_messages();
  HDC screen = ::GetDC(nullptr);
  const COLORREF pixel = ::GetPixel(screen, expected->x + expected->width / 2, expected->y + expected->height / 2);
  ::ReleaseDC(nullptr, screen);
  const Colour& colour = kLayerColours[0];
  EXPECT_EQ(pixel, RGB(colour.red, colour.green, colour.blue));

  // The 180 ms hold counts from the trigger on the manual clock, not from the real-time sleep
  // above.
  clock->advance(179ms);
  settle();
  EXPECT_TRUE(::IsWindowVisible(handles[0]));
  clock->advance(1ms);
  settle();
  EXPECT_FALSE(::IsWindowVisible(handles[0]));
}

}  // namespace
}  // namespace brm::edge_cue
