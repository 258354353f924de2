/*
 * Puts one notification-area icon on screen, with a hidden window and a popup menu. create checks
 * the tooltip and menu, then makes the window, installs the menu and adds the icon. The window
 * procedure sends shell callbacks to on_callback, menu choices to on_command, and TaskbarCreated
 * to a fresh add_icon. set_menu may run on any thread: it builds the menu there and hands only the
 * swap to the main loop. tracking_ marks the modal menu loop, and install_menu uses it to keep a
 * replaced menu alive until that loop returns.
 */
#include "shell/tray_win.h"

#include <shellapi.h>
#include <windowsx.h>

namespace brm::shell::win {
namespace {

// Explorer broadcasts this when the taskbar is (re)created; every icon must be added again.
UINT taskbar_created_message() {
  // A function-local static, so the id is registered once per process and the same value is
  // returned after that.
  static const UINT message = ::RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  return data;
}

void copy_tooltip(const std::wstring& tooltip, NOTIFYICONDATAW& data) {
  // For a 200-unit tooltip with a 128-unit szTip, length is 127, or 126 when unit 126 starts a
  // pair; the terminator always fits.
  constexpr std::size_t capacity = std::size(decltype(data.szTip){});
  std::size_t length = std::min(tooltip.size(), capacity - 1);
  // Never cut a surrogate pair in half.
  if (length < tooltip.size() && length > 0 && IS_HIGH_SURROGATE(tooltip[length - 1])) --length;
  tooltip.copy(data.szTip, length);
  data.szTip[length] = L'\0';
}

}  // namespace

NativeTrayIcon::NativeTrayIcon(const TraySpec& spec, std::weak_ptr<MainLoop> loop,
                               std::shared_ptr<const BackendEvents> events)
    : id_(spec.id),
      menu_on_left_click_(spec.menu_on_left_click),
      loop_(std::move(loop)),
      events_(std::move(events)) {}

// remove() does nothing once the window is gone, so an explicit remove followed by destruction is
// harmless.
NativeTrayIcon::~NativeTrayIcon() { remove(); }

Result<std::shared_ptr<NativeTrayIcon>> NativeTrayIcon::create(const TraySpec& spec, std::weak_ptr<MainLoop> loop,
                                                               std::shared_ptr<const BackendEvents> events) {
  // Tooltip and menu are checked before any window exists, so a bad spec leaves nothing behind.
  auto tooltip = to_wide(spec.tooltip);
  if (!tooltip) return std::unexpected("Invalid tray tooltip: " + tooltip.error());
  auto menu = build_menu(spec.menu);
  if (!menu) return std::unexpected(menu.error());
  // A class that is already registered counts as success, so a second icon reuses the class.
  if (auto registered = register_window_class(kTrayWindowClass, &NativeTrayIcon::window_procedure); !registered) {
    return std::unexpected(registered.error());
  }
  (void)taskbar_created_message();

  // The constructor is private, which rules out make_shared. The TaskbarCreated id is already
  // registered, so handle() compares against a ready value.
  std::shared_ptr<NativeTrayIcon> self(new NativeTrayIcon(spec, std::move(loop), std::move(events)));
  self->tooltip_ = std::move(*tooltip);
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  // Loaded at the system's small-icon size.
  self->icon_.reset(static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(spec.icon.resource_id), IMAGE_ICON,
                                                    ::GetSystemMetrics(SM_CXSMICON),
                                                    ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)));
  if (!self->icon_) return std::unexpected(system_error("Cannot load the tray icon"));
  // A hidden top-level window rather than a message-only one: only a top-level
  // window hears TaskbarCreated and can own a popup menu in the foreground.
  HWND window = ::CreateWindowExW(0, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module,
                                  self.get());
  if (!window) return std::unexpected(system_error("Cannot create the tray icon's window"));
  // From here the icon owns the window, so a later failure destroys it through the destructor's
  // remove().
  self->window_.reset(window);
  // tracking_ is still false, so nothing is retired; the menu is in place before the icon can be
  // clicked.
  self->install_menu(std::move(*menu));
  if (auto added = self->add_icon(); !added) return std::unexpected(added.error());
  return self;
}

