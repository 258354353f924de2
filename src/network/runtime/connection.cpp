#include "network/runtime/connection.h"

namespace brm::runtime {

boost::asio::awaitable<void> run_connection(SharedRuntime, boost::asio::ip::tcp::socket,
                                            std::optional<NearbyPeer>) {
  co_return;  // STUB: connection set-up and loop
}

std::optional<std::string> lookup_nearby_name(Runtime&, std::optional<std::string> name, const std::string&) {
  return name;  // STUB
}

std::string peer_display_name(std::optional<std::string> name) { return name ? *name : "Nearby PC"; }

}  // namespace brm::runtime
