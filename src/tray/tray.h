// The tray icon `main` and its menu: creation, relabelling, and the handlers
// the shell calls on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace brm::tray {

// Builds and registers the tray icon; an error fails the setup hook.
shell::Result<> create_tray(shell::App& app, std::string_view language_code);

// Replaces the tray's menu with one in `language_code`; succeeds doing nothing
// when no tray is registered. set_language turns an error into its sentence.
shell::Result<> refresh_tray_language(shell::App& app, std::string_view language_code);

void show_main_window(shell::App& app);

void on_tray_menu_event(shell::App& app, const std::string& item_id);
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);

}  // namespace brm::tray
