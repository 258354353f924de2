#include "tray/tray_actions.h"

#include <optional>

#include "network/runtime/runtime.h"
#include "sharing/sharing_settings.h"

namespace brm::tray {

// The runtime, the sharing settings and the sharing services are looked up with
// app.try_state<T>() and each step is skipped while its object is not registered.

namespace {
constexpr std::uint8_t kSideRight = 1;
}  // namespace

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
  // Held until the exit request, so no sharing command or restore runs in between.
  std::optional<base::MutexGuard> sharing_lock;
  if (auto settings = app.try_state<sharing::SharingSettings>()) sharing_lock.emplace(co_await settings->lock());
  // Pausing first queues the pause for a connected PC and the release of held
  // remote input before the services stop.
  if (auto peer_runtime = app.try_state<runtime::Runtime>()) co_await peer_runtime->set_paused(true);
  // The stored switches are not written: the next start restores the user's choice.
  if (auto services = app.try_state<sharing::SharingServices>()) {
    (void)co_await services->set_input(false, kSideRight);
    (void)co_await services->set_clipboard(false);
  }
  app.exit(0);
}

}  // namespace brm::tray
