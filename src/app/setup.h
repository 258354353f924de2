// The one-shot setup hook: creates every long-lived object in a fixed order and
// registers the shared ones as application state.
#pragma once

#include "shell/shell.h"

namespace brm::app {

shell::Result<> setup_app(shell::App& app);

}  // namespace brm::app
