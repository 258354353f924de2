/*
 * Drives the nearby collector coroutine from a test channel and reads the runtime's nearby list
 * back through `with_state`. Each `hear` pushes one advertisement and drains the io_context, so
 * the collector has handled it before the test looks. The tests cover a full list of 64 PCs and
 * which entries make room, which side of a trusted pair dials by itself, and the two ways the
 * collector ends.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "network/runtime/network_support.h"
#include "network/runtime/network_tasks.h"
#include "network/runtime/runtime_support.h"

namespace brm::runtime {
namespace {

using namespace std::chrono_literals;
using testing::device_id;
using testing::loopback_peer;

class NearbyCollectorTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The sender is kept in an optional so a test can drop it, closing the channel as discovery
    // stopping would.
    auto [sender, receiver] = base::channel<NearbyPeer>(kAdvertisementQueueCapacity);
    heard_ = std::move(sender);
    collector_ = test::start(io_, nearby_collector(runtime_, std::move(receiver)));
  }

  void hear(NearbyPeer peer) {
    // A full queue fails the test here instead of losing the advertisement without notice.
    ASSERT_EQ(heard_->try_send(std::move(peer)), base::SendStatus::Ok);
    test::drain(io_);
  }
  void hear(const std::string& id) { hear(loopback_peer(id, 1)); }

  std::map<std::string, NearbyEntry> nearby() {
    return run(runtime_->with_state([](RuntimeState& state) { return state.nearby; }));
  }
  // For n from 0 to 63 the suffix runs from 10 to 73, always two digits, so each id has 64
  // characters after the prefix, like `device_id`.
  static std::string numbered(int n) { return "brm_" + std::string(62, 'a') + std::to_string(10 + n); }

  std::optional<base::Sender<NearbyPeer>> heard_;
  std::shared_ptr<test::Outcome<void>> collector_;
};

TEST_F(NearbyCollectorTest, AFullListMakesRoomOnlyForANewPcAndOnlyFromQuietOnes) {
  for (int i = 0; i < 64; ++i) hear(numbered(i));
  // At 7 s every listed PC is still within the 8 s window, so none counts as quiet and the new PC
  // finds no room.
  clock_->advance(7s);
  hear(device_id('b'));  // every listed PC was heard within 8 s
  EXPECT_FALSE(nearby().contains(device_id('b')));

  hear(loopback_peer(numbered(0), 2, "Renamed"));
  clock_->advance(1s);
  // At 8 s only numbered(0) and numbered(1) were heard within the window; the other 62 are quiet
  // but stay listed.
  hear(numbered(1));  // a known PC is refreshed without a purge, though 62 are quiet by now
  auto listed = nearby();
  ASSERT_EQ(listed.size(), 64u);
  EXPECT_EQ(listed.at(numbered(0)).peer, loopback_peer(numbered(0), 2, "Renamed"));
  // The entry keeps the peer and the time from the renamed advertisement at the 7 s mark.
  EXPECT_EQ(listed.at(numbered(0)).last_heard, clock_->now() - 1s);

  hear(device_id('b'));
  listed = nearby();
  // A new PC purges the 62 quiet entries: 64 minus 62, plus the new one, leaves 3.
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_TRUE(listed.contains(numbered(0)) && listed.contains(numbered(1)) && listed.contains(device_id('b')));
}

TEST_F(NearbyCollectorTest, OnlyThePcWithTheSmallerIdDialsTheTrustedPcByItself) {
  // Nothing listens on this port, so each dial is refused at once and leaves no connection behind.
  const auto port = testing::closed_loopback_port();
  // '0' digits sort before any other id, 'f' digits after: so this PC dials the second only.
  for (const auto& [trusted_id, dials] : {std::pair{device_id('0'), false}, std::pair{device_id('f'), true}}) {
    SCOPED_TRACE(trusted_id);
    run([](SharedRuntime peer_runtime, std::string id) -> boost::asio::awaitable<void> {
      auto trust = co_await peer_runtime->lock_trust();
      *trust = TrustedPeer::create(std::move(id), "Tower").value();
    }(runtime_, trusted_id));
    change([](RuntimeState& state) { state.warning.reset(); });
    ASSERT_EQ(heard_->try_send(loopback_peer(trusted_id, port)), base::SendStatus::Ok);
    bool dialled = false;
    io_.restart();
    // Handlers run one at a time so `connecting_id` is seen before the refused dial clears it.
    // `try_with_state` gives nullopt while the lock is held, and `value_or` reads that as no dial.
    while (io_.poll_one() != 0)
      dialled = dialled || runtime_->try_with_state([](RuntimeState& state) { return state.connecting_id; })
                               .value_or(std::nullopt) == trusted_id;
    EXPECT_EQ(dialled, dials);
    EXPECT_TRUE(nearby().contains(trusted_id));
  }
}

TEST_F(NearbyCollectorTest, EndsWhenDiscoveryStopsAndAtShutdown) {
  // Dropping the only sender closes the channel, which is what ends the collector.
  heard_.reset();
  test::drain(io_);
  EXPECT_TRUE(collector_->done);

  auto [sender, receiver] = base::channel<NearbyPeer>(1);
  auto second = test::start(io_, nearby_collector(runtime_, std::move(receiver)));
  test::drain(io_);
  // With its sender still alive, the second collector ends only at shutdown.
  EXPECT_FALSE(second->done);
  runtime_->shutdown();
  test::drain(io_);
  EXPECT_TRUE(second->done);
}

}  // namespace
}  // namespace brm::runtime
