#include "network/discovery/discovery.h"

namespace brm::discovery {

boost::asio::awaitable<void> discovery_loop(runtime::SharedRuntime, std::uint16_t, base::Sender<runtime::NearbyPeer>) {
  co_return;  // STUB: discovery
}

}  // namespace brm::discovery
