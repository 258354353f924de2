/*
 * Connects the tray icon to the application. create_tray takes the description that tray_spec
 * builds, attaches the two handlers and registers it with the shell, and refresh_tray_language
 * rebuilds the menu of the tray registered under tray_id. A menu click is first mapped to a
 * TrayAction. Open and settings act on the main window at once, while pause, reconnect and exit
 * start coroutines on the application's io context and return without waiting for them.
 */
#include "tray/tray.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tray/tray_actions.h"
#include "tray/tray_menu.h"

namespace brm::tray {
namespace {

void spawn(shell::App& app, boost::asio::awaitable<void> (*action)(shell::App)) {
  // The action gets its own App by value, so the coroutine does not hold the caller's reference;
  // detached means nothing here waits for it to finish.
  boost::asio::co_spawn(app.io(), action(app), boost::asio::detached);
}

}  // namespace

shell::Result<> create_tray(shell::App& app, std::string_view language_code) {
  auto spec = tray_spec(language_code, app.default_window_icon());
  if (!spec) return std::unexpected(spec.error());
  spec->on_menu_event = on_tray_menu_event;
  spec->on_icon_event = on_tray_icon_event;
  auto tray = app.add_tray_icon(std::move(*spec));
  if (!tray) return std::unexpected(tray.error());
  return {};
}

shell::Result<> refresh_tray_language(shell::App& app, std::string_view language_code) {
  return relabel_tray(app.tray_by_id(tray_id).get(), language_code);
}

void show_main_window(shell::App& app) { show_window(app.window("main").get()); }

void on_tray_menu_event(shell::App& app, const std::string& item_id) {
  const auto action = tray_action(item_id);
  // An item id that tray_action does not know is ignored.
  if (!action) return;
  switch (*action) {
    case TrayAction::Open:
      show_main_window(app);
      break;
    case TrayAction::Settings:
      // Shows the main window and sends it "open-settings"; a window that has
      // to be opened first starts at the settings page instead.
      (void)app.show_page_with_event("open-settings");
      break;
    case TrayAction::Pause:
      spawn(app, tray_toggle_pause);
      break;
    case TrayAction::Reconnect:
      spawn(app, tray_reconnect);
      break;
    case TrayAction::Exit:
      spawn(app, tray_exit);
      break;
  }
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  if (opens_main_window(event)) show_main_window(app);
}

}  // namespace brm::tray
