#include "tray/tray_actions.h"

#include "input/controller/input_service.h"
#include "network/runtime/runtime.h"

namespace brm::tray {

// The runtime, the sharing settings and the input and clipboard services are
// looked up with app.try_state<T>() and each step is skipped while its object
// is not registered. Steps marked WIRE wait for those types to exist.

boost::asio::awaitable<void> tray_toggle_pause(shell::App app) {
  auto peer_runtime = app.try_state<runtime::Runtime>();
  if (!peer_runtime) co_return;
  const auto status = co_await peer_runtime->status();
  co_await peer_runtime->set_paused(!status.paused);
}

boost::asio::awaitable<void> tray_reconnect(shell::App app) {
  if (auto peer_runtime = app.try_state<runtime::Runtime>()) co_await peer_runtime->reconnect();
}

boost::asio::awaitable<void> tray_exit(shell::App app) {
  // WIRE(SharingSettings): hold its one-permit lock from here until after the
  //   exit request, so no sharing command or restore runs in between.
  // Pausing first queues the pause for a connected PC and the release of held
  // remote input before the services stop.
  auto peer_runtime = app.try_state<runtime::Runtime>();
  if (peer_runtime) co_await peer_runtime->set_paused(true);
  if (auto input = app.try_state<input::InputService>(); input && peer_runtime) {
    (void)co_await input->set_enabled(peer_runtime, false, 1);
  }
  // WIRE(ClipboardService): co_await clipboard->set_enabled(false); error ignored.
  // sharing-v1.json is not written: the next start restores the user's switches.
  app.exit(0);
}

}  // namespace brm::tray
