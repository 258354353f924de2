// The platform half of the window shell: the main-thread event loop, windows,
// the tray, the data folder and opening the page. One implementation per
// platform (backend_win.cpp, backend_posix.cpp); AppCore drives it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace brm::shell {

// What the backend reports back to the portable core. Every callback runs on
// the main thread.
struct BackendEvents {
  // A tray icon's menu item was picked, or the icon was clicked.
  std::function<void(const std::string& tray_id, const std::string& item_id)> tray_menu;
  std::function<void(const std::string& tray_id, const TrayIconEvent& event)> tray_icon;
  // A window was asked to close (title bar, Alt+F4, taskbar); the listener may prevent it.
  std::function<void(Window& window, WindowEvent& event)> window_event;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once on the main thread before anything else.
  virtual Result<> start(BackendEvents events) = 0;
  // Queues work for the main thread, first in first out, from any thread;
  // fails once the loop has ended. Work posted between start() and
  // run_event_loop() is kept: the core posts its start-up work (the setup
  // hook) that way, so it is the first thing the loop runs.
  virtual Result<> post(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs the event loop on the calling thread until quit(); returns the code.
  // Work still queued when it ends is destroyed without running: it may hold
  // the last handles to the application.
  virtual int run_event_loop() = 0;
  // Ends the event loop from any thread, also before it runs or from inside
  // posted work; the first code counts. Fails only when the request could not
  // be queued for a loop that still runs.
  virtual Result<> quit(int code) = 0;
  // Ends the process at once with `code`, for when the loop cannot be asked to.
  [[noreturn]] virtual void end_process(int code) = 0;

  virtual Result<std::filesystem::path> roaming_app_data_dir() const = 0;
  virtual std::optional<Icon> default_window_icon() const = 0;

  // A plain window without a page (main thread only).
  virtual Result<std::shared_ptr<Window>> build_plain_window(const WindowAttributes& attributes) = 0;
  // The tray icon (main thread only); the backend keeps it until the process ends.
  virtual Result<std::shared_ptr<TrayIcon>> add_tray_icon(const TraySpec& spec) = 0;

  // Opens the page window at `url` (Edge in app mode or the default browser
  // on Windows; the BROWSER command in the host build). The URL carries the
  // channel's secret: it is never logged.
  virtual Result<> open_page(const std::string& url, const WindowAttributes& attributes) = 0;
  // Brings the browser window that shows the page to the front (on Windows:
  // the top-level window whose title is the page's); fails when there is none.
  virtual Result<> raise_page(const WindowAttributes& attributes) = 0;
};

std::unique_ptr<Backend> make_backend();

}  // namespace brm::shell
