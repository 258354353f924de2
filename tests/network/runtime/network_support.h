// Small pieces for the runtime's network tests: nearby PCs on loopback and a port nobody listens on.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "network/runtime/runtime_state.h"

namespace brm::runtime::testing {

inline std::string device_id(char digit) { return "brm_" + std::string(64, digit); }

inline NearbyPeer loopback_peer(std::string id, std::uint16_t port, std::string name = "Tower") {
  return {std::move(id), std::move(name), DialAddress{Ipv4Address::from_octets(127, 0, 0, 1), port}};
}

// A loopback port that was free a moment ago: a dial to it is refused at once.
inline std::uint16_t closed_loopback_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

}  // namespace brm::runtime::testing