Result<NativeTrayIcon::BuiltMenu> NativeTrayIcon::build_menu(const Menu& menu) {
  // Command ids travel in the low word of wParam, so kFirstMenuCommand + index must fit in 16
  // bits: at most 64535 items.
  if (menu.size() > 0xFFFF - kFirstMenuCommand) return std::unexpected(Error{"the tray menu has too many items"});
  BuiltMenu built;
  built.handle.reset(::CreatePopupMenu());
  if (!built.handle) return std::unexpected(system_error("Cannot create the tray menu"));
  for (std::size_t index = 0; index < menu.size(); ++index) {
    const MenuItem& item = menu[index];
    BOOL appended = FALSE;
    if (item.separator) {
      appended = ::AppendMenuW(built.handle.get(), MF_SEPARATOR, 0, nullptr);
      // Separators take an index too, so the position in item_ids matches the command id.
      built.item_ids.emplace_back(std::nullopt);
    } else {
      auto text = to_wide(item.text);
      if (!text) return std::unexpected("Invalid tray menu text: " + text.error());
      // For example, the third entry (index 2) gets command 1002.
      appended = ::AppendMenuW(built.handle.get(), MF_STRING, kFirstMenuCommand + index, text->c_str());
      built.item_ids.emplace_back(item.id);
    }
    // On failure the half-built menu is freed with built.handle.
    if (!appended) return std::unexpected(system_error("Cannot build the tray menu"));
  }
  return built;
}

Result<> NativeTrayIcon::set_menu(Menu menu) {
  auto built = build_menu(menu);
  if (!built) return std::unexpected(built.error());
  auto loop = loop_.lock();
  // The menu was already built here, off the main thread; only the swap below needs the loop.
  if (!loop) return std::unexpected(Error{"the event loop has ended"});
  // std::function needs a copyable closure; the menu handle is move-only.
  auto shared = std::make_shared<BuiltMenu>(std::move(*built));
  // The closure holds a shared_ptr to the icon, so the icon outlives the posted swap.
  return loop->run_or_post([self = shared_from_this(), shared] { self->install_menu(std::move(*shared)); });
}

void NativeTrayIcon::install_menu(BuiltMenu built) {
  // After remove() the new menu is simply dropped.
  if (!window_) return;
  // Only the menu actually on screen needs to survive. A second swap during the same tracking
  // frees the in-between menu, which was never shown.
  if (tracking_ && !retired_menu_) {
    // The old menu is on screen inside TrackPopupMenuEx; free it once that returns.
    retired_menu_ = std::move(menu_);
  }
  menu_ = std::move(built.handle);
  item_ids_ = std::move(built.item_ids);
}

Result<> NativeTrayIcon::add_icon() {
  NOTIFYICONDATAW data = icon_data(window_.get());
  // NIF_SHOWTIP keeps the standard tooltip under the version-4 protocol.
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icon_.get();
  copy_tooltip(tooltip_, data);
  // After a DPI change Explorer announces TaskbarCreated while our icon still exists.
  if (!::Shell_NotifyIconW(NIM_ADD, &data) && !::Shell_NotifyIconW(NIM_MODIFY, &data)) {
    return std::unexpected(system_error("Cannot add the tray icon"));
  }
  added_ = true;
  data.uVersion = NOTIFYICON_VERSION_4;
  // on_callback reads version_4_ to choose between right-button-up and WM_CONTEXTMENU for opening
  // the menu.
  version_4_ = ::Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
  return {};
}

void NativeTrayIcon::remove() {
  if (!window_) return;
  if (added_) {
    // The shell identifies the icon by window and uID, so it is deleted while the window still
    // exists.
    NOTIFYICONDATAW data = icon_data(window_.get());
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    added_ = false;
  }
  ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  window_.reset();
  menu_.reset();
  retired_menu_.reset();
  item_ids_.clear();
}

void NativeTrayIcon::report_icon(TrayIconEventKind kind, MouseButton button) {
  // With no listener there is no foreground change either.
  if (!events_ || !events_->tray_icon) return;
  // A double click may bring a window to the front: take the foreground the
  // click entitles us to, as the menu does, so the system lets us pass it on.
  if (kind == TrayIconEventKind::DoubleClick) ::SetForegroundWindow(window_.get());
  guarded([&] { events_->tray_icon(id_, TrayIconEvent{kind, button}); });
}

