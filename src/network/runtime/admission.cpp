#include "network/runtime/admission.h"

namespace brm::runtime {

discovery::Ipv4Address scope_address(const Ipv4Address& address) {
  const auto& o = address.octets;
  return discovery::Ipv4Address::from_octets(o[0], o[1], o[2], o[3]);
}

bool admits_peer(const IpAddress& remote, const discovery::ScopeResult<std::vector<discovery::LocalNetwork>>& networks) {
  const auto* v4 = std::get_if<Ipv4Address>(&remote);
  return v4 && networks && discovery::is_local_peer_address(scope_address(*v4), *networks);
}

}  // namespace brm::runtime
