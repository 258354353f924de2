// The one-shot setup hook: creates every long-lived object in a fixed order and
// registers the shared ones as application state.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "network/runtime/runtime.h"
#include "shell/shell.h"

namespace brm::app {

shell::Result<> setup_app(shell::App& app);

// The start-up task: the network side first, then (once it runs) the sharing switches.
boost::asio::awaitable<void> start_services(shell::App app, runtime::SharedRuntime peer_runtime);

}  // namespace brm::app
