// The system calls behind the local network scope; one implementation per
// platform (local_network_win.cpp, local_network_posix.cpp).
#pragma once

#include "network/discovery/local_network.h"

namespace brm::discovery::scope_os {

ScopeResult<std::vector<InterfaceListing>> list_interfaces();
std::optional<InterfaceStatus> interface_status(std::uint32_t interface_index);
ScopeResult<std::vector<NeighborRow>> neighbor_rows();

}  // namespace brm::discovery::scope_os
