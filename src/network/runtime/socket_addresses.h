// The runtime's addresses as the socket layer writes them, and back.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "network/runtime/addresses.h"

namespace brm::runtime {

inline IpAddress ip_address_of(const boost::asio::ip::address& address) {
  if (address.is_v4()) return Ipv4Address{address.to_v4().to_uint()};
  return Ipv6Address{address.to_v6().to_bytes()};
}

inline boost::asio::ip::tcp::endpoint endpoint_of(const DialAddress& address) {
  return {boost::asio::ip::address_v4(address.ip.value), address.port};
}

}  // namespace brm::runtime
