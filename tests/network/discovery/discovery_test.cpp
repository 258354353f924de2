// Discovery's start check and the receive failures it lives through, without any network traffic.
#include <optional>
#include <string>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "base/channel.h"
#include "network/discovery/discovery.h"
#include "network/runtime/runtime_support.h"
#include "network/runtime/warnings.h"

namespace brm::discovery {
namespace {

class DiscoveryStart : public runtime::testing::RuntimeTest {};

TEST_F(DiscoveryStart, WithoutAListenerPortEndsWithTheDiscoveryWarning) {
  auto [heard, collector] = base::channel<runtime::NearbyPeer>(64);
  run(discovery_loop(runtime_, 0, std::move(heard)));
  auto warning = run(runtime_->with_state([](runtime::RuntimeState& state) { return state.warning; }));
  EXPECT_EQ(warning, std::optional<std::string>(runtime::warning::kDiscoveryError));
}

TEST(DiscoveryReceive, OnlyRefusalsResetsAndOversizedDatagramsAreLivedThrough) {
  namespace error = boost::asio::error;
  EXPECT_TRUE(is_ignored_receive_error(error::connection_refused));
  EXPECT_TRUE(is_ignored_receive_error(error::connection_reset));
  // What Windows reports for a datagram longer than the buffer.
  EXPECT_TRUE(is_ignored_receive_error(error::message_size));
  for (const auto failure : {error::network_down, error::bad_descriptor, error::no_buffer_space, error::access_denied})
    EXPECT_FALSE(is_ignored_receive_error(failure)) << boost::system::error_code(failure).message();
}

}  // namespace
}  // namespace brm::discovery
