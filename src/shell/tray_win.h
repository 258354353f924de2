// The notification-area icon: Shell_NotifyIconW, its hidden window and its popup menu.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/event_loop_win.h"
#include "shell/win_util_win.h"

namespace brm::shell::win {

// The icon's hidden top-level window receives the shell's callbacks and the
// menu's WM_COMMAND; tools and tests find it with
// FindWindowW(kTrayWindowClass, nullptr). The menu item at index i of the
// Menu (separators count) has the command id kFirstMenuCommand + i. The
// callback message carries the mouse message in the low word of lParam (in
// both the classic and the version-4 protocol).
inline constexpr wchar_t kTrayWindowClass[] = L"BrindlemarchTrayWindow";
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kFirstMenuCommand = 1000;
inline constexpr UINT kTrayIconId = 1;

class NativeTrayIcon final : public TrayIcon, public std::enable_shared_from_this<NativeTrayIcon> {
 public:
  // Main thread only.
  static Result<std::shared_ptr<NativeTrayIcon>> create(const TraySpec& spec, std::weak_ptr<MainLoop> loop,
                                                        std::shared_ptr<const BackendEvents> events);
  ~NativeTrayIcon() override;

  const std::string& id() const override { return id_; }
  Result<> set_menu(Menu menu) override;

  // Removes the icon and destroys its window and menu (main thread).
  void remove();

  // For tests and diagnostics (main thread).
  HWND window() const { return window_.get(); }
  HMENU menu() const { return menu_.get(); }

 private:
  struct BuiltMenu {
    UniqueMenu handle;
    std::vector<std::optional<std::string>> item_ids;  // by index; none for a separator
  };
  static Result<BuiltMenu> build_menu(const Menu& menu);
  void install_menu(BuiltMenu built);

  NativeTrayIcon(const TraySpec& spec, std::weak_ptr<MainLoop> loop, std::shared_ptr<const BackendEvents> events);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  Result<> add_icon();
  void on_callback(UINT mouse_message, WPARAM wparam);
  void show_menu(POINT anchor);
  void on_command(UINT command);
  void report_icon(TrayIconEventKind kind, MouseButton button);

  const std::string id_;
  std::wstring tooltip_;
  const bool menu_on_left_click_;
  std::weak_ptr<MainLoop> loop_;
  std::shared_ptr<const BackendEvents> events_;
  UniqueIcon icon_;
  UniqueWindow window_;
  UniqueMenu menu_;
  std::vector<std::optional<std::string>> item_ids_;
  UniqueMenu retired_menu_;  // a menu replaced while it was on screen
  bool tracking_ = false;
  bool added_ = false;
  bool version_4_ = false;
};

}  // namespace brm::shell::win
