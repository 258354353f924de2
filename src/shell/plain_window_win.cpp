/*
 * Wraps one Win32 window for a set of window attributes. plain_window_styles turns the attributes
 * into styles, and create builds the window with this object as its creation data, so
 * window_procedure can route messages to handle through window_owner. Changes requested from any
 * thread go through request, which runs them on the main loop's thread. handle_ is cleared when
 * the window goes, so later calls fail with the closed error. Close requests and destruction are
 * reported to the events listener, when one is set, unless the window was destroyed quietly.
 */
#include "shell/plain_window_win.h"

namespace brm::shell::win {

WindowStyles plain_window_styles(const WindowAttributes& attributes) {
  WindowStyles styles;
  if (attributes.decorations) {
    styles.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (attributes.resizable) styles.style |= WS_THICKFRAME;
    if (attributes.minimizable) styles.style |= WS_MINIMIZEBOX;
    // Maximising is offered only for a window that is also resizable.
    if (attributes.maximizable && attributes.resizable) styles.style |= WS_MAXIMIZEBOX;
  } else {
    styles.style = WS_POPUP;
    // A borderless window is a layer: its picture comes from UpdateLayeredWindow,
    // so nothing (not even an erased background) flashes before the first paint.
    styles.ex_style |= WS_EX_LAYERED;
  }
  // Transparency also needs a layered window; the flag may already be set for a borderless window,
  // and OR-ing it again changes nothing.
  if (attributes.transparent) styles.ex_style |= WS_EX_LAYERED;
  if (attributes.skip_taskbar) styles.ex_style |= WS_EX_TOOLWINDOW;
  if (!attributes.focusable) styles.ex_style |= WS_EX_NOACTIVATE;
  if (attributes.always_on_top) styles.ex_style |= WS_EX_TOPMOST;
  return styles;
}

// layered_ records whether the window starts out layered, so that set_ignore_cursor(false) removes
// WS_EX_LAYERED only from a window that was not created layered.
PlainWindow::PlainWindow(const WindowAttributes& attributes, std::weak_ptr<MainLoop> loop,
                         std::shared_ptr<const BackendEvents> events, DestroyedHook on_destroyed)
    : label_(attributes.label),
      focusable_(attributes.focusable),
      layered_((plain_window_styles(attributes).ex_style & WS_EX_LAYERED) != 0),
      loop_(std::move(loop)),
      events_(std::move(events)),
      on_destroyed_(std::move(on_destroyed)) {}

PlainWindow::~PlainWindow() { destroy_quietly(); }

Result<std::shared_ptr<PlainWindow>> PlainWindow::create(const WindowAttributes& attributes,
                                                         std::weak_ptr<MainLoop> loop,
                                                         std::shared_ptr<const BackendEvents> events,
                                                         DestroyedHook on_destroyed) {
  auto title = to_wide(attributes.title);
  if (!title) return std::unexpected("Invalid window title: " + title.error());
  if (auto registered = register_window_class(kPlainWindowClass, &PlainWindow::window_procedure); !registered) {
    return std::unexpected(registered.error());
  }
  std::shared_ptr<PlainWindow> self(
      new PlainWindow(attributes, std::move(loop), std::move(events), std::move(on_destroyed)));
  // The brush exists before CreateWindowExW, so even the first background erase uses the chosen
  // colour. Only red, green and blue are used; the alpha is not.
  if (attributes.background) {
    const Rgba& colour = *attributes.background;
    self->background_.reset(::CreateSolidBrush(RGB(colour.r, colour.g, colour.b)));
  }

  const WindowStyles styles = plain_window_styles(attributes);
  // AdjustWindowRectEx grows this rectangle from the requested client size to the outer size for
  // these styles, so width and height describe the client area.
  RECT frame{0, 0, to_pixels(attributes.width), to_pixels(attributes.height)};
  ::AdjustWindowRectEx(&frame, styles.style, FALSE, styles.ex_style);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  int x = 0, y = 0;
  if (attributes.center) {
    RECT work{};
    if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
      // Centres the window in the work area. For example, a work area 1920 pixels wide starting at
      // left 0 and a window 800 pixels wide give x = 560. If the work area cannot be read, the
      // window stays at 0, 0.
      x = work.left + (work.right - work.left - width) / 2;
      y = work.top + (work.bottom - work.top - height) / 2;
    }
  }
  HWND window = ::CreateWindowExW(styles.ex_style, kPlainWindowClass, title->c_str(), styles.style, x, y, width,
                                  height, nullptr, nullptr, ::GetModuleHandleW(nullptr), self.get());
  if (!window) return std::unexpected(system_error("Cannot create the window \"" + attributes.label + "\""));
  self->window_.reset(window);
  self->handle_ = window;
  if (attributes.visible) {
    const bool activate = attributes.focused && attributes.focusable;
    ::ShowWindow(window, activate ? SW_SHOW : SW_SHOWNOACTIVATE);
  }
  return self;
}

