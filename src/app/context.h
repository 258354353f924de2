// The application context: the main window's configuration, the page and its
// content security policy, built once before the event loop starts.
#pragma once

#include "shell/shell.h"

namespace brm::app {

shell::Result<shell::Context> generate_context();

}  // namespace brm::app
