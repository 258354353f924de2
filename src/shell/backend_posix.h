// The host build's window shell: a plain work queue as the event loop, and
// in-memory stand-ins for windows and the tray that record what was asked of
// them, so tests can inspect them. With no tray to click, SIGTERM and SIGINT
// stand for the tray's exit item.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/types.h>

#include "shell/backend.h"

namespace brm::shell {

// The queue and the callbacks, shared by the backend and its windows.
struct HostLoop;

class HostWindow : public Window, public std::enable_shared_from_this<HostWindow> {
 public:
  enum class State { Hidden, Shown, Closed };

  HostWindow(std::shared_ptr<HostLoop> loop, WindowAttributes attributes);

  const std::string& label() const override { return attributes_.label; }
  Result<void*> native_handle() override;
  Result<> set_ignore_cursor(bool ignore) override;
  Result<> show() override;
  Result<> hide() override;
  Result<> set_focus() override;
  Result<> close() override;

  const WindowAttributes& attributes() const { return attributes_; }
  State state() const;
  bool focused() const;
  bool ignores_cursor() const;

 private:
  Result<> request(std::function<void(HostWindow&)> change);

  std::shared_ptr<HostLoop> loop_;
  const WindowAttributes attributes_;
  mutable std::mutex mutex_;
  State state_;
  bool focused_ = false;
  bool ignore_cursor_ = false;
};

class HostTrayIcon : public TrayIcon {
 public:
  HostTrayIcon(std::string id, Icon icon, std::string tooltip, bool menu_on_left_click, Menu menu);

  const std::string& id() const override { return id_; }
  Result<> set_menu(Menu menu) override;

  Menu menu() const;
  const std::string& tooltip() const { return tooltip_; }
  Icon icon() const { return icon_; }
  bool menu_on_left_click() const { return menu_on_left_click_; }

 private:
  const std::string id_;
  const Icon icon_;
  const std::string tooltip_;
  const bool menu_on_left_click_;
  mutable std::mutex mutex_;
  Menu menu_;
};

class HostBackend : public Backend {
 public:
  HostBackend();
  ~HostBackend() override;

  Result<> start(BackendEvents events) override;
  Result<> post(std::function<void()> work) override;
  bool on_main_thread() const override;
  int run_event_loop() override;
  Result<> quit(int code) override;
  [[noreturn]] void end_process(int code) override;

  Result<std::filesystem::path> roaming_app_data_dir() const override;
  std::optional<Icon> default_window_icon() const override;

  Result<std::shared_ptr<Window>> build_plain_window(const WindowAttributes& attributes) override;
  Result<std::shared_ptr<TrayIcon>> add_tray_icon(const TraySpec& spec) override;
  Result<> open_page(const std::string& url, const WindowAttributes& attributes) override;
  // There is no browser window to find here: it only counts the requests.
  Result<> raise_page(const WindowAttributes& attributes) override;

  // Work waiting for the main thread.
  std::size_t queued() const;
  // How often the page was opened, and how often raised.
  std::size_t pages_opened() const;
  std::size_t pages_raised() const;

 private:
  struct SignalWatch;

  void reap_browsers();
  // The first end signal (main thread): the tray's exit item, or the end of the loop without one.
  void exit_on_signal();

  std::shared_ptr<HostLoop> loop_;
  std::vector<pid_t> browsers_;                       // main thread only
  std::vector<std::weak_ptr<HostTrayIcon>> trays_;  // main thread only
  std::unique_ptr<SignalWatch> signals_;
};

}  // namespace brm::shell