Error PlainWindow::closed_error() const { return "the window \"" + label_ + "\" is closed"; }

Result<void*> PlainWindow::native_handle() {
  HWND window = handle_;
  if (!window) return std::unexpected(closed_error());
  return static_cast<void*>(window);
}

Result<> PlainWindow::request(std::function<void(HWND)> action) {
  if (!handle_) return std::unexpected(closed_error());
  auto loop = loop_.lock();
  if (!loop) return std::unexpected(Error{"the event loop has ended"});
  // The work keeps this object alive until it runs. It checks handle_ again because the window may
  // have been destroyed after the check above.
  return loop->run_or_post([self = shared_from_this(), action = std::move(action)] {
    if (HWND window = self->handle_) action(window);
  });
}

Result<> PlainWindow::set_ignore_cursor(bool ignore) {
  const bool layered = layered_;
  return request([ignore, layered](HWND window) {
    auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
    if (ignore) {
      // Mouse input passes through only a window that is both layered and transparent.
      ex_style |= WS_EX_LAYERED | WS_EX_TRANSPARENT;
    } else {
      ex_style &= ~static_cast<DWORD>(WS_EX_TRANSPARENT);
      // Only the layering that set_ignore_cursor(true) added is removed; a window created layered
      // stays layered.
      if (!layered) ex_style &= ~static_cast<DWORD>(WS_EX_LAYERED);
    }
    ::SetWindowLongPtrW(window, GWL_EXSTYLE, static_cast<LONG_PTR>(ex_style));
  });
}

Result<> PlainWindow::show() {
  // Showing never activates the window; set_focus does that.
  return request([](HWND window) { ::ShowWindow(window, SW_SHOWNOACTIVATE); });
}

Result<> PlainWindow::hide() {
  return request([](HWND window) { ::ShowWindow(window, SW_HIDE); });
}

Result<> PlainWindow::set_focus() {
  // A window that must never be activated keeps that promise here too.
  if (!focusable_) return handle_ ? Result<>{} : std::unexpected(closed_error());
  return request([](HWND window) { ::SetForegroundWindow(window); });
}

Result<> PlainWindow::close() {
  // DestroyWindow does not send WM_CLOSE, so the listener gets no CloseRequested and cannot
  // prevent this close. It still gets Destroyed.
  return request([](HWND window) { ::DestroyWindow(window); });
}

void PlainWindow::destroy_quietly() {
  if (!window_) return;
  // With quiet_ set, report and the destroyed hook stay silent for the rest of this window's life.
  quiet_ = true;
  // Off the main thread DestroyWindow fails; the procedure must then no longer reach this object.
  ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  handle_ = nullptr;
  window_.reset();
}

void PlainWindow::report(WindowEventKind kind, bool* prevented) {
  if (quiet_ || !events_ || !events_->window_event) return;
  WindowEvent event(kind);
  guarded([&] { events_->window_event(*this, event); });
  if (prevented) *prevented = event.close_prevented();
}

LRESULT CALLBACK PlainWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  PlainWindow* self = window_owner<PlainWindow>(window, message, lparam);
  if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(window, message, wparam, lparam);
}

LRESULT PlainWindow::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_MOUSEACTIVATE:
      // Clicking a window that is not focusable does not activate it.
      if (!focusable_) return MA_NOACTIVATE;
      break;
    case WM_ERASEBKGND:
      if (background_) {
        RECT client{};
        ::GetClientRect(window, &client);
        ::FillRect(reinterpret_cast<HDC>(wparam), &client, background_.get());
        // A non-zero return tells the system the background is erased. Without a brush, the
        // default handling runs.
        return 1;
      }
      break;
    case WM_CLOSE: {
      bool prevented = false;
      report(WindowEventKind::CloseRequested, &prevented);
      // When the listener prevents the close, returning without DestroyWindow leaves the window
      // open.
      if (!prevented) ::DestroyWindow(window);
      return 0;
    }
    case WM_DESTROY:
      report(WindowEventKind::Destroyed, nullptr);
      return 0;
    case WM_NCDESTROY: {
      // The owner may drop its last reference in the hook; keep this object alive until we return.
      auto keep = weak_from_this().lock();
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      // From here on the object forgets the window: requests fail as closed. The wrapper releases
      // the handle instead of destroying it, because the window is already being destroyed.
      handle_ = nullptr;
      (void)window_.release();
      if (on_destroyed_ && !quiet_) guarded([&] { on_destroyed_(*this); });
      return ::DefWindowProcW(window, message, wparam, lparam);
    }
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace brm::shell::win
