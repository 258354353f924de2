/*
 * Implements the main window for a page that lives in a browser window. Requests that need the
 * application core go through on_main_thread, which runs them at once on the main thread or posts
 * them; a posted request reports only whether it could be queued. hide only records a flag. close
 * sends CloseRequested and, unless the listener prevents it, Destroyed.
 */
#include "shell/page_window.h"

#include "shell/app_core.h"

namespace brm::shell {

PageWindow::PageWindow(std::weak_ptr<AppCore> core, WindowAttributes attributes)
    : core_(std::move(core)), attributes_(std::move(attributes)), hidden_(!attributes_.visible) {}

Result<void*> PageWindow::native_handle() {
  return std::unexpected("The page window is a browser window; it has no native handle here");
}

Result<> PageWindow::set_ignore_cursor(bool) {
  return std::unexpected("The page window cannot pass the mouse through");
}

// The core is held weakly. Once it is gone, requests fail here, and posted work that outlives it
// is skipped.
Result<> PageWindow::on_main_thread(std::function<Result<>(AppCore&)> work) {
  auto core = core_.lock();
  if (!core) return std::unexpected("The application has ended");
  if (core->backend().on_main_thread()) return work(*core);
  std::weak_ptr<AppCore> weak = core_;
  // Errors of a posted request have nobody to go to; the caller learns only whether it was queued.
  return core->backend().post([weak, work = std::move(work)] {
    if (auto c = weak.lock()) (void)work(*c);
  });
}

Result<> PageWindow::show() { return show_with_event({}); }

Result<> PageWindow::show_with_event(std::string event) {
  if (closed_) return std::unexpected("The main window was closed");
  hidden_ = false;
  return on_main_thread([self = shared_from_this(), event = std::move(event)](AppCore& core) -> Result<> {
    // Checked again when the work runs, since a close may have been carried out between queuing
    // and running.
    if (self->closed_) return std::unexpected("The main window was closed");
    return core.show_page(event);
  });
}

Result<> PageWindow::hide() {
  if (closed_) return std::unexpected("The main window was closed");
  hidden_ = true;
  return {};
}

Result<> PageWindow::set_focus() {
  if (closed_) return std::unexpected("The main window was closed");
  return on_main_thread([self = shared_from_this()](AppCore& core) -> Result<> {
    if (self->closed_) return std::unexpected("The main window was closed");
    return core.raise_page();
  });
}

Result<> PageWindow::close() {
  // A second close succeeds without asking the listener again.
  if (closed_) return {};
  return on_main_thread([self = shared_from_this()](AppCore& core) -> Result<> {
    if (self->closed_) return {};
    WindowEvent event(WindowEventKind::CloseRequested);
    core.window_event(*self, event);
    if (event.close_prevented()) return {};
    self->mark_closed();
    WindowEvent destroyed(WindowEventKind::Destroyed);
    core.window_event(*self, destroyed);
    return {};
  });
}

}  // namespace brm::shell
