/*
 * Checks ManualClock, the race helpers and SteadyClock. A sleeper on a ManualClock wakes only when
 * advance() moves time past its deadline, in deadline order, and a cancelled sleep leaves the
 * clock. with_timeout, with_deadline and with_cancellation give the winner's result and leave no
 * sleeper behind. The SteadyClock checks use real 1ms waits.
 */
#include "base/clock.h"

#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/channel.h"
#include "base/race.h"
#include "support/async_test.h"

namespace brm::base {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::drain;
using test::run_until_done;
using test::start;

asio::awaitable<void> sleep_and_note(const Clock& clock, Clock::duration length, std::vector<int>& woke, int id) {
  co_await clock.sleep_for(length);
  woke.push_back(id);
}

TEST(ManualClock, WakesSleepersWhoseDeadlinePassedInDeadlineOrder) {
  asio::io_context io;
  ManualClock clock;
  std::vector<int> woke;
  start(io, sleep_and_note(clock, 10min, woke, 0));
  start(io, sleep_and_note(clock, 20s, woke, 1));
  start(io, sleep_and_note(clock, 120s, woke, 2));
  start(io, sleep_and_note(clock, 20s, woke, 3));
  start(io, sleep_and_note(clock, 0s, woke, 4));
  drain(io);
  // A 0s sleep ends without any advance; the other four stay parked on the clock.
  EXPECT_EQ(woke, std::vector<int>{4});
  EXPECT_EQ(clock.sleepers(), 4u);

  clock.advance(19s);
  drain(io);
  EXPECT_EQ(woke, std::vector<int>{4});
  clock.advance(1s);
  drain(io);
  // At 20s both 20s sleepers wake, in the order they started; the 120s and 10min sleepers still
  // wait.
  EXPECT_EQ(woke, (std::vector<int>{4, 1, 3}));
  clock.advance(1h);
  drain(io);
  EXPECT_EQ(woke, (std::vector<int>{4, 1, 3, 2, 0}));
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClock, CancelledSleepLeavesTheClock) {
  asio::io_context io;
  ManualClock clock;
  asio::cancellation_signal cancel;
  auto sleep = start(io, clock.sleep_for(1s), cancel.slot());
  drain(io);
  EXPECT_EQ(clock.sleepers(), 1u);
  cancel.emit(asio::cancellation_type::terminal);
  drain(io);
  EXPECT_TRUE(sleep->aborted());
  EXPECT_EQ(clock.sleepers(), 0u);
}

asio::awaitable<int> answer(bool& ran) {
  ran = true;
  co_return 42;
}

TEST(Race, TaskThatEndsFirstGivesItsResultAndTheLoserIsGone) {
  asio::io_context io;
  ManualClock clock;
  bool ran = false;
  EXPECT_EQ(run_until_done(io, with_timeout(clock, 1s, answer(ran))), 42);
  // The task finished first, and its timeout sleeper must be gone from the clock.
  EXPECT_EQ(clock.sleepers(), 0u);

  // The 3s sleep beats the 5s deadline, and the deadline's own sleeper must be removed too.
  auto sleep = start(io, with_deadline(clock, clock.now() + 5s, clock.sleep_for(3s)));
  drain(io);
  clock.advance(3s);
  drain(io);
  EXPECT_TRUE(sleep->value->has_value());
  EXPECT_EQ(clock.sleepers(), 0u);

  CancellationToken token;
  EXPECT_EQ(run_until_done(io, with_cancellation(token, answer(ran))), 42);
  token.cancel();
  ran = false;
  // The token was cancelled beforehand, so the result is Cancelled and answer() is never entered.
  EXPECT_EQ(run_until_done(io, with_cancellation(token, answer(ran))), std::unexpected(Cancelled{}));
  EXPECT_FALSE(ran);  // a token cancelled beforehand does not start the task
}

TEST(SteadyClock, SleepsAndTimesOutForReal) {
  asio::io_context io;
  SteadyClock clock;
  auto before = clock.now();
  run_until_done(io, clock.sleep_for(1ms));
  EXPECT_GE(clock.now() - before, 1ms);
  auto [tx, rx] = channel<int>(1);
  // Nothing is ever sent on rx, so the receive can only lose to the 1ms timeout.
  EXPECT_EQ(run_until_done(io, with_timeout(clock, 1ms, rx.recv())), std::unexpected(TimedOut{}));
}

}  // namespace
}  // namespace brm::base
