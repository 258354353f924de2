/*
 * Turns the system's interface list and IPv4 neighbour table into the private networks this PC is
 * on and the neighbour addresses worth probing. The entry points at the end fetch raw records
 * through scope_os and hand them to the select functions, which apply the address rules and the
 * interface checks. read_neighbor_table turns a GetIpNetTable-style call into rows and bounds
 * every size before it reads a row. Nothing is kept between calls; a QualificationCache lives for
 * one selection only.
 */
#include "network/discovery/local_network.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/os_error.h"
#include "network/discovery/local_network_os.h"

namespace brm::discovery {
namespace {

constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorNoData = 232;
constexpr std::uint32_t kTableHeaderSize = 4;  // dwNumEntries
constexpr std::uint32_t kTableRowSize = 24;    // MIB_IPNETROW
// A size below one header plus one row (28 bytes) is refused as invalid rather than read as empty.
constexpr std::uint32_t kMinTableSize = kTableHeaderSize + kTableRowSize;
// This caps the buffer at 1 MiB, room for at most (1048576 - 4) / 24 = 43690 rows.
constexpr std::uint32_t kMaxTableSize = 1'048'576;
constexpr int kTableAttempts = 3;

bool in_network(Ipv4Address address, const LocalNetwork& network) {
  return address != network.address && ((address.value ^ network.address.value) & network.netmask.value) == 0;
}

bool is_probe_target(Ipv4Address address, const LocalNetwork& network) {
  const std::uint32_t host_bits = ~network.netmask.value;
  return in_network(address, network) && address.value != (network.address.value | host_bits) &&
         (address.value & host_bits) != 0;
}

// Asks the system once per interface and call, however many rows share it.
class QualificationCache {
 public:
  explicit QualificationCache(const InterfaceStatusLookup& status) : status_(status) {}
  bool qualifies(std::uint32_t index) {
    auto [entry, inserted] = answers_.try_emplace(index, false);
    // An index is asked only once; a failed lookup is stored as false and is not retried.
    if (inserted) entry->second = interface_qualifies(status_(index));
    return entry->second;
  }

 private:
  // Held by reference, so the cache must not outlive the lookup it was built with.
  const InterfaceStatusLookup& status_;
  std::unordered_map<std::uint32_t, bool> answers_;
};

// Code 0 marks the program's own checks, as ScopeError's os_code expects.
ScopeError program_error(const char* sentence) { return {0, sentence}; }
ScopeError os_error(std::uint32_t code) {
  return {static_cast<int>(code), base::os_error_text(static_cast<int>(code))};
}

std::uint32_t load_u32(const std::byte* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);  // the table is in the machine's own byte order
  return value;
}

std::vector<NeighborRow> parse_neighbor_table(const std::byte* table, std::uint32_t count) {
  std::vector<NeighborRow> rows;
  rows.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Row i starts after the 4-byte header at 24 bytes a row, so row 2 starts at 4 + 48 = 52. The
    // caller has already bounded count by the buffer.
    const std::byte* row = table + kTableHeaderSize + i * kTableRowSize;
    // dwAddr holds the octets in network order, whatever the machine's order.
    const auto* octets = reinterpret_cast<const std::uint8_t*>(row + 16);
    // The fields follow NeighborRow's order: interface index at offset 0, hardware-address length
    // at 4, address at 16, type at 20.
    rows.push_back({load_u32(row), load_u32(row + 4),
                    Ipv4Address::from_octets(octets[0], octets[1], octets[2], octets[3]), load_u32(row + 20)});
  }
  return rows;
}

}  // namespace

std::string Ipv4Address::to_string() const {
  return std::to_string(octet(0)) + "." + std::to_string(octet(1)) + "." + std::to_string(octet(2)) + "." +
         std::to_string(octet(3));
}

std::optional<Ipv4Address> netmask_from_prefix(unsigned prefix_length) {
  if (prefix_length > 32) return std::nullopt;
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled on its own. Prefix 24 gives
  // ~0 << 8, which is 255.255.255.0.
  if (prefix_length == 0) return Ipv4Address{0};
  return Ipv4Address{~std::uint32_t{0} << (32 - prefix_length)};
}

