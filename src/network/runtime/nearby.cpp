#include "network/runtime/nearby.h"

#include <algorithm>
#include <utility>

#include "network/runtime/status.h"

namespace brm::runtime {

namespace {

void remember_address(NearbyEntry& entry, DialAddress address, base::Clock::time_point now) {
  auto& addresses = entry.addresses;
  const auto same_ip =
      std::ranges::find_if(addresses, [&](const HeardAddress& a) { return a.address.ip == address.ip; });
  if (same_ip != addresses.end()) {
    *same_ip = HeardAddress{address, now};
    return;
  }
  if (addresses.size() >= kMaxAddressesPerPeer) {
    // The place of the longest silent address, never that of the proven one.
    auto oldest = addresses.end();
    for (auto it = addresses.begin(); it != addresses.end(); ++it) {
      if (entry.proven_at == it->address.ip) continue;
      if (oldest == addresses.end() || it->last_heard < oldest->last_heard) oldest = it;
    }
    addresses.erase(oldest);
  }
  addresses.push_back(HeardAddress{address, now});
}

}  // namespace

bool remember_nearby(RuntimeState& state, NearbyPeer peer, base::Clock::time_point now) {
  auto& nearby = state.nearby;
  auto known = nearby.find(peer.id);
  if (known == nearby.end()) {
    if (nearby.size() >= kMaxNearbyPeers) {
      std::erase_if(nearby, [now](const auto& item) { return !heard_recently(item.second.last_heard, now); });
      if (nearby.size() >= kMaxNearbyPeers) return false;
    }
    known = nearby.emplace(peer.id, NearbyEntry{peer, now}).first;
  }
  NearbyEntry& entry = known->second;
  remember_address(entry, peer.address, now);
  entry.peer = std::move(peer);
  entry.last_heard = now;
  return true;
}

std::vector<DialAddress> dial_order(const NearbyEntry& entry, base::Clock::time_point now) {
  std::vector<HeardAddress> heard;
  for (const auto& a : entry.addresses)
    if (heard_recently(a.last_heard, now)) heard.push_back(a);
  // An entry made without an advertisement's bookkeeping still has its address.
  if (heard.empty() && heard_recently(entry.last_heard, now)) heard.push_back({entry.peer.address, entry.last_heard});

  // While the PC is heard where it proved itself, no other address may take its dials: one that
  // accepts and then stalls the handshake would hold every dial for the handshake's time limit.
  for (const auto& a : heard)
    if (entry.proven_at == a.address.ip) return {a.address};

  std::ranges::stable_sort(heard, [&entry](const HeardAddress& x, const HeardAddress& y) {
    const bool x_last = entry.last_dialled == x.address.ip, y_last = entry.last_dialled == y.address.ip;
    if (x_last != y_last) return y_last;
    return x.last_heard > y.last_heard;
  });
  std::vector<DialAddress> order;
  for (const auto& a : heard) order.push_back(a.address);
  return order;
}

void remember_proof(RuntimeState& state, const std::string& peer_id, Ipv4Address address) {
  auto entry = state.nearby.find(peer_id);
  if (entry != state.nearby.end()) entry->second.proven_at = address;
}

}  // namespace brm::runtime
