/*
 * Tests the watch and oneshot primitives. A watch receiver counts the current value as already
 * seen when it subscribes, and after several sends it wakes with only the newest one. Once its
 * sender is dropped, it yields the last value once and then nullopt. A oneshot delivers one value,
 * reports a sender dropped unsent and tells the sender when the receiver is gone; with_timeout on
 * a ManualClock ends a wait exactly at its deadline.
 */
#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/race.h"
#include "base/oneshot.h"
#include "base/watch.h"
#include "support/async_test.h"

namespace brm::base {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::drain;
using test::run_until_done;
using test::start;

TEST(Watch, ReaderStartsWithTheCurrentValueSeenAndWakesForTheLatestOne) {
  asio::io_context io;
  auto tx = watch<int>(1);
  tx.send(2);
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.get(), 2);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.try_changed(), std::nullopt);

  auto change = start(io, rx.changed());
  drain(io);
  EXPECT_FALSE(change->done);
  std::thread([&tx] {
    tx.send(3);
    tx.send(4);
  }).join();
  drain(io);
  ASSERT_TRUE(change->done);
  // The two sends made before the waiter resumed collapse into one wake that carries only 4.
  EXPECT_EQ(*change->value, std::optional<int>(4));
  EXPECT_FALSE(rx.has_changed());

  tx.send(5);
  EXPECT_EQ(rx.try_changed(), std::optional<int>(5));
  EXPECT_EQ(rx.try_changed(), std::nullopt);
}

TEST(Watch, ReaderSeesTheLastValueThenTheSenderGone) {
  asio::io_context io;
  auto tx = watch<int>(0);
  auto rx = tx.subscribe();
  tx.send(7);
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rx.is_closed());
  // The first changed still returns the unseen 7 after the sender is gone; the next returns
  // nullopt because nothing new can come.
  EXPECT_EQ(run_until_done(io, rx.changed()), std::optional<int>(7));
  EXPECT_EQ(run_until_done(io, rx.changed()), std::nullopt);
  EXPECT_EQ(rx.get(), 7);
}

TEST(Oneshot, ReceiverGetsTheValueOrLearnsTheSenderWasDroppedUnsent) {
  asio::io_context io;
  {
    auto [tx, rx] = oneshot<bool>();
    auto reply = start(io, rx.recv());
    drain(io);
    EXPECT_FALSE(reply->done);
    EXPECT_TRUE(tx.send(true));
    drain(io);
    EXPECT_EQ(*reply->value, std::optional<bool>(true));
    // Once it has delivered its value, the oneshot reports Closed, not Empty.
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
  }
  {
    auto [tx, rx] = oneshot<bool>();
    auto reply = start(io, rx.recv());
    drain(io);
    { auto gone = std::move(tx); }
    drain(io);
    EXPECT_EQ(*reply->value, std::nullopt);
  }
  {
    auto [tx, rx] = oneshot<bool>();
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(true));
  }
}

TEST(Oneshot, WaitForAnAnswerEndsAtItsDeadline) {
  asio::io_context io;
  ManualClock clock;
  auto [tx, rx] = oneshot<bool>();
  auto answer = start(io, with_timeout(clock, 120s, rx.recv()));
  drain(io);
  // At 119s of 120s the wait is still pending; the last second reaches the deadline and ends it
  // with TimedOut.
  clock.advance(119s);
  drain(io);
  EXPECT_FALSE(answer->done);
  clock.advance(1s);
  drain(io);
  ASSERT_TRUE(answer->done);
  EXPECT_EQ(*answer->value, std::unexpected(TimedOut{}));
}

}  // namespace
}  // namespace brm::base
