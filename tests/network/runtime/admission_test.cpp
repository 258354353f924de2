/*
 * Checks admits_peer, which lets a remote peer in only when its address is private IPv4, falls
 * inside one of this PC's networks and is not this PC's own address. A network list that could not
 * be read refuses everyone, and IPv6 peers are refused.
 */
#include <gtest/gtest.h>

#include "network/runtime/admission.h"

namespace brm::runtime {
namespace {

using discovery::LocalNetwork;
using Networks = discovery::ScopeResult<std::vector<LocalNetwork>>;

LocalNetwork network(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, unsigned prefix) {
  return {discovery::Ipv4Address::from_octets(a, b, c, d), *discovery::netmask_from_prefix(prefix)};
}

TEST(Admission, OnlyPrivatePeersOfThisPcsOwnNetworksAreLetIn) {
  const Networks home = std::vector{network(192, 168, 1, 10, 24)};
  const Networks containing = std::vector{network(192, 168, 1, 10, 24), network(172, 20, 0, 1, 16)};
  const Networks unreadable = std::unexpected(discovery::ScopeError{5, "cannot list"});
  const Networks everything = std::vector{network(10, 0, 0, 1, 0)};
  struct Case {
    IpAddress remote;
    // Holds a reference to the Networks constants above, which outlive the case array.
    const Networks& networks;
    bool admitted;
  };
  const Case cases[] = {
      {Ipv4Address::from_octets(192, 168, 1, 20), home, true},
      {Ipv4Address::from_octets(192, 168, 2, 20), home, false},   // another subnet
      {Ipv4Address::from_octets(192, 168, 1, 10), home, false},   // this PC itself
      {Ipv4Address::from_octets(8, 8, 8, 8), everything, false},  // public, whatever the networks
      {Ipv4Address::from_octets(172, 20, 0, 5), home, false},
      {Ipv4Address::from_octets(172, 20, 0, 5), containing, true},
      {Ipv4Address::from_octets(172, 32, 0, 5), everything, false},  // outside 172.16.0.0/12
      {Ipv4Address::from_octets(192, 168, 1, 20), unreadable, false},
      {Ipv6Address{{0xfe, 0x80, 15, 1}}, everything, false},
  };
  for (const auto& c : cases) {
    const auto* v4 = std::get_if<Ipv4Address>(&c.remote);
    // Labels each case with its IPv4 text, or with "IPv6" for the one IPv6 address.
    SCOPED_TRACE(v4 ? v4->to_string() : "IPv6");
    EXPECT_EQ(admits_peer(c.remote, c.networks), c.admitted);
  }
}

}  // namespace
}  // namespace brm::runtime
