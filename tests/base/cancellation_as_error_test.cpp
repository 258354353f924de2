/*
 * Checks cancellation_as_error: the wrapped body sees a stop as an error code and may still finish
 * its work, while the awaiting chain is stopped at its next await. Each test starts a chain with
 * test::start, binding a cancellation slot, then emits a terminal stop and drains the context. One
 * test parks a pool thread on a condition variable, so that the stop lands while a blocking job
 * runs after the helper has returned.
 */
#include "base/cancellation_as_error.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/blocking.h"
#include "support/async_test.h"

namespace brm::base {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Posts back to the current executor, giving a real suspension point where a pending cancellation
// can take effect.
asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

// A receive's body: its wait is cancelled, and it still finishes what it took, with one more await.
asio::awaitable<bool> wait_then_finish(bool& finished) {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  // as_tuple returns the timer's error as a value instead of throwing it, so the aborted wait
  // comes back into the body.
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_await yield();
  finished = true;
  // True only when the wait ended by cancellation; the test records this as `reported`.
  co_return error == asio::error::operation_aborted;
}

TEST(CancellationAsError, TheBodyGetsTheStopAsAnErrorAndTheChainThrowsAtItsNextAwait) {
  asio::io_context io;
  asio::cancellation_signal stop;
  bool finished = false, reported = false, after = false;
  auto chain = [&]() -> asio::awaitable<void> {
    reported = co_await cancellation_as_error(wait_then_finish(finished));
    after = true;
    co_await yield();
  };
  // The stop signal's slot is bound to the chain, so emit below cancels whatever the chain is
  // awaiting at that moment.
  auto outcome = test::start(io, chain(), stop.slot());
  test::drain(io);
  stop.emit(asio::cancellation_type::terminal);
  test::drain(io);
  ASSERT_TRUE(outcome->done);
  // `finished` proves the body's extra await still ran; `after` proves the chain resumed once past
  // the helper before the stop took effect.
  EXPECT_TRUE(finished && reported && after);
  // The chain's final yield is the await at which the stop must throw.
  EXPECT_TRUE(outcome->aborted()) << "the chain went on after it was stopped";
}

// The fault this guards against: a helper that leaves the chain not throwing, and a stop that then lands
// on a wait that nothing can cut short (a job on the pool). Once the job returns, the chain must end.
TEST(CancellationAsError, AStopDuringAPoolJobAfterTheHelperStillEndsTheChain) {
  asio::thread_pool pool(1);
  asio::io_context io;
  asio::cancellation_signal stop;
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false, released = false, went_on = false;
  // Sets `running` so the test knows the job has started, then blocks the pool thread until
  // `released`.
  auto held = [&] {
    std::unique_lock lock(mutex);
    running = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  auto quick = []() -> asio::awaitable<int> { co_return 1; };
  auto chain = [&]() -> asio::awaitable<void> {
    co_await cancellation_as_error(quick());
    co_await run_blocking(pool.get_executor(), held);
    co_await yield();
    went_on = true;
  };
  auto outcome = test::start(io, chain(), stop.slot());
  test::drain(io);
  {
    std::unique_lock lock(mutex);
    // Waits up to 5 seconds for the job to be running, so the stop below surely lands during it.
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return running; }));
  }
  stop.emit(asio::cancellation_type::terminal);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  // Runs the context in 10ms slices, at most 500 of them (about 5 seconds), because the job
  // finishes on the pool thread and only posts back later.
  for (int i = 0; i < 500 && !outcome->done; ++i) {
    io.restart();
    io.run_for(10ms);
  }
  ASSERT_TRUE(outcome->done);
  EXPECT_FALSE(went_on);
  EXPECT_TRUE(outcome->aborted());
  // Joins the pool while the mutex, condition variable and flags that the job captured by
  // reference are still alive.
  pool.join();
}

TEST(CancellationAsError, ABodyThatThrowsLeavesTheChainAsItFoundIt) {
  asio::io_context io;
  bool rethrown = false, throws_after = false;
  auto failing = []() -> asio::awaitable<int> {
    co_await yield();
    throw std::runtime_error("body");
  };
  auto chain = [&]() -> asio::awaitable<void> {
    try {
      co_await cancellation_as_error(failing());
    } catch (const std::runtime_error&) {
      rethrown = true;
    }
    // throw_if_cancelled() returns the current setting; true means throwing was back on after the
    // body threw through the helper.
    throws_after = co_await asio::this_coro::throw_if_cancelled();
  };
  auto outcome = test::start(io, chain());
  test::drain(io);
  ASSERT_TRUE(outcome->done);
  EXPECT_TRUE(rethrown);
  EXPECT_TRUE(throws_after);
}

}  // namespace
}  // namespace brm::base
