// What counts as the local network: this PC's private IPv4 networks on wired and
// Wi-Fi adapters, the peer addresses they admit and the neighbours worth probing.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "network/discovery/ipv4_address.h"

namespace brm::discovery {

// The netmask of a prefix length; none for a length above 32.
std::optional<Ipv4Address> netmask_from_prefix(unsigned prefix_length);

// One of this PC's own addresses with its netmask.
struct LocalNetwork {
  Ipv4Address address;
  Ipv4Address netmask;
  bool operator==(const LocalNetwork&) const = default;
};

// Listing and neighbour-table failures; the caller treats them as an empty result.
struct ScopeError {
  int os_code = 0;      // the operating system's code; 0 for the program's own checks
  std::string message;  // the operating system's text, or the program's sentence
};

template <class T>
using ScopeResult = std::expected<T, ScopeError>;

// ---- The address rules ----

// In 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool is_private_address(Ipv4Address address);
// Private, inside some entry's network and not that entry's own address.
bool is_local_peer_address(Ipv4Address address, std::span<const LocalNetwork> networks);
// As a local peer address, but within one entry that also excludes the network's
// own address and its broadcast address.
bool is_neighbor_probe_address(Ipv4Address address, std::span<const LocalNetwork> networks);

// ---- The system's answers, as plain records ----

inline constexpr std::uint32_t kInterfaceTypeEthernet = 6;
inline constexpr std::uint32_t kInterfaceTypeWifi = 71;

// What the system says of one interface (GetIfEntry2 on Windows).
struct InterfaceStatus {
  bool up = false;        // operational status up
  bool hardware = false;  // a hardware interface, not a virtual one
  std::uint32_t type = 0;
};

// Only an up hardware interface of type Ethernet or Wi-Fi counts.
bool interface_qualifies(const std::optional<InterfaceStatus>& status);

// None when the system cannot tell.
using InterfaceStatusLookup = std::function<std::optional<InterfaceStatus>(std::uint32_t interface_index)>;

struct InterfaceAddress {
  Ipv4Address address;
  std::optional<Ipv4Address> netmask;
};

// One entry of the system's interface list, IPv4 addresses only.
struct InterfaceListing {
  std::uint32_t index = 0;
  bool internal = false;  // loopback and the like
  std::vector<InterfaceAddress> addresses;
};

inline constexpr std::uint32_t kNeighborTypeOther = 1;
inline constexpr std::uint32_t kNeighborTypeInvalid = 2;
inline constexpr std::uint32_t kNeighborTypeDynamic = 3;
inline constexpr std::uint32_t kNeighborTypeStatic = 4;

// One row of the system's IPv4 neighbour table (MIB_IPNETROW on Windows).
struct NeighborRow {
  std::uint32_t interface_index = 0;
  std::uint32_t physical_length = 0;
  Ipv4Address address;
  std::uint32_t type = 0;
};

inline constexpr std::size_t kMaxNeighborAddresses = 32;

// The private addresses with a netmask of qualifying, non-internal interfaces,
// sorted by address (stable) without consecutive repeats of address and netmask.
std::vector<LocalNetwork> select_local_networks(std::span<const InterfaceListing> interfaces,
                                                const InterfaceStatusLookup& status);

// Neighbour probe addresses of dynamic or static rows with a hardware address on
// qualifying interfaces: ascending, without duplicates, the lowest 32.
std::vector<Ipv4Address> select_neighbor_addresses(std::span<const NeighborRow> rows,
                                                   std::span<const LocalNetwork> networks,
                                                   const InterfaceStatusLookup& status);

// The GetIpNetTable protocol: called with a buffer (or null) and its size in bytes,
// answers 0, ERROR_INSUFFICIENT_BUFFER with the size needed, ERROR_NO_DATA or another code.
using NeighborTableCall = std::function<std::uint32_t(void* buffer, std::uint32_t* size)>;

// Asks for the size, then reads the table in up to three attempts while it grows,
// and checks its sizes and row count before trusting any row.
ScopeResult<std::vector<NeighborRow>> read_neighbor_table(const NeighborTableCall& call);

// ---- This PC ----

// Called afresh whenever needed: nothing is kept between calls.
ScopeResult<std::vector<LocalNetwork>> local_ipv4_networks();
ScopeResult<std::vector<Ipv4Address>> neighbor_ipv4_addresses(std::span<const LocalNetwork> networks);

}  // namespace brm::discovery
