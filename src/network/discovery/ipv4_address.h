// An IPv4 address as the network code compares, masks and prints it.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace brm::discovery {

// An IPv4 address as a number whose most significant byte is the first octet, so
// that 10.0.0.2 < 10.0.0.10 < 192.168.0.1 (the form asio's address_v4::to_uint uses).
struct Ipv4Address {
  std::uint32_t value = 0;

  static constexpr Ipv4Address from_octets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
            static_cast<std::uint32_t>(c) << 8 | d};
  }
  std::uint8_t octet(int i) const { return static_cast<std::uint8_t>(value >> (24 - 8 * i)); }
  std::string to_string() const;

  auto operator<=>(const Ipv4Address&) const = default;
};

}  // namespace brm::discovery
