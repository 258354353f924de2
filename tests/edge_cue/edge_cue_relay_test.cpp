#include "edge_cue/edge_cue_relay.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/spawn.h"
#include "edge_cue/cue_fakes.h"
#include "support/async_test.h"

namespace brm::edge_cue {
namespace {

TEST(EdgeCueRelay, TurnsRequestsIntoCuesUntilItFallsBehind) {
  boost::asio::io_context io;
  auto clock = std::make_shared<base::ManualClock>();
  testing::FakeCue fake(io, clock);
  auto requests = base::broadcast<runtime::EdgeCueRequest>(8);
  auto relay = test::start(io, edge_cue_listener(requests.subscribe(), fake.cue));

  requests.send({1, 32768});
  test::drain(io);
  EXPECT_EQ(fake.cue->generation(), 1u);

  // Nine requests before the relay runs once: it ends, and later hand-overs show nothing.
  for (int i = 0; i < 9; ++i) requests.send({0, 0});
  test::drain(io);
  EXPECT_TRUE(relay->done);
  const auto generation = fake.cue->generation();
  requests.send({1, 32768});
  test::drain(io);
  EXPECT_EQ(fake.cue->generation(), generation);
  // The preview calls the cue directly.
  fake.cue->trigger(1, 32768);
  EXPECT_EQ(fake.cue->generation(), generation + 1);
  // Every animation runs to its end before the clock goes.
  for (int i = 0; i < 10; ++i) {
    test::drain(io);
    fake.system->run_main();
    clock->advance(std::chrono::milliseconds(30));
  }
  test::drain(io);
}

}  // namespace
}  // namespace brm::edge_cue
