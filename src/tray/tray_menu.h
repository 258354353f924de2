// The tray icon's description and menu in each display language, and the
// decisions its handlers make, on plain shell values.
#pragma once

#include <optional>
#include <string_view>

#include "shell/shell.h"

namespace brm::tray {

inline constexpr std::string_view tray_id = "main";
inline constexpr std::string_view tray_tooltip = "Brindlemarch";

struct TrayLabels {
  std::string_view open, pause, reconnect, settings, exit;
};

// The labels for a resolved language code; English for any code without its own row.
const TrayLabels& tray_labels(std::string_view language_code);

// open, pause, reconnect, settings, a separator, exit.
shell::Menu build_tray_menu(std::string_view language_code);

enum class TrayAction { Open, Pause, Reconnect, Settings, Exit };
// The action of a menu item id; nothing for an unknown id.
std::optional<TrayAction> tray_action(std::string_view item_id);

// Only a double click opens the window, whichever button made it.
bool opens_main_window(const shell::TrayIconEvent& event);

// The tray icon `main` without its handlers, or "missing Brindlemarch tray
// icon" when the program has no icon.
shell::Result<shell::TraySpec> tray_spec(std::string_view language_code, std::optional<shell::Icon> icon);

// Replaces the menu of `tray` with one in `language_code`; no tray, nothing to do.
shell::Result<> relabel_tray(shell::TrayIcon* tray, std::string_view language_code);

// Shows and focuses `window` when there is one; failed requests are dropped.
void show_window(shell::Window* window);

}  // namespace brm::tray
