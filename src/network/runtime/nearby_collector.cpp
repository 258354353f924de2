#include <utility>

#include "base/race.h"
#include "network/runtime/nearby.h"
#include "network/runtime/network_tasks.h"

namespace brm::runtime {

boost::asio::awaitable<void> nearby_collector(SharedRuntime runtime, base::Receiver<NearbyPeer> heard) {
  for (;;) {
    auto next = co_await base::with_cancellation(runtime->shutdown_token(), heard.recv());
    if (!next || !*next) co_return;
    NearbyPeer peer = std::move(**next);
    const auto id = peer.id;
    const bool listed = co_await runtime->with_state([&runtime, &peer](RuntimeState& state) {
      return remember_nearby(state, std::move(peer), runtime->clock().now());
    });
    if (!listed) continue;

    bool dial = false;
    {
      auto trust = co_await runtime->lock_trust();
      dial = *trust && (*trust)->id() == id && dials_first(runtime->device_id(), id);
    }
    // Refused while connected, pairing, paused or dialling: the next advertisement tries again.
    if (dial) (void)co_await runtime->connect(id);
  }
}

}  // namespace brm::runtime
