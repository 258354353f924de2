// The host build's stand-in for the local network scope: getifaddrs, interface
// ioctls and the kernel's ARP table. Everything goes through sockets or
// /proc/thread-self, so a thread that has entered a network namespace sees that
// namespace. veth devices count as wired hardware, so that tests can build a LAN
// out of network namespaces.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "base/os_error.h"
#include "network/discovery/local_network_os.h"

namespace brm::discovery::scope_os {
namespace {

ScopeError errno_error(int code) { return {code, base::os_error_text(code)}; }

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool valid() const { return fd_ >= 0; }
  bool request(unsigned long code, void* argument) const { return ::ioctl(fd_, code, argument) == 0; }

 private:
  int fd_;
};

Ipv4Address from_in_addr(const in_addr& address) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
  return Ipv4Address::from_octets(bytes[0], bytes[1], bytes[2], bytes[3]);
}

Ipv4Address from_sockaddr(const sockaddr* address) {
  return from_in_addr(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
}

// Hardware as far as this stand-in is concerned: a device on a bus, or a veth.
bool is_hardware(const Socket& socket, ifreq request) {
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  request.ifr_data = reinterpret_cast<char*>(&info);
  if (!socket.request(SIOCETHTOOL, &request)) return false;
  const std::string_view driver(info.driver, strnlen(info.driver, sizeof info.driver));
  // tun reports a pseudo bus of its own.
  return driver == "veth" || (info.bus_info[0] != '\0' && driver != "tun");
}

// SIOCGIWNAME from the wireless extensions, whose header clashes with <net/if.h>;
// only wireless devices answer it. Its reply (16 bytes) fits in an ifreq.
constexpr unsigned long kWirelessNameRequest = 0x8B01;

bool is_wireless(const Socket& socket, ifreq request) { return socket.request(kWirelessNameRequest, &request); }

// One row of /proc/net/arp: address, hardware type, flags, hardware address, mask, device.
std::optional<NeighborRow> parse_arp_line(const std::string& line) {
  std::istringstream fields(line);
  std::string address, hardware_type, flags, hardware_address, mask, device;
  if (!(fields >> address >> hardware_type >> flags >> hardware_address >> mask >> device)) return std::nullopt;
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return std::nullopt;
  unsigned long flag_bits = 0;
  try {
    flag_bits = std::stoul(flags, nullptr, 16);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  NeighborRow row;
  row.address = from_in_addr(parsed);
  row.interface_index = ::if_nametoindex(device.c_str());
  // An entry still being resolved shows an all-zero hardware address: it has none yet.
  const bool has_hardware = hardware_address.find_first_not_of("0:") != std::string::npos;
  row.physical_length = has_hardware ? static_cast<std::uint32_t>(std::ranges::count(hardware_address, ':') + 1) : 0;
  row.type = (flag_bits & ATF_PERM)  ? kNeighborTypeStatic
             : (flag_bits & ATF_COM) ? kNeighborTypeDynamic
                                     : kNeighborTypeInvalid;
  return row;
}

}  // namespace

ScopeResult<std::vector<InterfaceListing>> list_interfaces() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return std::unexpected(errno_error(errno));
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(raw, &::freeifaddrs);

  std::vector<InterfaceListing> listings;
  for (const ifaddrs* entry = raw; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const std::uint32_t index = ::if_nametoindex(entry->ifa_name);
    if (index == 0) continue;  // gone since the listing was taken
    auto listing = std::ranges::find(listings, index, &InterfaceListing::index);
    if (listing == listings.end()) {
      listings.push_back({index, (entry->ifa_flags & IFF_LOOPBACK) != 0, {}});
      listing = listings.end() - 1;
    }
    std::optional<Ipv4Address> netmask;
    if (entry->ifa_netmask) netmask = from_sockaddr(entry->ifa_netmask);
    listing->addresses.push_back({from_sockaddr(entry->ifa_addr), netmask});
  }
  return listings;
}

std::optional<InterfaceStatus> interface_status(std::uint32_t interface_index) {
  char name[IF_NAMESIZE] = {};
  if (!::if_indextoname(interface_index, name)) return std::nullopt;
  const Socket socket;
  if (!socket.valid()) return std::nullopt;
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);

  ifreq flags = request;
  if (!socket.request(SIOCGIFFLAGS, &flags)) return std::nullopt;
  ifreq hardware_address = request;
  if (!socket.request(SIOCGIFHWADDR, &hardware_address)) return std::nullopt;

  InterfaceStatus status;
  status.up = (flags.ifr_flags & IFF_UP) && (flags.ifr_flags & IFF_RUNNING);
  status.hardware = is_hardware(socket, request);
  if (hardware_address.ifr_hwaddr.sa_family == ARPHRD_ETHER)
    status.type = is_wireless(socket, request) ? kInterfaceTypeWifi : kInterfaceTypeEthernet;
  return status;
}

ScopeResult<std::vector<NeighborRow>> neighbor_rows() {
  std::ifstream table("/proc/thread-self/net/arp");
  if (!table) return std::unexpected(errno_error(errno != 0 ? errno : EIO));
  std::vector<NeighborRow> rows;
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line))
    if (auto row = parse_arp_line(line)) rows.push_back(*row);
  if (table.bad()) return std::unexpected(errno_error(EIO));
  return rows;
}

}  // namespace brm::discovery::scope_os
