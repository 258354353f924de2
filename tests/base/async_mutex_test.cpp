#include "base/async_mutex.h"

#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/notify.h"
#include "support/async_test.h"

namespace brm::base {
namespace {

namespace asio = boost::asio;
using test::drain;
using test::start;

// Takes the mutex, notes its turn and keeps the mutex across a suspension.
asio::awaitable<void> take_turn(AsyncMutex& mutex, std::vector<int>& order, int id) {
  auto guard = co_await mutex.lock();
  order.push_back(id);
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Takes the mutex and holds it until released.
asio::awaitable<void> hold(AsyncMutex& mutex, bool& got, Notify release) {
  auto guard = co_await mutex.lock();
  got = true;
  co_await release.wait();
}

TEST(AsyncMutex, WaitersGetTheMutexInArrivalOrderAndTryLockNeverJumpsTheQueue) {
  asio::io_context io;
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());

  std::vector<int> order;
  for (int id = 0; id < 6; ++id) start(io, take_turn(mutex, order, id));
  drain(io);
  EXPECT_TRUE(order.empty());

  held.reset();
  EXPECT_FALSE(mutex.try_lock());  // handed to the first waiter already
  drain(io);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, AbandonedLockNeitherKeepsTheMutexNorBreaksTheQueue) {
  asio::io_context io;
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  asio::cancellation_signal cancel_waiting, cancel_granted;
  bool waiting_got = false, granted_got = false, last_got = false;
  Notify release;
  auto waiting = start(io, hold(mutex, waiting_got, release), cancel_waiting.slot());
  auto granted = start(io, hold(mutex, granted_got, release), cancel_granted.slot());
  auto last = start(io, hold(mutex, last_got, release));
  drain(io);

  // Gives up while still queued.
  asio::post(io, [&] { cancel_waiting.emit(asio::cancellation_type::terminal); });
  drain(io);
  EXPECT_TRUE(waiting->aborted());

  // Is handed the mutex, then gives up before it runs: the mutex moves on.
  asio::post(io, [&] {
    held.reset();
    cancel_granted.emit(asio::cancellation_type::terminal);
  });
  drain(io);
  EXPECT_TRUE(granted->aborted());
  EXPECT_FALSE(waiting_got);
  EXPECT_FALSE(granted_got);
  EXPECT_TRUE(last_got);

  release.notify();
  drain(io);
  EXPECT_TRUE(last->done);
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace brm::base
