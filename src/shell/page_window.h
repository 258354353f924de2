// The main window: the page, shown in a browser window that the program can
// open and bring to the front but not hide or close. It remembers what the
// application asked for.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "shell/shell.h"

namespace brm::shell {

class AppCore;

class PageWindow : public Window, public std::enable_shared_from_this<PageWindow> {
 public:
  PageWindow(std::weak_ptr<AppCore> core, WindowAttributes attributes);

  const std::string& label() const override { return attributes_.label; }
  const WindowAttributes& attributes() const { return attributes_; }
  Result<void*> native_handle() override;
  Result<> set_ignore_cursor(bool ignore) override;
  // Brings the connected page's window to the front, or opens the page in a
  // new window when none is connected.
  Result<> show() override;
  // show(), handing the page `event` (App::show_page_with_event).
  Result<> show_with_event(std::string event);
  // The browser window stays: the program cannot hide it.
  Result<> hide() override;
  // Brings the connected page's window to the front; opens nothing.
  Result<> set_focus() override;
  // A close request for the listener; when nobody prevents it the window is gone for good.
  Result<> close() override;

  bool hidden() const { return hidden_; }
  bool closed() const { return closed_; }
  // Main thread: the listener let a close request through.
  void mark_closed() {
    closed_ = true;
    hidden_ = true;
  }

 private:
  Result<> on_main_thread(std::function<Result<>(AppCore&)> work);

  std::weak_ptr<AppCore> core_;
  const WindowAttributes attributes_;
  std::atomic<bool> hidden_;
  std::atomic<bool> closed_{false};
};

}  // namespace brm::shell
