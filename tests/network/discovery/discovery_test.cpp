// Discovery's start check and the receive failures it lives through, without any network traffic.
#include <optional>
#include <string>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "base/channel.h"
#include "network/discovery/discovery.h"
#include "network/discovery/source_limit.h"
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

TEST(DiscoverySourceLimit, AFloodingSenderIsCutOffWithoutSilencingTheOthers) {
  using namespace std::chrono_literals;
  SourceLimit limit;
  const base::Clock::time_point start{};
  const std::uint32_t flooder = 0x0a000009, peer = 0x0a000002;
  std::size_t read = 0;
  for (int i = 0; i < 300; ++i) read += limit.admit(flooder, start + i * 3ms);
  EXPECT_EQ(read, SourceLimit::kPerSecond);
  EXPECT_TRUE(limit.admit(peer, start + 900ms));
  EXPECT_TRUE(limit.admit(flooder, start + 1s));  // a new second

  // A sender per address cannot take every place either: the PC already counted keeps its own.
  for (std::uint32_t spoofed = 1; spoofed <= 1000; ++spoofed) limit.admit(0x0a010000 + spoofed, start + 1100ms);
  EXPECT_TRUE(limit.admit(flooder, start + 1200ms));
  EXPECT_FALSE(limit.admit(peer, start + 1200ms));  // not heard yet this second: waits for the next
  EXPECT_TRUE(limit.admit(peer, start + 2s));
}

}  // namespace
}  // namespace brm::discovery
