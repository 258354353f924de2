// The main window's close behaviour: closing it only hides it.
#pragma once

#include "shell/shell.h"

namespace brm::app {

void on_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace brm::app
