/*
 * Tests the pure helpers that decide which IPv4 networks and neighbours discovery uses: address
 * ordering and netmasks, the private, peer and probe address rules, which interfaces qualify, and
 * how interface listings and neighbour rows are filtered, sorted and capped. Interface status
 * comes from a map-backed lookup, so no real adapter is consulted. The neighbour-table reader is
 * driven by a scripted callback that plays the system's answers in order and checks every call it
 * receives. The table bytes it returns are built by hand in the row layout the reader decodes.
 */
#include "network/discovery/local_network.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace brm::discovery {
namespace {

// Builds an address from octets in dotted order, so ip(10, 0, 0, 2) reads as 10.0.0.2.
constexpr Ipv4Address ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return Ipv4Address::from_octets(a, b, c, d);
}
// netmask_from_prefix gives nullopt above 32, so this helper is only called with prefixes 0 to 32.
LocalNetwork net(Ipv4Address address, unsigned prefix) { return {address, *netmask_from_prefix(prefix)}; }

// Turns addresses into dotted text, so a failed comparison prints readable addresses.
std::vector<std::string> texts(const std::vector<Ipv4Address>& addresses) {
  std::vector<std::string> out;
  for (auto a : addresses) out.push_back(a.to_string());
  return out;
}

TEST(LocalNetwork, AddressesCompareAsNumbersInNetworkOrder) {
  EXPECT_LT(ip(10, 0, 0, 2), ip(10, 0, 0, 10));
  EXPECT_LT(ip(10, 0, 0, 10), ip(192, 168, 0, 1));
  EXPECT_EQ(ip(192, 168, 0, 1).to_string(), "192.168.0.1");
}

// The top prefix bits are set. For /12 that is eight bits, giving 255, and then four more, 1111
// 0000, giving 240: 255.240.0.0. Any prefix above 32 gives nullopt.
TEST(LocalNetwork, NetmaskFromPrefix) {
  EXPECT_EQ(netmask_from_prefix(0), ip(0, 0, 0, 0));
  EXPECT_EQ(netmask_from_prefix(1), ip(128, 0, 0, 0));
  EXPECT_EQ(netmask_from_prefix(12), ip(255, 240, 0, 0));
  EXPECT_EQ(netmask_from_prefix(24), ip(255, 255, 255, 0));
  EXPECT_EQ(netmask_from_prefix(32), ip(255, 255, 255, 255));
  EXPECT_EQ(netmask_from_prefix(33), std::nullopt);
  EXPECT_EQ(netmask_from_prefix(255), std::nullopt);
}

// The expected answers of the three rules for one address against one list of networks.
struct RuleCase {
  Ipv4Address address;
  std::vector<LocalNetwork> networks;
  bool is_private, local_peer, probe;
};

