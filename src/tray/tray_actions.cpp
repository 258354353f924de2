#include "tray/tray_actions.h"

namespace brm::tray {

// The runtime, the sharing settings and the input and clipboard services are
// looked up with app.try_state<T>() and each step is skipped while its object
// is not registered. Steps marked WIRE wait for those types to exist.

boost::asio::awaitable<void> tray_toggle_pause(shell::App app) {
  // WIRE(Runtime): take runtime->status() and co_await runtime->set_paused(!status.paused).
  (void)app;
  co_return;
}

boost::asio::awaitable<void> tray_reconnect(shell::App app) {
  // WIRE(Runtime): co_await runtime->reconnect(); its result is ignored.
  (void)app;
  co_return;
}

boost::asio::awaitable<void> tray_exit(shell::App app) {
  // WIRE(SharingSettings): hold its one-permit lock from here until after the
  //   exit request, so no sharing command or restore runs in between.
  // WIRE(Runtime): co_await runtime->set_paused(true) first, so the pause for
  //   a connected PC and the release of held remote input are queued before
  //   the services stop.
  // WIRE(InputService): co_await input->set_enabled(false, side 1); error ignored.
  // WIRE(ClipboardService): co_await clipboard->set_enabled(false); error ignored.
  // sharing-v1.json is not written: the next start restores the user's switches.
  app.exit(0);
  co_return;
}

}  // namespace brm::tray