bool is_private_address(Ipv4Address address) {
  const std::uint8_t first = address.octet(0), second = address.octet(1);
  return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

bool is_local_peer_address(Ipv4Address address, std::span<const LocalNetwork> networks) {
  return is_private_address(address) &&
         std::ranges::any_of(networks, [&](const LocalNetwork& n) { return in_network(address, n); });
}

bool is_neighbor_probe_address(Ipv4Address address, std::span<const LocalNetwork> networks) {
  return is_private_address(address) &&
         std::ranges::any_of(networks, [&](const LocalNetwork& n) { return is_probe_target(address, n); });
}

bool interface_qualifies(const std::optional<InterfaceStatus>& status) {
  return status && status->up && status->hardware &&
         (status->type == kInterfaceTypeEthernet || status->type == kInterfaceTypeWifi);
}

std::vector<LocalNetwork> select_local_networks(std::span<const InterfaceListing> interfaces,
                                                const InterfaceStatusLookup& status) {
  std::vector<LocalNetwork> networks;
  for (const auto& interface : interfaces) {
    // An interface whose status the system cannot give is skipped like an internal one. Addresses
    // without a netmask are dropped.
    if (interface.internal || !interface_qualifies(status(interface.index))) continue;
    for (const auto& entry : interface.addresses)
      if (entry.netmask && is_private_address(entry.address)) networks.push_back({entry.address, *entry.netmask});
  }
  // The sort is stable and on the address only, so unique removes only entries equal in both
  // address and netmask. The same address with two masks stays twice, in listing order.
  std::ranges::stable_sort(networks, {}, &LocalNetwork::address);
  networks.erase(std::unique(networks.begin(), networks.end()), networks.end());
  return networks;
}

std::vector<Ipv4Address> select_neighbor_addresses(std::span<const NeighborRow> rows,
                                                   std::span<const LocalNetwork> networks,
                                                   const InterfaceStatusLookup& status) {
  std::vector<Ipv4Address> addresses;
  // With no networks no row can pass, so status is never asked.
  if (networks.empty()) return addresses;
  QualificationCache cache(status);
  for (const auto& row : rows) {
    if (row.type != kNeighborTypeDynamic && row.type != kNeighborTypeStatic) continue;
    // Rows of other or invalid type, and rows whose hardware-address length is zero, are skipped.
    if (row.physical_length == 0 || !is_neighbor_probe_address(row.address, networks)) continue;
    // Status is checked last, so it is asked only for rows that already pass the address rules.
    if (cache.qualifies(row.interface_index)) addresses.push_back(row.address);
  }
  std::ranges::sort(addresses);
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  // The list is sorted first, so the cut keeps the 32 lowest addresses.
  if (addresses.size() > kMaxNeighborAddresses) addresses.resize(kMaxNeighborAddresses);
  return addresses;
}

ScopeResult<std::vector<NeighborRow>> read_neighbor_table(const NeighborTableCall& call) {
  std::uint32_t size = 0;
  // The first call passes no buffer and only asks for the size. Any answer other than
  // insufficient-buffer or no-data is reported as an OS error.
  std::uint32_t code = call(nullptr, &size);
  if (code == kErrorNoData) return std::vector<NeighborRow>{};
  if (code != kErrorInsufficientBuffer) return std::unexpected(os_error(code));

  for (int attempt = 0; attempt < kTableAttempts; ++attempt) {
    if (size < kMinTableSize || size > kMaxTableSize)
      return std::unexpected(program_error("Invalid IPv4 neighbor table size"));
    // Words, so the rows' 32-bit fields are aligned as the system writes them.
    std::vector<std::uint32_t> buffer((size + 3) / 4);
    const auto capacity = static_cast<std::uint32_t>(buffer.size() * sizeof(std::uint32_t));
    // The size is rounded up to whole words: a need of 30 bytes gives 8 words, and the call is
    // told the full 32 bytes.
    size = capacity;
    code = call(buffer.data(), &size);
    if (code == kErrorNoData) return std::vector<NeighborRow>{};
    if (code == kErrorInsufficientBuffer) continue;  // the table grew; `size` is the new need
    if (code != 0) return std::unexpected(os_error(code));

    const auto* table = reinterpret_cast<const std::byte*>(buffer.data());
    const std::uint32_t count = load_u32(table);
    // The count comes from the system's bytes, so it is bounded before any row is read: 100 bytes
    // of capacity admit at most (100 - 4) / 24 = 4 rows.
    if (count > (capacity - kTableHeaderSize) / kTableRowSize)
      return std::unexpected(program_error("Invalid IPv4 neighbor row count"));
    return parse_neighbor_table(table, count);
  }
  // Reached after three insufficient-buffer answers in a row.
  return std::unexpected(program_error("IPv4 neighbor table changed during lookup"));
}

ScopeResult<std::vector<LocalNetwork>> local_ipv4_networks() {
  auto interfaces = scope_os::list_interfaces();
  if (!interfaces) return std::unexpected(std::move(interfaces.error()));
  // A listing failure is passed on unchanged; interface status is looked up through scope_os for
  // each interface.
  return select_local_networks(*interfaces, scope_os::interface_status);
}

ScopeResult<std::vector<Ipv4Address>> neighbor_ipv4_addresses(std::span<const LocalNetwork> networks) {
  auto rows = scope_os::neighbor_rows();
  if (!rows) return std::unexpected(std::move(rows.error()));
  return select_neighbor_addresses(*rows, networks, scope_os::interface_status);
}

}  // namespace brm::discovery