TEST(LocalNetwork, AddressRules) {
  const std::vector<LocalNetwork> home = {net(ip(192, 168, 1, 20), 24)};
  // The first block uses no networks. The three private ranges are 10/8, 172.16/12 and 192.168/16;
  // the addresses just outside them and the special ranges are not private. With an empty list, no
  // address is a peer or a probe target.
  const RuleCase cases[] = {
      // Which addresses are private at all.
      {ip(10, 0, 0, 0), {}, true, false, false},
      {ip(10, 255, 255, 255), {}, true, false, false},
      {ip(172, 16, 0, 1), {}, true, false, false},
      {ip(172, 31, 255, 254), {}, true, false, false},
      {ip(192, 168, 0, 1), {}, true, false, false},
      {ip(172, 15, 0, 1), {}, false, false, false},
      {ip(172, 32, 0, 1), {}, false, false, false},
      {ip(192, 167, 1, 1), {}, false, false, false},
      {ip(192, 169, 0, 1), {}, false, false, false},
      {ip(11, 0, 0, 1), {}, false, false, false},
      {ip(100, 64, 1, 5), {}, false, false, false},   // carrier-grade NAT
      {ip(169, 254, 1, 1), {}, false, false, false},  // link-local
      {ip(127, 0, 0, 1), {}, false, false, false},
      {ip(8, 8, 8, 8), {}, false, false, false},
      // One home network.
      {ip(192, 168, 1, 7), home, true, true, true},
      {ip(192, 168, 1, 20), home, true, false, false},   // its own address
      {ip(192, 168, 1, 255), home, true, true, false},   // broadcast
      {ip(192, 168, 1, 0), home, true, true, false},     // network address
      {ip(192, 168, 2, 7), home, true, false, false},
      // Rules only ever admit private addresses, whatever the network.
      {ip(100, 64, 0, 2), {net(ip(100, 64, 0, 1), 10)}, false, false, false},
      // Per entry: one entry's own address inside another entry's network passes.
      {ip(10, 0, 0, 1), {net(ip(10, 0, 0, 1), 24), net(ip(10, 0, 0, 2), 16)}, true, true, true},
      // Probe rules hold within one and the same entry: .255 is the broadcast of
      // the /24 and the own address of the /16.
      {ip(10, 0, 0, 255), {net(ip(10, 0, 0, 1), 24), net(ip(10, 0, 0, 255), 16)}, true, true, false},
      // Prefix edges: /32 admits nobody; /31 has no host beside the own address that
      // is neither network nor broadcast; /0 spans every private address.
      {ip(10, 0, 0, 2), {net(ip(10, 0, 0, 1), 32)}, true, false, false},
      {ip(10, 0, 0, 1), {net(ip(10, 0, 0, 0), 31)}, true, true, false},
      {ip(172, 20, 1, 1), {net(ip(10, 0, 0, 1), 0)}, true, true, true},
  };
  // All three rules are checked for every case, so each row pins the answers together. The trace
  // names the address and the number of networks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.to_string() + " in " + std::to_string(c.networks.size()) + " networks");
    EXPECT_EQ(is_private_address(c.address), c.is_private);
    EXPECT_EQ(is_local_peer_address(c.address, c.networks), c.local_peer);
    EXPECT_EQ(is_neighbor_probe_address(c.address, c.networks), c.probe);
  }
}

// The three fields read as connected, hardware, and interface type. The test's own comments name a
// false first field a disconnected adapter and a false second field a virtual one.
constexpr InterfaceStatus kWired{true, true, kInterfaceTypeEthernet};
constexpr InterfaceStatus kWifi{true, true, kInterfaceTypeWifi};

// An adapter qualifies only when it is connected, is hardware and has the Ethernet or Wi-Fi type.
// The other type numbers are named by their comments. A nullopt status never qualifies.
TEST(LocalNetwork, OnlyUpHardwareWiredOrWifiInterfacesQualify) {
  const std::pair<std::optional<InterfaceStatus>, bool> cases[] = {
      {kWired, true},
      {kWifi, true},
      {std::nullopt, false},                             // the system could not tell
      {InterfaceStatus{false, true, kInterfaceTypeWifi}, false},  // disconnected Wi-Fi
      {InterfaceStatus{true, false, kInterfaceTypeEthernet}, false},  // virtual adapter
      {InterfaceStatus{true, true, 24}, false},          // loopback
      {InterfaceStatus{true, true, 1}, false},           // other
      {InterfaceStatus{true, true, 131}, false},         // tunnel
  };
  for (const auto& [status, qualifies] : cases) EXPECT_EQ(interface_qualifies(status), qualifies);
}

// Interface index -> status; absent indexes answer "cannot tell".
InterfaceStatusLookup lookup(std::map<std::uint32_t, InterfaceStatus> statuses,
                             std::map<std::uint32_t, int>* calls = nullptr) {
  // The map is moved into the lambda, so the lookup owns its copy. When calls is given, every
  // query is counted by index, including queries for indexes the map lacks.
  return [statuses = std::move(statuses), calls](std::uint32_t index) -> std::optional<InterfaceStatus> {
    if (calls) ++(*calls)[index];
    auto found = statuses.find(index);
    if (found == statuses.end()) return std::nullopt;
    return found->second;
  };
}

