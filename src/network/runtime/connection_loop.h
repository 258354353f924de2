// The main loop of a registered control connection: queued messages out, keep-alive, received messages in.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/cancellation.h"
#include "base/channel.h"
#include "network/runtime/addresses.h"
#include "network/runtime/runtime.h"
#include "network/runtime/runtime_state.h"
#include "network/secure/secure_session.h"
#include "network/secure/wire_message.h"

namespace brm::runtime {

inline constexpr auto kKeepAlivePeriod = std::chrono::seconds(2);
// A peer silent for longer than this is gone; exactly this long still counts as alive.
inline constexpr auto kSilenceLimit = std::chrono::seconds(20);

// Everything the set-up hands the loop once the `ConnectedPeer` is stored.
struct EstablishedConnection {
  secure::SecureSession session;
  std::string peer_id;
  std::string name;
  IpAddress peer_address;
  base::CancellationToken token;
  base::Receiver<secure::WireMessage> input_queue;
  base::Receiver<secure::WireMessage> data_queue;
  base::Receiver<secure::WireMessage> urgent_queue;
  base::Receiver<ReleaseSignal> release_queue;
  std::array<std::uint8_t, 32> fingerprint;
};

// Runs until the connection ends, then releases what it injected, tells the input controller
// `Pause` and clears the connected slot if it is still this connection's.
boost::asio::awaitable<void> run_connection_loop(SharedRuntime runtime, EstablishedConnection connection);

}  // namespace brm::runtime
