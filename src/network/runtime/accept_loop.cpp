/*
 * Accepts control connections until the runtime shuts down and spawns run_connection for each
 * admitted one with no expected peer, so this side acts as responder. A failed accept is retried.
 * A connection is dropped when its remote endpoint cannot be read, is not IPv4, or fails
 * admits_peer. The socket is then closed as it leaves scope.
 */
#include <optional>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/race.h"
#include "base/spawn.h"
#include "network/runtime/admission.h"
#include "network/runtime/connection.h"
#include "network/runtime/socket_addresses.h"
#include "network/runtime/network_tasks.h"

namespace brm::runtime {

namespace {

using boost::asio::ip::tcp;

// None when the accept failed; the loop simply tries again.
boost::asio::awaitable<std::optional<tcp::socket>> accept_one(tcp::acceptor& listener) {
  boost::system::error_code error;
  // redirect_error turns an accept failure into a value instead of an exception, so one bad accept
  // does not end the loop.
  auto stream = co_await listener.async_accept(boost::asio::redirect_error(boost::asio::use_awaitable, error));
  if (error) co_return std::nullopt;
  co_return std::move(stream);
}

}  // namespace

boost::asio::awaitable<void> accept_loop(SharedRuntime runtime, tcp::acceptor listener) {
  const auto executor = co_await boost::asio::this_coro::executor;
  for (;;) {
    auto accepted = co_await base::with_cancellation(runtime->shutdown_token(), accept_one(listener));
    // The outer optional is empty when shutdown cancelled the wait, which ends the loop. An empty
    // inner optional means a failed accept.
    if (!accepted) break;
    if (!*accepted) continue;
    tcp::socket stream = std::move(**accepted);
    boost::system::error_code no_delay_failed;  // the connection works without it
    stream.set_option(tcp::no_delay(true), no_delay_failed);
    boost::system::error_code gone;
    const auto remote = stream.remote_endpoint(gone);
    if (gone || !remote.address().is_v4()) continue;
    // Asked anew for each connection: adapters come and go while the program runs.
    if (!admits_peer(ip_address_of(remote.address()), discovery::local_ipv4_networks())) continue;
    // The connection runs detached, and the loop goes straight back to accepting.
    base::spawn(executor, run_connection(runtime, std::move(stream), std::nullopt));
  }
  // Once shutdown ends the loop, the listener is closed so no further connections are queued.
  listener.close();
}

}  // namespace brm::runtime