TEST(LocalNetwork, SelectsPrivateNetworksOfQualifyingInterfaces) {
  const auto mask24 = netmask_from_prefix(24), mask16 = netmask_from_prefix(16);
  const std::vector<InterfaceListing> interfaces = {
      {1, false,
       {{ip(192, 168, 1, 20), mask24},
        {ip(8, 8, 8, 8), mask24},
        {ip(100, 64, 1, 5), netmask_from_prefix(10)},
        {ip(169, 254, 3, 4), mask16},
        {ip(10, 9, 9, 9), std::nullopt},  // no netmask
        {ip(172, 16, 0, 9), netmask_from_prefix(12)}}},
      {2, false, {{ip(10, 1, 1, 1), mask24}}},  // Wi-Fi, down
      {3, false, {{ip(10, 2, 2, 2), mask24}}},  // virtual
      {4, true, {{ip(10, 3, 3, 3), mask24}}},   // internal, though it would qualify
      {5, false, {{ip(10, 4, 4, 4), mask24}}},  // status unknown
      {6, false,
       {{ip(192, 168, 1, 20), mask24},  // the same network twice: once
        {ip(192, 168, 1, 20), mask16},  // the same address with another mask: kept, in listing order
        {ip(10, 0, 0, 2), netmask_from_prefix(8)}}},
      {7, false, {{ip(127, 0, 0, 1), netmask_from_prefix(8)}}},
  };
  // Index 5 is absent from the map on purpose, so its status is unknown.
  const auto status = lookup({{1, kWired},
                              {2, {false, true, kInterfaceTypeWifi}},
                              {3, {true, false, kInterfaceTypeEthernet}},
                              {4, kWired},
                              {6, kWifi},
                              {7, kWired}});
  const std::vector<LocalNetwork> expected = {net(ip(10, 0, 0, 2), 8), net(ip(172, 16, 0, 9), 12),
                                              net(ip(192, 168, 1, 20), 24), net(ip(192, 168, 1, 20), 16)};
  EXPECT_EQ(select_local_networks(interfaces, status), expected);

  // A PC whose only adapter has a shared-address-space or public address has no local network.
  const std::vector<InterfaceListing> only_public = {
      {1, false, {{ip(100, 64, 1, 5), netmask_from_prefix(10)}, {ip(203, 0, 113, 5), mask24}}}};
  EXPECT_TRUE(select_local_networks(only_public, status).empty());
}

TEST(LocalNetwork, SelectsNeighboursWorthProbing) {
  const std::vector<LocalNetwork> networks = {net(ip(192, 168, 1, 20), 24), net(ip(10, 0, 0, 1), 24)};
  // Each field list reads as interface index, hardware-address length, address, and neighbour
  // type.
  const std::vector<NeighborRow> rows = {
      {1, 6, ip(192, 168, 1, 9), kNeighborTypeDynamic},
      {1, 6, ip(192, 168, 1, 8), kNeighborTypeStatic},
      {2, 6, ip(10, 0, 0, 7), kNeighborTypeDynamic},   // a second qualifying interface
      {1, 6, ip(192, 168, 1, 9), kNeighborTypeStatic},  // duplicate
      {1, 6, ip(192, 168, 1, 10), kNeighborTypeInvalid},
      {1, 6, ip(192, 168, 1, 11), kNeighborTypeOther},
      {1, 0, ip(192, 168, 1, 12), kNeighborTypeDynamic},  // no hardware address
      {3, 6, ip(192, 168, 1, 13), kNeighborTypeDynamic},  // interface does not qualify
      {9, 6, ip(192, 168, 1, 14), kNeighborTypeDynamic},  // interface unknown
      {1, 6, ip(192, 168, 1, 20), kNeighborTypeDynamic},  // own address
      {1, 6, ip(192, 168, 1, 255), kNeighborTypeStatic},  // broadcast
      {1, 6, ip(192, 168, 1, 0), kNeighborTypeStatic},    // network address
      {1, 6, ip(192, 168, 2, 9), kNeighborTypeDynamic},   // outside every network
      {1, 6, ip(8, 8, 8, 8), kNeighborTypeDynamic},
  };
  // Rows repeat interfaces 1, 2, 3 and 9, yet each index may be asked only once, so the status of
  // each interface is looked up once per selection.
  std::map<std::uint32_t, int> calls;
  const auto status = lookup({{1, kWired}, {2, kWifi}, {3, {true, false, kInterfaceTypeEthernet}}}, &calls);
  EXPECT_EQ(texts(select_neighbor_addresses(rows, networks, status)),
            (std::vector<std::string>{"10.0.0.7", "192.168.1.8", "192.168.1.9"}));
  for (const auto& [index, count] : calls) EXPECT_EQ(count, 1) << "interface " << index << " asked again";

  // Without local networks, no address can be a probe target, whatever the rows say.
  EXPECT_TRUE(select_neighbor_addresses(rows, {}, status).empty());

  // 40 qualifying neighbours, highest first: the lowest 32 remain.
  std::vector<NeighborRow> many;
  for (int i = 40; i >= 1; --i)
    many.push_back({1, 6, ip(192, 168, 1, static_cast<std::uint8_t>(100 + i)), kNeighborTypeDynamic});
  const auto kept = select_neighbor_addresses(many, networks, status);
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_EQ(kept.front(), ip(192, 168, 1, 101));
  EXPECT_EQ(kept.back(), ip(192, 168, 1, 132));
}

