// Shows a NearbyPeer readably in test failures.
#pragma once

#include <ostream>

#include "network/runtime/runtime_state.h"

namespace brm::runtime {

// Internal linkage: found by argument-dependent lookup without claiming the name for other test files.
[[maybe_unused]] static void PrintTo(const NearbyPeer& peer, std::ostream* out) {
  const auto& ip = peer.address.ip.octets;
  *out << peer.id << " \"" << peer.name << "\" at " << int{ip[0]} << '.' << int{ip[1]} << '.' << int{ip[2]} << '.'
       << int{ip[3]} << ':' << peer.address.port;
}

}  // namespace brm::runtime
