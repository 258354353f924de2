// Shows a NearbyPeer readably in test failures.
#pragma once

#include <ostream>

#include "network/runtime/runtime_state.h"

namespace brm::runtime {

// Internal linkage: found by argument-dependent lookup without claiming the name for other test files.
[[maybe_unused]] static void PrintTo(const NearbyPeer& peer, std::ostream* out) {
  *out << peer.id << " \"" << peer.name << "\" at " << peer.address.ip.to_string() << ':' << peer.address.port;
}

}  // namespace brm::runtime
