// The runtime's own network tasks: the accept loop, the nearby collector and the dial.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/channel.h"
#include "network/runtime/runtime.h"
#include "network/runtime/runtime_state.h"

namespace brm::runtime {

// Advertisements heard by discovery, waiting for the nearby collector.
inline constexpr std::size_t kAdvertisementQueueCapacity = 64;
inline constexpr auto kDialTimeout = std::chrono::seconds(5);

// Admits connections from the local networks and runs each as the responder, until shutdown;
// the listener closes when it ends.
boost::asio::awaitable<void> accept_loop(SharedRuntime runtime, boost::asio::ip::tcp::acceptor listener);

// Keeps the nearby list from what discovery hears, and dials the trusted PC when it is this PC's
// turn; ends at shutdown or when discovery stops.
boost::asio::awaitable<void> nearby_collector(SharedRuntime runtime, base::Receiver<NearbyPeer> heard);

// One outgoing control connection, from the dial to the end of its connection; then the
// connecting id is cleared if it still names `peer`. The addresses are tried in turn until one
// answers (none given: the peer's own address); only when none does is "noAnswer" stored.
boost::asio::awaitable<void> dial_peer(SharedRuntime runtime, NearbyPeer peer, std::vector<DialAddress> addresses = {});

}  // namespace brm::runtime
