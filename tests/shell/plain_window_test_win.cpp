/*
 * Tests plain windows built by the backend. Their Win32 style bits follow WindowAttributes, and
 * ignoring the cursor toggles click-through. Requests made from other threads are queued to the
 * loop instead of running at once. Close requests reach the fixture's window callback, which may
 * block them, and destroying the backend destroys its windows without reporting events. Building a
 * window is refused off the main thread.
 */
#include <thread>

#include "edge_cue/edge_cue.h"
#include "shell/backend_fixture_win.h"

namespace brm::shell {
namespace {

// What an edge-cue layer asks for.
WindowAttributes layer_attributes() { return edge_cue::layer_attributes(0); }

class PlainWindowTest : public testing_support::BackendTest {
 protected:
  // Returns the built window, or null after recording the error, so callers can ASSERT on the
  // pointer.
  std::shared_ptr<Window> build(const WindowAttributes& attributes) {
    auto built = backend->build_plain_window(attributes);
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return built ? *built : nullptr;
  }

  // native_handle is empty once the window is gone. The test records that as a failure and gets
  // null back.
  static HWND handle_of(Window& window) {
    auto handle = window.native_handle();
    EXPECT_TRUE(handle);
    return handle ? static_cast<HWND>(*handle) : nullptr;
  }

