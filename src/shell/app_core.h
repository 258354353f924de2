// The portable heart of the window shell: state registry, task runtime,
// windows, trays, the page channel and the start-up sequence of run().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>

#include "shell/backend.h"
#include "shell/shell.h"

namespace brm::shell {

class Channel;
class PageWindow;

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(std::unique_ptr<Backend> backend, Builder builder, Context context);
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // The whole life of the application on the calling (main) thread: see run().
  Result<int> run();

  App app();
  const AppInfo& info() const { return context_.info; }
  Backend& backend() const { return *backend_; }

  bool manage(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state(std::type_index type) const;

  std::shared_ptr<Window> window(std::string_view label) const;
  Result<std::shared_ptr<Window>> build_window(const WindowAttributes& attributes);
  Result<std::shared_ptr<TrayIcon>> add_tray_icon(TraySpec spec);
  std::shared_ptr<TrayIcon> tray(std::string_view id) const;

  Result<> emit(std::string_view event);

  // Valid from start-up until run() returns.
  boost::asio::io_context& io() const;
  boost::asio::thread_pool& blocking_pool() const;

  // The page window is one browser window (main thread): a connected page
  // (its event stream open) is brought to the front, and only with none
  // connected is a new window opened. A non-empty `event` goes to that page,
  // on its stream or in the new window's address. Before the channel runs
  // there is nothing to open yet: the page opens once it does, if still wanted.
  Result<> show_page(std::string_view event = {});
  // Brings a connected page to the front; opens nothing (main thread).
  Result<> raise_page();
  // The main window's show_with_event (any thread).
  Result<> show_page_window(std::string event);
  // Routes a window event to the application's listener (main thread); a
  // Destroyed window leaves the windows map.
  void window_event(Window& window, WindowEvent& event);

  // For tests: the page's address with its secret (empty while nothing
  // listens), and the callbacks the backend reports through.
  std::string page_url() const;
  const BackendEvents& backend_events() const { return events_; }

 private:
  struct TrayEntry {
    std::shared_ptr<TrayIcon> icon;
    std::function<void(App&, const std::string&)> on_menu_event;
    std::function<void(App&, const TrayIconEvent&)> on_icon_event;
  };

  void start_runtime();
  void stop_runtime();
  // The first work of the event loop: the setup hook, then the channel.
  void start_up();
  Result<> start_channel();
  void dispatch_command(Invocation invocation);
  void handle_command(Invocation& invocation);
  void tray_menu(const std::string& tray_id, const std::string& item_id);
  void tray_icon(const std::string& tray_id, const TrayIconEvent& event);

  // Declared first so it is destroyed last: windows and trays are its objects.
  std::unique_ptr<Backend> backend_;
  const Builder builder_;
  const Context context_;
  BackendEvents events_;

  // The io context and the pool, each able to destroy the work still queued on it before it goes.
  template <class Context>
  class Ending;
  std::unique_ptr<Ending<boost::asio::io_context>> io_;
  std::unique_ptr<Ending<boost::asio::thread_pool>> pool_;
  struct WorkGuard;
  std::unique_ptr<WorkGuard> work_guard_;
  std::thread io_thread_;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::shared_ptr<PageWindow> page_window_;

  mutable std::mutex trays_mutex_;
  std::map<std::string, TrayEntry, std::less<>> trays_;

  mutable std::mutex channel_mutex_;
  std::shared_ptr<Channel> channel_;

  // Main thread only.
  std::optional<Error> start_error_;
};

}  // namespace brm::shell
