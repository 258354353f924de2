// One control connection from the first byte to the last: set-up, pairing, then the connection loop.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "network/runtime/runtime.h"
#include "network/runtime/runtime_state.h"

namespace brm::runtime {

// Runs the connection on `stream` until it is over; the stream closes when it returns.
// `expected` is the PC this side dialled (initiator); none for an accepted connection.
boost::asio::awaitable<void> run_connection(SharedRuntime runtime, boost::asio::ip::tcp::socket stream,
                                            std::optional<NearbyPeer> expected);

// The dialled PC's advertised name, else the nearby list's name when the state lock is free right now.
std::optional<std::string> lookup_nearby_name(Runtime& runtime, std::optional<std::string> name,
                                              const std::string& peer_id);
// The name shown for a PC that has none.
std::string peer_display_name(std::optional<std::string> name);

}  // namespace brm::runtime