void NativeTrayIcon::on_callback(UINT mouse_message, WPARAM wparam) {
  switch (mouse_message) {
    case WM_LBUTTONDBLCLK:
      return report_icon(TrayIconEventKind::DoubleClick, MouseButton::Left);
    case WM_RBUTTONDBLCLK:
      return report_icon(TrayIconEventKind::DoubleClick, MouseButton::Right);
    case WM_MBUTTONDBLCLK:
      return report_icon(TrayIconEventKind::DoubleClick, MouseButton::Middle);
    case WM_LBUTTONUP: {
      report_icon(TrayIconEventKind::Click, MouseButton::Left);
      POINT cursor{};
      if (menu_on_left_click_ && ::GetCursorPos(&cursor)) show_menu(cursor);
      return;
    }
    case WM_RBUTTONUP: {
      report_icon(TrayIconEventKind::Click, MouseButton::Right);
      // The version-4 protocol follows up with WM_CONTEXTMENU (also for the keyboard).
      POINT cursor{};
      // Opening it here as well under version 4 would show the menu a second time.
      if (!version_4_ && ::GetCursorPos(&cursor)) show_menu(cursor);
      return;
    }
    case WM_MBUTTONUP:
      return report_icon(TrayIconEventKind::Click, MouseButton::Middle);
    case WM_CONTEXTMENU:
      // Under version 4, wParam carries the anchor's x and y.
      return show_menu(POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
    case WM_MOUSEMOVE:
      // Moves carry Left only because the event needs some button.
      return report_icon(TrayIconEventKind::Move, MouseButton::Left);
    default:
      return;
  }
}

void NativeTrayIcon::show_menu(POINT anchor) {
  // TrackPopupMenuEx runs a modal loop that can dispatch more callbacks; tracking_ stops a nested
  // menu.
  if (!menu_ || tracking_) return;
  // Without the foreground the menu would not close when the user clicks elsewhere.
  ::SetForegroundWindow(window_.get());
  // Honours the user's preference for right-aligned drop-down menus.
  const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  tracking_ = true;
  ::TrackPopupMenuEx(menu_.get(), align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, anchor.x, anchor.y, window_.get(),
                     nullptr);
  tracking_ = false;
  // The replaced menu is no longer on screen. The WM_NULL posted next is the usual step that lets
  // the next menu close when the user clicks elsewhere.
  retired_menu_.reset();
  ::PostMessageW(window_.get(), WM_NULL, 0, 0);
}

void NativeTrayIcon::on_command(UINT command) {
  if (command < kFirstMenuCommand) return;
  // Command 1002 maps to index 2; ids of separators or past the end are ignored.
  const std::size_t index = command - kFirstMenuCommand;
  if (index >= item_ids_.size() || !item_ids_[index]) return;
  if (!events_ || !events_->tray_menu) return;
  // A listener calling set_menu from the main thread swaps item_ids_ at once, so the id is copied
  // first.
  const std::string item_id = *item_ids_[index];  // the listener may replace the menu
  guarded([&] { events_->tray_menu(id_, item_id); });
}

LRESULT CALLBACK NativeTrayIcon::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  NativeTrayIcon* self = window_owner<NativeTrayIcon>(window, message, lparam);
  // Messages that arrive before the window is tied to an icon get default handling.
  if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(window, message, wparam, lparam);
}

LRESULT NativeTrayIcon::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTrayCallbackMessage) {
    on_callback(LOWORD(lparam), wparam);
    return 0;
  }
  // A high word of 0 marks a menu choice rather than an accelerator or control notification.
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    on_command(LOWORD(wparam));
    return 0;
  }
  // window_ guards against a broadcast arriving after remove().
  if (message == taskbar_created_message() && window_) {
    // Explorer has lost the icon; add_icon sets this again on success.
    added_ = false;
    // Explorer may not be ready yet; the next TaskbarCreated tries again. The
    // program writes no diagnostics of its own here.
    (void)add_icon();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace brm::shell::win
