/*
 * A peer is admitted only when it is IPv4, the network list was read, and is_local_peer_address
 * accepts it against that list.
 */
#include "network/runtime/admission.h"

namespace brm::runtime {

bool admits_peer(const IpAddress& remote, const discovery::ScopeResult<std::vector<discovery::LocalNetwork>>& networks) {
  const auto* v4 = std::get_if<Ipv4Address>(&remote);
  return v4 && networks && discovery::is_local_peer_address(*v4, *networks);
}

}  // namespace brm::runtime
