// The local network scope from the IP Helper API.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstddef>

#include "base/os_error.h"
#include "network/discovery/local_network_os.h"

namespace brm::discovery::scope_os {
namespace {

// The build stops here if the platform headers give MIB_IPNETROW or MIB_IPNETTABLE a layout other
// than these sizes and offsets.
static_assert(sizeof(MIB_IPNETROW) == 24 && offsetof(MIB_IPNETROW, dwAddr) == 16 &&
                  offsetof(MIB_IPNETROW, dwType) == 20 && offsetof(MIB_IPNETTABLE, table) == 4,
              "the neighbour table reader expects the documented row layout");

// The adapter query leaves out anycast, multicast, DNS-server and friendly-name data, so the
// buffer mostly holds what to_listing reads: index, type and unicast addresses.
constexpr ULONG kAdapterFlags =
    GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
constexpr int kAdapterAttempts = 4;  // the list may grow between the size answer and the next call

Ipv4Address from_sockaddr(const SOCKADDR* address) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  return Ipv4Address::from_octets(bytes[0], bytes[1], bytes[2], bytes[3]);
}

InterfaceListing to_listing(const IP_ADAPTER_ADDRESSES& adapter) {
  InterfaceListing listing;
  listing.index = adapter.IfIndex;
  // Only a software loopback adapter counts as internal.
  listing.internal = adapter.IfType == IF_TYPE_SOFTWARE_LOOPBACK;
  for (const auto* unicast = adapter.FirstUnicastAddress; unicast; unicast = unicast->Next) {
    const SOCKADDR* address = unicast->Address.lpSockaddr;
    // Entries that are not IPv4, or whose stated length is shorter than a sockaddr_in, are skipped
    // so that from_sockaddr never reads past the record.
    if (!address || address->sa_family != AF_INET || unicast->Address.iSockaddrLength < int{sizeof(sockaddr_in)})
      continue;
    listing.addresses.push_back({from_sockaddr(address), netmask_from_prefix(unicast->OnLinkPrefixLength)});
  }
  return listing;
}

}  // namespace

ScopeResult<std::vector<InterfaceListing>> list_interfaces() {
  // On ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses writes the size it needs into `size`, and the
  // next attempt allocates that much.
  ULONG size = 16 * 1024;
  for (int attempt = 0; attempt < kAdapterAttempts; ++attempt) {
    // 64-bit words: the adapter records need 8-byte alignment.
    std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    // Tells the call the real buffer length after rounding up to whole 8-byte words. For example,
    // 16 * 1024 stays 16384, and 100 would become 104.
    size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    const ULONG code = GetAdaptersAddresses(AF_INET, kAdapterFlags, nullptr, first, &size);
    if (code == ERROR_BUFFER_OVERFLOW) continue;
    // No IPv4 adapters at all is an empty list, not a failure.
    if (code == ERROR_NO_DATA) return std::vector<InterfaceListing>{};
    if (code != NO_ERROR) return std::unexpected(ScopeError{static_cast<int>(code), base::os_error_text(static_cast<int>(code))});
    std::vector<InterfaceListing> listings;
    for (const auto* adapter = first; adapter; adapter = adapter->Next) listings.push_back(to_listing(*adapter));
    return listings;
  }
  // Reached only after every attempt overflowed, meaning the list kept outgrowing the buffer.
  return std::unexpected(ScopeError{ERROR_BUFFER_OVERFLOW, base::os_error_text(ERROR_BUFFER_OVERFLOW)});
}

std::optional<InterfaceStatus> interface_status(std::uint32_t interface_index) {
  MIB_IF_ROW2 row{};  // LUID left zero: the index decides
  row.InterfaceIndex = interface_index;
  if (GetIfEntry2(&row) != NO_ERROR) return std::nullopt;
  // The interface is up only when OperStatus reports up. The IfType number is passed through
  // unchanged as the interface type.
  return InterfaceStatus{row.OperStatus == IfOperStatusUp, row.InterfaceAndOperStatusFlags.HardwareInterface != 0,
                         static_cast<std::uint32_t>(row.Type)};
}

ScopeResult<std::vector<NeighborRow>> neighbor_rows() {
  // Converts between the uint32 size and GetIpNetTable's ULONG size in both directions, so the
  // call's written-back size reaches the caller whatever the result code. FALSE asks for the table
  // unsorted.
  return read_neighbor_table([](void* buffer, std::uint32_t* size) -> std::uint32_t {
    ULONG given = *size;
    const DWORD code = GetIpNetTable(static_cast<PMIB_IPNETTABLE>(buffer), &given, FALSE);
    *size = given;
    return code;
  });
}

}  // namespace brm::discovery::scope_os