// ---- The neighbour-table protocol ----

constexpr std::uint32_t kInsufficientBuffer = 122;
// The scripted answer code meaning the table is empty; kInsufficientBuffer is the code that asks
// for a larger buffer.
constexpr std::uint32_t kNoData = 232;

// One answer of the scripted system: its code, the size it reports, and on success the table.
struct Answer {
  // A zero code means success and hands over table. Any other code reports size back to the reader
  // instead.
  std::uint32_t code;
  std::uint32_t size = 0;
  std::vector<std::byte> table = {};
};

// The layout: a 4-byte row count, then 24-byte rows holding the interface index at offset 0, the
// hardware-address length at 4, the address octets in dotted order at 16 and the type at 20. Bytes
// 8 to 15 stay zero. count is written separately from rows, so a row count can be announced that
// does not match the rows given. Two rows make 4 + 48 = 52 bytes.
std::vector<std::byte> table_bytes(std::uint32_t count, const std::vector<NeighborRow>& rows) {
  std::vector<std::byte> bytes(4 + 24 * rows.size());
  std::memcpy(bytes.data(), &count, 4);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::byte* row = bytes.data() + 4 + 24 * i;
    std::memcpy(row, &rows[i].interface_index, 4);
    std::memcpy(row + 4, &rows[i].physical_length, 4);
    const std::uint8_t octets[4] = {rows[i].address.octet(0), rows[i].address.octet(1), rows[i].address.octet(2),
                                    rows[i].address.octet(3)};
    std::memcpy(row + 16, octets, 4);
    std::memcpy(row + 20, &rows[i].type, 4);
  }
  return bytes;
}

// The script and the call counter are captured by reference and used only while
// read_neighbor_table runs. After the last answer, the callback returns a non-zero code so that an
// extra call fails the read instead of reading past the script.
ScopeResult<std::vector<NeighborRow>> run(std::vector<Answer> script) {
  std::size_t next = 0;
  auto result = read_neighbor_table([&](void* buffer, std::uint32_t* size) -> std::uint32_t {
    EXPECT_LT(next, script.size()) << "called too often";
    if (next >= script.size()) return 31;
    const Answer& answer = script[next++];
    // The first call is the size query with no buffer. Every later call must pass a buffer, and
    // that buffer must be 4-byte aligned.
    EXPECT_EQ(buffer == nullptr, next == 1) << "only the first call goes without a buffer";
    if (buffer) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % 4, 0u);
    }
    // On success the table is copied into the buffer, never more than *size bytes. Any other code
    // writes the reported size back through size.
    if (answer.code == 0 && buffer) {
      EXPECT_LE(answer.table.size(), *size);
      std::memcpy(buffer, answer.table.data(), std::min<std::size_t>(answer.table.size(), *size));
    } else {
      *size = answer.size;
    }
    return answer.code;
  });
  // Every answer must be used, so the reader's exact number of calls is part of each case.
  EXPECT_EQ(next, script.size()) << "not every answer was asked for";
  return result;
}