  static LONG_PTR style(HWND window) { return ::GetWindowLongPtrW(window, GWL_STYLE); }
  static LONG_PTR ex_style(HWND window) { return ::GetWindowLongPtrW(window, GWL_EXSTYLE); }
};

TEST_F(PlainWindowTest, StylesFollowTheAttributes) {
  struct Case {
    const char* name;
    WindowAttributes attributes;
    LONG_PTR style_on, style_off, ex_on, ex_off;
    bool visible;
  };
  WindowAttributes decorated;
  decorated.label = "decorated";
  decorated.visible = false;
  // In each case every style_on and ex_on bit must be set and every style_off and ex_off bit must
  // be clear. Both windows start hidden, and the layer is not click-through until asked.
  const Case cases[] = {
      {"layer", layer_attributes(), WS_POPUP, WS_CAPTION | WS_THICKFRAME,
       WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TOPMOST, WS_EX_TRANSPARENT, false},
      {"decorated", decorated, WS_CAPTION | WS_THICKFRAME | WS_SYSMENU, WS_POPUP,
       0, WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TOPMOST, false},
  };
  for (const Case& c : cases) {
    auto window = build(c.attributes);
    ASSERT_TRUE(window) << c.name;
    EXPECT_EQ(window->label(), c.attributes.label);
    HWND handle = handle_of(*window);
    EXPECT_EQ(style(handle) & c.style_on, c.style_on) << c.name;
    EXPECT_EQ(style(handle) & c.style_off, 0) << c.name;
    EXPECT_EQ(ex_style(handle) & c.ex_on, c.ex_on) << c.name;
    EXPECT_EQ(ex_style(handle) & c.ex_off, 0) << c.name;
    EXPECT_EQ(::IsWindowVisible(handle) != FALSE, c.visible) << c.name;
  }
}

TEST_F(PlainWindowTest, IgnoringTheCursorMakesTheWindowClickThrough) {
  auto window = build(layer_attributes());
  HWND handle = handle_of(*window);
  // A layer already has WS_EX_LAYERED, so ignoring the cursor only adds WS_EX_TRANSPARENT.
  ASSERT_TRUE(window->set_ignore_cursor(true));
  EXPECT_EQ(ex_style(handle) & (WS_EX_TRANSPARENT | WS_EX_LAYERED), WS_EX_TRANSPARENT | WS_EX_LAYERED);
  // Turning it off again removes WS_EX_TRANSPARENT but keeps WS_EX_LAYERED.
  ASSERT_TRUE(window->set_ignore_cursor(false));
  EXPECT_EQ(ex_style(handle) & WS_EX_TRANSPARENT, 0);
  EXPECT_NE(ex_style(handle) & WS_EX_LAYERED, 0);  // a layer stays a layer

  WindowAttributes decorated;
  decorated.visible = false;
  auto normal = build(decorated);
  HWND normal_handle = handle_of(*normal);
  // Called from another thread, the change is posted to the loop. The call succeeds at once even
  // though nothing has changed yet.
  std::thread([&] { ASSERT_TRUE(normal->set_ignore_cursor(true)); }).join();
  EXPECT_EQ(ex_style(normal_handle) & WS_EX_TRANSPARENT, 0);  // not before the loop runs
  pump_messages();
  // A decorated window gains WS_EX_LAYERED as well as WS_EX_TRANSPARENT.
  EXPECT_EQ(ex_style(normal_handle) & (WS_EX_TRANSPARENT | WS_EX_LAYERED), WS_EX_TRANSPARENT | WS_EX_LAYERED);
  ASSERT_TRUE(normal->set_ignore_cursor(false));
  // Called on the main thread, the change applies at once. The window loses both bits, since it
  // was not a layer to begin with.
  EXPECT_EQ(ex_style(normal_handle) & (WS_EX_TRANSPARENT | WS_EX_LAYERED), 0);
}

TEST_F(PlainWindowTest, ShowHideAndCloseFromAnotherThreadRunOnTheLoop) {
  auto window = build(layer_attributes());
  HWND handle = handle_of(*window);
  std::thread([&] { ASSERT_TRUE(window->show()); }).join();
  // Still hidden until the posted show is dispatched.
  EXPECT_FALSE(::IsWindowVisible(handle));
  pump_messages();
  EXPECT_TRUE(::IsWindowVisible(handle));
  // Showing the layer does not make it the foreground window.
  EXPECT_NE(::GetForegroundWindow(), handle);

  std::thread([&] { ASSERT_TRUE(window->hide()); }).join();
  pump_messages();
  EXPECT_FALSE(::IsWindowVisible(handle));

  std::thread([&] { ASSERT_TRUE(window->close()); }).join();
  // close from another thread is deferred too, so the window still exists until messages are
  // pumped.
  EXPECT_TRUE(::IsWindow(handle));
  pump_messages();
  EXPECT_FALSE(::IsWindow(handle));
  // The Window object outlives its native window, with no handle left, and refuses show.
  EXPECT_FALSE(window->native_handle());
  EXPECT_FALSE(window->show());
  // Only Destroyed is reported; close produces no CloseRequested event. The label comes from
  // layer_attributes(0).
  EXPECT_EQ(window_events, (std::vector<std::pair<std::string, WindowEventKind>>{
                               {"edge-cue-0", WindowEventKind::Destroyed}}));
}

TEST_F(PlainWindowTest, RequestsAfterTheLoopEndedFail) {
  auto window = build(layer_attributes());
  // quit before run makes the loop end at once. After that, every window request fails.
  backend->quit(0);
  backend->run_event_loop();
  EXPECT_FALSE(window->show());
  EXPECT_FALSE(window->set_ignore_cursor(true));
}

TEST_F(PlainWindowTest, CloseRequestsReachTheListenerWhichMayPreventThem) {
  auto window = build(layer_attributes());
  HWND handle = handle_of(*window);
  // While this flag is true, the fixture's window callback calls prevent_close on each
  // CloseRequested.
  prevent_close = true;
  ::SendMessageW(handle, WM_CLOSE, 0, 0);
  // The first WM_CLOSE was blocked, so the window survives.
  EXPECT_TRUE(::IsWindow(handle));
  EXPECT_TRUE(window->native_handle());

  prevent_close = false;
  ::SendMessageW(handle, WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindow(handle));
  // Both close requests are reported, and only the second is followed by Destroyed.
  EXPECT_EQ(window_events, (std::vector<std::pair<std::string, WindowEventKind>>{
                               {"edge-cue-0", WindowEventKind::CloseRequested},
                               {"edge-cue-0", WindowEventKind::CloseRequested},
                               {"edge-cue-0", WindowEventKind::Destroyed}}));
}

TEST_F(PlainWindowTest, EndingTheBackendDestroysItsWindowsQuietly) {
  auto window = build(layer_attributes());
  HWND handle = handle_of(*window);
  // Destroying the backend destroys the window without firing any window event.
  backend.reset();
  EXPECT_FALSE(::IsWindow(handle));
  EXPECT_FALSE(window->native_handle());
  EXPECT_TRUE(window_events.empty());
}

TEST_F(PlainWindowTest, IsRefusedOffTheMainThread) {
  // Off the main thread, build_plain_window returns an error rather than posting the work to the
  // loop.
  std::thread([&] { EXPECT_FALSE(backend->build_plain_window(layer_attributes())); }).join();
}

}  // namespace
}  // namespace brm::shell
