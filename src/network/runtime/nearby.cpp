#include "network/runtime/nearby.h"

#include <utility>

#include "network/runtime/status.h"

namespace brm::runtime {

bool remember_nearby(RuntimeState& state, NearbyPeer peer, base::Clock::time_point now) {
  auto& nearby = state.nearby;
  if (nearby.size() >= kMaxNearbyPeers && !nearby.contains(peer.id)) {
    std::erase_if(nearby, [now](const auto& item) { return !heard_recently(item.second.last_heard, now); });
    if (nearby.size() >= kMaxNearbyPeers) return false;
  }
  auto id = peer.id;
  nearby.insert_or_assign(std::move(id), NearbyEntry{std::move(peer), now});
  return true;
}

}  // namespace brm::runtime
