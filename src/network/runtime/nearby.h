// The nearby list's rules: at most 64 PCs, quiet ones purged only to make room, and which PC dials.
#pragma once

#include <string_view>

#include "base/clock.h"
#include "network/runtime/runtime_state.h"

namespace brm::runtime {

// Stores `peer` as heard at `now`, replacing a known id's entry. A new id finding the list full
// purges the PCs not heard recently first; false when it is still full and `peer` was dropped.
bool remember_nearby(RuntimeState& state, NearbyPeer peer, base::Clock::time_point now);

// Of two PCs that trust each other, only the one with the smaller device id dials by itself
// (bytes compared as unsigned, a prefix before the longer id).
inline bool dials_first(std::string_view own_id, std::string_view peer_id) { return own_id < peer_id; }

}  // namespace brm::runtime
