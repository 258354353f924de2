/*
 * Opens the listening socket and starts the network tasks. Discovery feeds heard advertisements
 * into a channel, the nearby collector drains it, and the accept loop owns the listener. Any
 * failure to open, bind, listen or read the bound port returns an io error before any task starts.
 * `ready` is set only after all three tasks are spawned.
 */
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/spawn.h"
#include "network/discovery/discovery.h"
#include "network/runtime/network_tasks.h"

namespace brm::runtime {

namespace {

using Outcome = std::expected<void, secure::ConnectionError>;
using boost::asio::ip::tcp;

std::unexpected<secure::ConnectionError> io_failure(const boost::system::error_code& error) {
  return std::unexpected(secure::ConnectionError::io(error));
}

}  // namespace

Runtime::Task<Outcome> Runtime::start_network() {
  const auto executor = co_await boost::asio::this_coro::executor;
  // Port 0: the system picks a free port, and discovery advertises whichever it was.
  tcp::acceptor listener(executor);
  boost::system::error_code error;
  if (listener.open(tcp::v4(), error); error) co_return io_failure(error);
  if (listener.bind(tcp::endpoint(boost::asio::ip::address_v4::any(), 0), error); error) co_return io_failure(error);
  if (listener.listen(tcp::socket::max_listen_connections, error); error) co_return io_failure(error);
  const auto local = listener.local_endpoint(error);
  if (error) co_return io_failure(error);

  // Bounded at `kAdvertisementQueueCapacity` (64) advertisements waiting for the collector.
  auto [heard_sender, heard_receiver] = base::channel<NearbyPeer>(kAdvertisementQueueCapacity);
  const auto self = shared_from_this();
  base::spawn(executor, discovery::discovery_loop(self, local.port(), std::move(heard_sender)));
  base::spawn(executor, nearby_collector(self, std::move(heard_receiver)));
  base::spawn(executor, accept_loop(self, std::move(listener)));
  co_await with_state([](RuntimeState& state) { state.ready = true; });
  co_return Outcome{};
}

}  // namespace brm::runtime
