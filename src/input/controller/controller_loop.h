// The controller task: watches local motion for a crossing and, once across, forwards captured input
// to the other PC until control comes back.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "base/cancellation.h"
#include "base/watch.h"
#include "input/capture/capture.h"
#include "input/controller/input_service.h"
#include "network/runtime/runtime.h"

namespace brm::input {

inline constexpr auto kControllerTick = std::chrono::milliseconds(80);

struct ControllerTask {
  runtime::SharedRuntime runtime;
  InputCapture capture;
  base::ScreenSize start_screen;
  std::uint8_t side = 1;
  base::WatchReceiver<std::uint8_t> feel;
  base::CancellationToken token;
  ScreenReader screen;
};

// Runs until the token is cancelled, then leaves forwarding, switches the runtime's input flag off
// and stops the capture.
boost::asio::awaitable<void> controller_loop(ControllerTask task);

}  // namespace brm::input
