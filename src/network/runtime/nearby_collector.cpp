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
    // Only an advertisement from the address that a dial would try first may start one, so that a
    // flood of false claims for the trusted PC costs no dials (the real PC's own advertisements do).
    const bool leads = co_await runtime->with_state([&runtime, &peer, &id](RuntimeState& state) {
      const auto now = runtime->clock().now();
      const auto address = peer.address;
      if (!remember_nearby(state, std::move(peer), now)) return false;
      const auto order = dial_order(state.nearby.at(id), now);
      return !order.empty() && order.front() == address;
    });
    if (!leads) continue;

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