// Two answers of too small, at 28 and then 52 bytes, are followed by a full two-row table. The
// reader must size its buffer from the last answer, read both rows field by field and keep the
// invalid-type row, because filtering happens later.
TEST(LocalNetwork, ReadsTheNeighbourTable) {
  const std::vector<NeighborRow> rows = {{7, 6, ip(10, 0, 0, 9), kNeighborTypeDynamic},
                                         {8, 0, ip(192, 168, 1, 2), kNeighborTypeInvalid}};
  // The table grows once; the next size is taken from the second answer; 76 bytes is
  // enough for exactly the announced rows.
  auto read = run({{kInsufficientBuffer, 28}, {kInsufficientBuffer, 52}, {0, 0, table_bytes(2, rows)}});
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].interface_index, 7u);
  EXPECT_EQ((*read)[0].physical_length, 6u);
  EXPECT_EQ((*read)[0].address, ip(10, 0, 0, 9));
  EXPECT_EQ((*read)[0].type, kNeighborTypeDynamic);
  EXPECT_EQ((*read)[1].address, ip(192, 168, 1, 2));
  EXPECT_EQ((*read)[1].type, kNeighborTypeInvalid);
}

// With no error, an empty list is expected. With an empty error text, only os_code is checked. A
// validation fault keeps os_code 0.
struct TableCase {
  const char* what;
  std::vector<Answer> script;
  std::optional<std::string> error;  // none: an empty list
  int os_code = 0;
};

// A reported size is accepted from 28 bytes, one header plus one row, up to 1,048,576 bytes. After
// the size query, three buffered calls that all answer too small end with the "changed during
// lookup" error. A non-zero code other than these two is passed on as the error's os_code.
TEST(LocalNetwork, NeighbourTableAnswersAndFaults) {
  const std::vector<NeighborRow> one = {{1, 6, ip(10, 0, 0, 9), kNeighborTypeDynamic}};
  const TableCase cases[] = {
      {"empty at once", {{kNoData}}, std::nullopt},
      {"empty by the second call", {{kInsufficientBuffer, 28}, {kNoData}}, std::nullopt},
      {"no rows", {{kInsufficientBuffer, 28}, {0, 0, table_bytes(0, {})}}, std::nullopt},
      {"first call fails", {{50}}, "", 50},
      {"second call fails", {{kInsufficientBuffer, 28}, {5}}, "", 5},
      {"size too small", {{kInsufficientBuffer, 27}}, "Invalid IPv4 neighbor table size"},
      {"size too large", {{kInsufficientBuffer, 1'048'577}}, "Invalid IPv4 neighbor table size"},
      {"grown size too large", {{kInsufficientBuffer, 28}, {kInsufficientBuffer, 1'048'577}},
       "Invalid IPv4 neighbor table size"},
      {"keeps growing",
       {{kInsufficientBuffer, 28}, {kInsufficientBuffer, 52}, {kInsufficientBuffer, 76}, {kInsufficientBuffer, 100}},
       "IPv4 neighbor table changed during lookup"},
      // 30 bytes round up to 32: room for one row, not two.
      {"more rows than the buffer holds", {{kInsufficientBuffer, 30}, {0, 0, table_bytes(2, one)}},
       "Invalid IPv4 neighbor row count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = run(c.script);
    if (!c.error) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_TRUE(read->empty());
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().os_code, c.os_code);
      if (!c.error->empty()) {
        EXPECT_EQ(read.error().message, *c.error);
      }
    }
  }
  // The largest size allowed is still read.
  auto largest = run({{kInsufficientBuffer, 1'048'576}, {0, 0, table_bytes(1, one)}});
  // 1,048,576 is the top of the accepted size range, one byte below the size refused in the "size
  // too large" case.
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), 1u);
}

}  // namespace
}  // namespace brm::discovery
