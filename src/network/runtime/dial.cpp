/*
 * Carries one outgoing connection from its claim to its end. `Runtime::connect` sets the
 * connecting id under the state lock, spawns `dial_peer` and returns at once. `dial_peer` tries
 * each address under a timeout and shutdown cancellation, runs the connection on the first socket
 * that connects, and then clears the connecting id on every path. While that id is set, no second
 * dial can be claimed.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/race.h"
#include "base/spawn.h"
#include "network/runtime/connection.h"
#include "network/runtime/nearby.h"
#include "network/runtime/network_tasks.h"
#include "network/runtime/socket_addresses.h"
#include "network/runtime/status.h"
#include "network/runtime/warnings.h"

namespace brm::runtime {

namespace {

using Outcome = std::expected<void, secure::ConnectionError>;
using boost::asio::ip::tcp;

// The error comes back as a value, not as an exception, so the caller can tell a failed connect
// apart from a timeout or a cancellation.
boost::asio::awaitable<boost::system::error_code> connect_to(tcp::socket& stream, tcp::endpoint endpoint) {
  boost::system::error_code error;
  co_await stream.async_connect(endpoint, boost::asio::redirect_error(boost::asio::use_awaitable, error));
  co_return error;
}

struct DialPlan {
  NearbyPeer peer;
  std::vector<DialAddress> addresses;  // tried in this order
};

// The PC to dial, with the connecting id set for it; or why not.
std::expected<DialPlan, secure::ConnectionError> claim_dial(RuntimeState& state, const std::string& peer_id,
                                                            base::Clock::time_point now) {
  // Already paused, connected, pairing or dialling gives `not_approved`; an unknown id or one not
  // heard recently gives `wrong_device`.
  if (state.paused || state.connected || state.pairing || state.connecting_id)
    return std::unexpected(secure::ConnectionError::not_approved());
  const auto found = state.nearby.find(peer_id);
  if (found == state.nearby.end() || !heard_recently(found->second.last_heard, now))
    return std::unexpected(secure::ConnectionError::wrong_device());
  // Set in the same state access as the checks, so two concurrent connects cannot both pass them.
  state.connecting_id = peer_id;
  return DialPlan{found->second.peer, dial_order(found->second, now)};
}

}  // namespace

boost::asio::awaitable<void> dial_peer(SharedRuntime runtime, NearbyPeer peer, std::vector<DialAddress> addresses) {
  if (addresses.empty()) addresses.push_back(peer.address);
  std::optional<tcp::socket> connected;
  for (const auto& address : addresses) {
    // Each attempt gets a fresh socket; one whose connect failed or timed out is discarded.
    tcp::socket stream(co_await boost::asio::this_coro::executor);
    const auto attempt = co_await base::with_cancellation(
        runtime->shutdown_token(),
        base::with_timeout(runtime->clock(), kDialTimeout, connect_to(stream, endpoint_of(address))));
    // An empty result means the wait was cancelled by shutdown, so no further address is tried.
    if (!attempt) break;  // shutdown
    // The outer value is present when the timeout did not fire, and an empty error code means
    // connected. Example: with addresses A and B, A silent for `kDialTimeout` (5 s) moves on to B.
    if (*attempt && !**attempt) {
      // This is the address that answered, recorded as `last_dialled` and passed to
      // `run_connection`.
      peer.address = address;
      connected = std::move(stream);
      break;
    }
  }
  // Read after the loop, so a dial ended by shutdown stores no warning.
  const bool shut_down = runtime->shutdown_token().is_cancelled();
  if (connected) {
    // `dial_order` sorts this IP behind the other recently heard addresses on the next dial.
    co_await runtime->with_state([&peer](RuntimeState& state) {
      if (auto entry = state.nearby.find(peer.id); entry != state.nearby.end())
        entry->second.last_dialled = peer.address.ip;
    });
    boost::system::error_code no_delay_failed;  // the connection works without it
    connected->set_option(tcp::no_delay(true), no_delay_failed);
    try {
      co_await run_connection(runtime, std::move(*connected), peer);
    } catch (...) {
      // Whatever ended the connection, the connecting id must not stay set.
    }
  } else if (!shut_down) {
    co_await runtime->set_warning(std::string(warning::kNoAnswer));
  }
  // Cleared only while it still names this peer.
  co_await runtime->with_state([&peer](RuntimeState& state) {
    if (state.connecting_id == peer.id) state.connecting_id.reset();
  });
}

Runtime::Task<Outcome> Runtime::connect(std::string peer_id) {
  auto target = co_await with_state(
      [this, &peer_id](RuntimeState& state) { return claim_dial(state, peer_id, clock_->now()); });
  if (!target) co_return std::unexpected(target.error());
  // The returned outcome reports only the claim, not whether the dial or connection succeeds.
  base::spawn(co_await boost::asio::this_coro::executor,
              dial_peer(shared_from_this(), std::move(target->peer), std::move(target->addresses)));
  co_return Outcome{};
}

}  // namespace brm::runtime
