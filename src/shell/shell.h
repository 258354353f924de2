// The window shell: the main-thread event loop, the state registry, the page's
// command channel, the tray, plain windows, the data folder and exit.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/embedded_assets.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace brm::shell {

using Error = std::string;
template <class T = void>
using Result = std::expected<T, Error>;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Facts about the product that travel with the application context.
struct AppInfo {
  std::string product_name;  // "Brindlemarch"
  std::string version;       // "1.0.7"
  std::string identifier;    // names the data folder
};

// A window described by its attributes. The main window carries a page
// (`page` set); plain windows (edge-cue layers) carry none.
struct WindowAttributes {
  std::string label;
  std::string title;
  std::string page;  // e.g. "index.html"; empty for a plain window
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focused = true, focusable = true, decorations = true, shadow = true;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool fullscreen = false, maximized = false, transparent = false, center = false;
  std::optional<Rgba> background;
};

enum class WindowEventKind { CloseRequested, Destroyed };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for CloseRequested: the window then stays.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

// A window of the shell. Show, hide, focus and close are requests to the
// event loop; they may be called from any thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // The native handle (an HWND on Windows).
  virtual Result<void*> native_handle() = 0;
  // Lets mouse input pass through the window (click-through).
  virtual Result<> set_ignore_cursor(bool ignore) = 0;
  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  virtual Result<> set_focus() = 0;
  virtual Result<> close() = 0;
};

// An icon the shell can show: the program's own icon, by resource id.
struct Icon {
  int resource_id = 1;
};

struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool separator = false;

  static MenuItem item(std::string id, std::string text) { return {std::move(id), std::move(text), false}; }
  static MenuItem divider() { return {{}, {}, true}; }
};
using Menu = std::vector<MenuItem>;

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
struct TrayIconEvent {
  TrayIconEventKind kind;
  MouseButton button = MouseButton::Left;
};

class App;

struct TraySpec {
  std::string id;
  Icon icon;
  std::string tooltip;
  bool menu_on_left_click = false;
  Menu menu;
  std::function<void(App&, const std::string& item_id)> on_menu_event;
  std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // Replaces the whole menu.
  virtual Result<> set_menu(Menu menu) = 0;
};

// Answers one command of the page, once: resolve with a JSON value or reject
// with an error text. Safe to call from any thread; later calls are ignored.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string body_json)>;
  Responder() = default;
  explicit Responder(Sink sink);
  // Keys keep the order they were inserted in (the page relies on fixed orders).
  void resolve(const nlohmann::ordered_json& value) const;
  void reject(std::string_view error_text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  std::shared_ptr<const nlohmann::json> args;  // always an object
  Responder respond;
};

class AppCore;

// The application handle: cheap to copy, valid from any thread while the
// application runs.
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core);

  const AppInfo& info() const;

  // State registry: one object per type, registered once, never removed.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }

  // The user's roaming application-data folder (FOLDERID_RoamingAppData; in
  // the host build $XDG_DATA_HOME or ~/.local/share).
  Result<std::filesystem::path> roaming_app_data_dir() const;
  // The roaming folder joined with the application identifier.
  Result<std::filesystem::path> app_data_dir() const;

  std::optional<Icon> default_window_icon() const;

  std::shared_ptr<Window> window(std::string_view label) const;
  Result<std::shared_ptr<Window>> build_window(const WindowAttributes& attributes) const;

  Result<std::shared_ptr<TrayIcon>> add_tray_icon(TraySpec spec) const;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) const;

  // Sends an event without payload to every listener of the page.
  Result<> emit(std::string_view event) const;
  // Shows the main window's page and hands it `event`: a connected page is
  // brought to the front and gets the event on its stream; with no page
  // connected a new window opens with the event in its address, so the page
  // starts where the event leads. (A browser window cannot be told anything
  // before its page connects.)
  Result<> show_page_with_event(std::string_view event) const;

  // Hands work to the main thread's event loop.
  Result<> run_on_main_thread(std::function<void()> work) const;
  bool on_main_thread() const;

  // The asynchronous runtime: one thread runs every task; a pool runs blocking work.
  boost::asio::io_context& io() const;
  boost::asio::thread_pool& blocking_pool() const;

  // Ends the event loop; run() then returns `code`. When the loop cannot take
  // the request, the process ends at once with `code`.
  void exit(int code) const;

  AppCore& core() const { return *core_; }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(std::type_index type) const;

  std::shared_ptr<AppCore> core_;
};

using SetupHook = std::function<Result<>(App&)>;
// Returns whether the command name was handled; an unhandled request is refused by the shell.
using InvokeHandler = std::function<bool(App&, Invocation&)>;
using WindowEventListener = std::function<void(App&, Window&, WindowEvent&)>;

// What the application is built from, made before the event loop starts.
struct Context {
  AppInfo info;
  WindowAttributes main_window;
  std::string content_security_policy;
  std::span<const EmbeddedAsset> assets;
};

struct Builder {
  SetupHook setup;
  InvokeHandler invoke;
  WindowEventListener on_window_event;
};

// Runs the application on the calling (main) thread: creates the main window,
// calls the setup hook once, then serves the page and handles events until
// exit. Returns the exit code, or an error when the application cannot run
// (the setup hook's error among them).
Result<int> run(Builder builder, Context context);

}  // namespace brm::shell
