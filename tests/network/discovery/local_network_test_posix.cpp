// The host stand-in against a real kernel: a namespace with a veth pair, a
// virtual (macvlan) interface and static neighbours. No packet is ever sent.
#include <unistd.h>

#include <gtest/gtest.h>

#include "network/discovery/local_network.h"
#include "support/network_namespace.h"

namespace brm::discovery {
namespace {

TEST(LocalNetworkStandIn, SeesTheVethSubnetInANamespace) {
  const int tag = static_cast<int>(::getpid() % 250);
  const std::string subnet = "10.77." + std::to_string(tag) + ".";
  auto space = testing::NetworkNamespace::create("brm-scope-" + std::to_string(::getpid()));
  BRM_REQUIRE_NAMESPACE(space);
  const auto& ns = **space;
  ASSERT_TRUE(ns.ip("link set lo up"));
  ASSERT_TRUE(ns.ip("link add va type veth peer name vb"));
  ASSERT_TRUE(ns.ip("addr add " + subnet + "1/24 dev va"));
  ASSERT_TRUE(ns.ip("addr add " + subnet + "2/24 dev vb"));
  ASSERT_TRUE(ns.ip("link set va up"));
  ASSERT_TRUE(ns.ip("link set vb up"));
  // A virtual interface with a private address contributes nothing.
  ASSERT_TRUE(ns.ip("link add mv link va type macvlan mode bridge"));
  ASSERT_TRUE(ns.ip("addr add 10.78." + std::to_string(tag) + ".1/24 dev mv"));
  ASSERT_TRUE(ns.ip("link set mv up"));
  // Neighbours without traffic: one to probe, one on the broadcast address that is not.
  ASSERT_TRUE(ns.ip("neigh add " + subnet + "9 lladdr 02:00:00:00:00:09 dev va nud permanent"));
  ASSERT_TRUE(ns.ip("neigh add " + subnet + "255 lladdr 02:00:00:00:00:0a dev va nud permanent"));

  ScopeResult<std::vector<LocalNetwork>> networks = std::unexpected(ScopeError{});
  ScopeResult<std::vector<Ipv4Address>> neighbours = std::unexpected(ScopeError{});
  ASSERT_TRUE(ns.run_inside([&] {
    networks = local_ipv4_networks();
    if (networks) neighbours = neighbor_ipv4_addresses(*networks);
  }));

  ASSERT_TRUE(networks) << networks.error().message;
  const auto mask = *netmask_from_prefix(24);
  const auto host = [&](std::uint8_t last) {
    return Ipv4Address::from_octets(10, 77, static_cast<std::uint8_t>(tag), last);
  };
  EXPECT_EQ(*networks, (std::vector<LocalNetwork>{{host(1), mask}, {host(2), mask}}));
  ASSERT_TRUE(neighbours) << neighbours.error().message;
  EXPECT_EQ(*neighbours, std::vector<Ipv4Address>{host(9)});
}

}  // namespace
}  // namespace brm::discovery
