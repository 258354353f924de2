// The IP addresses the peer runtime keeps for a PC: where to dial it and where its connection came from.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <variant>

#include "network/discovery/ipv4_address.h"

namespace brm::runtime {

using discovery::Ipv4Address;

struct Ipv6Address {
  std::array<std::uint8_t, 16> octets{};
  auto operator<=>(const Ipv6Address&) const = default;
};

// A remote address without a port.
using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

// Discovery hears PCs over IPv4 only, so a dialable address is always IPv4.
struct DialAddress {
  Ipv4Address ip;
  std::uint16_t port = 0;
  auto operator<=>(const DialAddress&) const = default;
};

}  // namespace brm::runtime
