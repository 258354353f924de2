// The nearby list's rules: at most 64 PCs, quiet ones purged only to make room, and which PC dials.
#pragma once

#include <string_view>
#include <vector>

#include "base/clock.h"
#include "network/runtime/runtime_state.h"

namespace brm::runtime {

// Addresses kept per nearby PC. One per IP address: a sender that claims another PC's id from its
// own address takes one place however many ports it names.
inline constexpr std::size_t kMaxAddressesPerPeer = 4;

// Stores `peer` as heard at `now`: a known id takes the new name and address and keeps the
// addresses heard before it. A new id finding the list full purges the PCs not heard recently
// first; false when it is still full and `peer` was dropped.
bool remember_nearby(RuntimeState& state, NearbyPeer peer, base::Clock::time_point now);

// The addresses a dial of `entry` tries, in turn, of those heard recently: only the one at the IP
// address where a handshake last proved the id, while that one is heard; otherwise all of them,
// newest first, but the one the previous dial connected to last, so that a false address that
// takes the connection cannot take every dial.
std::vector<DialAddress> dial_order(const NearbyEntry& entry, base::Clock::time_point now);

// Notes that a handshake proved `peer_id` at `address`.
void remember_proof(RuntimeState& state, const std::string& peer_id, Ipv4Address address);

// Of two PCs that trust each other, only the one with the smaller device id dials by itself
// (bytes compared as unsigned, a prefix before the longer id).
inline bool dials_first(std::string_view own_id, std::string_view peer_id) { return own_id < peer_id; }

}  // namespace brm::runtime
