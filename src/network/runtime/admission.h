// Which incoming control connections are let in: private IPv4 peers on one of this PC's networks.
#pragma once

#include <vector>

#include "network/discovery/local_network.h"
#include "network/runtime/addresses.h"

namespace brm::runtime {

// `networks` is this PC's list as asked for this connection; when it could not be read, nobody
// is admitted. IPv6 peers never are.
bool admits_peer(const IpAddress& remote, const discovery::ScopeResult<std::vector<discovery::LocalNetwork>>& networks);

}  // namespace brm::runtime
