// The IP Helper adapter under Wine: whatever adapters the machine has, the calls
// succeed and only addresses that pass the rules come back.
#include <gtest/gtest.h>

#include <algorithm>

#include "network/discovery/local_network.h"
#include "network/discovery/local_network_os.h"

namespace brm::discovery {
namespace {

TEST(LocalNetworkWin, EnumeratesOnlyWhatPassesTheRules) {
  auto interfaces = scope_os::list_interfaces();
  ASSERT_TRUE(interfaces) << interfaces.error().message;
  for (const auto& interface : *interfaces) {
    const auto status = scope_os::interface_status(interface.index);
    std::string line = "interface " + std::to_string(interface.index) + (interface.internal ? " internal" : "");
    if (status)
      line += std::string(" up=") + (status->up ? "1" : "0") + " hardware=" + (status->hardware ? "1" : "0") +
              " type=" + std::to_string(status->type);
    for (const auto& entry : interface.addresses)
      line += " " + entry.address.to_string() + "/" + (entry.netmask ? entry.netmask->to_string() : "-");
    std::printf("%s\n", line.c_str());
  }

  auto networks = local_ipv4_networks();
  ASSERT_TRUE(networks) << networks.error().message;
  EXPECT_TRUE(std::ranges::is_sorted(*networks, {}, &LocalNetwork::address));
  EXPECT_EQ(std::ranges::adjacent_find(*networks), networks->end());
  for (const auto& network : *networks) {
    EXPECT_TRUE(is_private_address(network.address)) << network.address.to_string();
    const auto owner = std::ranges::find_if(*interfaces, [&](const InterfaceListing& interface) {
      return std::ranges::any_of(interface.addresses, [&](const InterfaceAddress& entry) {
        return entry.address == network.address && entry.netmask == network.netmask;
      });
    });
    ASSERT_NE(owner, interfaces->end()) << network.address.to_string();
    EXPECT_FALSE(owner->internal);
    EXPECT_TRUE(interface_qualifies(scope_os::interface_status(owner->index)));
  }

  auto neighbours = neighbor_ipv4_addresses(*networks);
  ASSERT_TRUE(neighbours) << neighbours.error().message;
  EXPECT_LE(neighbours->size(), kMaxNeighborAddresses);
  EXPECT_TRUE(std::ranges::is_sorted(*neighbours));
  EXPECT_EQ(std::ranges::adjacent_find(*neighbours), neighbours->end());
  for (auto address : *neighbours) EXPECT_TRUE(is_neighbor_probe_address(address, *networks)) << address.to_string();
  std::printf("%zu local networks, %zu neighbours\n", networks->size(), neighbours->size());
}

TEST(LocalNetworkWin, NeighbourTableReadsWithoutError) {
  auto rows = scope_os::neighbor_rows();
  ASSERT_TRUE(rows) << rows.error().message;
  std::printf("%zu neighbour rows\n", rows->size());
}

}  // namespace
}  // namespace brm::discovery
