// The tray's pause, reconnect and exit actions: tasks on the asynchronous
// runtime, each holding its own copy of the application handle.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "shell/shell.h"

namespace brm::tray {

boost::asio::awaitable<void> tray_toggle_pause(shell::App app);
boost::asio::awaitable<void> tray_reconnect(shell::App app);
// Ends the application with exit code 0 after pausing and stopping the services.
boost::asio::awaitable<void> tray_exit(shell::App app);

}  // namespace brm::tray
