// Finding the other copy on the local network: advertisements over UDP broadcast and to neighbours.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/channel.h"
#include "network/runtime/runtime.h"
#include "network/runtime/runtime_state.h"

namespace brm::discovery {

inline constexpr std::uint16_t kDiscoveryPort = 39431;

// Advertises this PC and puts every acceptable advertisement it hears on `heard`, until the
// runtime shuts down or nobody reads `heard`; on a fatal error it sets the warning "discoveryError".
boost::asio::awaitable<void> discovery_loop(runtime::SharedRuntime runtime, std::uint16_t listener_port,
                                            base::Sender<runtime::NearbyPeer> heard);

// Receive failures that leave discovery running: a refused or reset earlier send, and a datagram
// too large for the buffer (dropped, as every oversized one is).
bool is_ignored_receive_error(const boost::system::error_code& error);

}  // namespace brm::discovery
