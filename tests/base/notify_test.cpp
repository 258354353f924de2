/*
 * Tests Notify as a single-permit waker. Notifications made before a wait are kept as one permit,
 * not counted, and a notify from another thread wakes a parked coroutine. A larger test has one
 * task watch a bounded channel, a broadcast and a watch through one shared Notify while a producer
 * thread feeds them, and checks that nothing is lost or reordered. The last test checks that spawn
 * survives a task that throws and still runs the next one.
 */
#include "base/notify.h"

#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/broadcast.h"
#include "base/cancellation.h"
#include "base/channel.h"
#include "base/spawn.h"
#include "base/watch.h"
#include "support/async_test.h"

namespace brm::base {
namespace {

namespace asio = boost::asio;
using test::drain;
using test::start;

TEST(Notify, PermitsDoNotAddUpAndAreKeptUntilTaken) {
  asio::io_context io;
  Notify notify;
  EXPECT_FALSE(notify.try_wait());
  notify.notify();
  notify.notify();
  // Two notifies leave a single permit: the first try_wait takes it and the second finds none.
  EXPECT_TRUE(notify.try_wait());
  EXPECT_FALSE(notify.try_wait());

  notify.notify();
  // With one permit stored, the first waiter completes at once; the second stays parked until a
  // later notify.
  auto first = start(io, notify.wait());
  auto second = start(io, notify.wait());
  drain(io);
  EXPECT_TRUE(first->done);
  EXPECT_FALSE(second->done);
  // The lambda captures a copy of notify, and second completes only because that copy shares its
  // state with the original.
  std::thread([notify] { notify.notify(); }).join();
  drain(io);
  EXPECT_TRUE(second->done);
}

struct Seen {
  std::vector<int> queued, events, feel;
};

// The shape of a task that watches several sources: poll them from a random
// start, handle what is ready, otherwise park on the one waker they share.
// It ends once stopped with every source drained.
asio::awaitable<Seen> watch_sources(Receiver<int> queue, BroadcastReceiver<int> events, WatchReceiver<int> feel,
                                    CancellationToken stop) {
  // The waker is handed to every source and to the stop token, so a change in any of them lets the
  // wait at the bottom of the loop return.
  Notify waker;
  queue.set_waker(waker);
  events.set_waker(waker);
  feel.set_waker(waker);
  auto stop_registration = stop.attach(waker);
  std::minstd_rand random(7);
  Seen seen;
  bool queue_open = true, events_open = true;
  for (;;) {
    bool handled = false;
    // A random starting source keeps one busy source from starving the others, and the fixed seed
    // 7 keeps runs repeatable.
    auto first = random() % 4;
    for (unsigned i = 0; i < 4 && !handled; ++i) {
      switch ((first + i) % 4) {
        case 0:
          // The task may end only when stop is set, both closable sources have reported Closed and
          // the watch holds no unseen value; ending sooner could drop items sent before the stop.
          if (stop.is_cancelled() && !queue_open && !events_open && !feel.has_changed()) co_return seen;
          break;
        case 1:
          if (auto value = queue.try_recv()) {
            seen.queued.push_back(*value);
            handled = true;
          } else if (value.error() == TryRecvError::Closed && queue_open) {
            queue_open = false;  // a change too: the end check must see it
            handled = true;
          }
          break;
        case 2:
          if (auto value = events.try_recv()) {
            seen.events.push_back(*value);
            handled = true;
          } else if (value.error().kind == BroadcastErrorKind::Closed && events_open) {
            events_open = false;
            handled = true;
          } else if (value.error().kind == BroadcastErrorKind::Lagged) {
            handled = true;
          }
          break;
        case 3:
          if (auto value = feel.try_changed()) {
            seen.feel.push_back(*value);
            handled = true;
          }
          break;
      }
    }
    // The task sleeps only when no source had anything; a notify that raced ahead is kept as a
    // permit, so this wait then returns at once.
    if (!handled) co_await waker.wait();
  }
}

TEST(Notify, OneWakerServesATaskWatchingSourcesFedFromAnotherThread) {
  constexpr int count = 2000;
  asio::io_context io;
  // A capacity of 4 makes the producer spin on Full, so wakeups are exercised under backpressure.
  auto [queue_tx, queue_rx] = channel<int>(4);
  auto events_tx = broadcast<int>(count);
  auto feel_tx = watch<int>(0);
  CancellationToken stop;
  auto seen = start(io, watch_sources(std::move(queue_rx), events_tx.subscribe(), feel_tx.subscribe(), stop.child()));

  std::thread producer([queue_tx = std::move(queue_tx), events_tx = std::move(events_tx), feel_tx, stop]() mutable {
    for (int i = 0; i < count; ++i) {
      while (queue_tx.try_send(i) == SendStatus::Full) std::this_thread::yield();
      events_tx.send(i);
      if (i % 100 == 0) feel_tx.send(i);
    }
    // The final -1 lets the test see that the last watch value reached the task.
    feel_tx.send(-1);
    { auto closing = std::move(queue_tx); }
    { auto closing = std::move(events_tx); }
    // Both senders are dropped before the cancel, so the task still finds their Closed markers
    // after it sees stop.
    stop.cancel();
  });
  io.run();
  producer.join();

  ASSERT_TRUE(seen->done);
  std::vector<int> all(count);
  for (int i = 0; i < count; ++i) all[i] = i;
  EXPECT_EQ(seen->value->queued, all);
  EXPECT_EQ(seen->value->events, all);
  ASSERT_FALSE(seen->value->feel.empty());
  EXPECT_EQ(seen->value->feel.back(), -1);
}

asio::awaitable<void> fail() {
  throw std::runtime_error("task failed");
  co_return;
}

asio::awaitable<void> note(bool& ran) {
  ran = true;
  co_return;
}

TEST(Spawn, TaskThatThrowsIsDroppedWithoutHarm) {
  asio::io_context io;
  bool ran = false;
  // fail throws before its first suspension; the test requires only that io keeps running and the
  // second task still runs.
  spawn(io, fail());
  spawn(io.get_executor(), note(ran));
  io.run();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace brm::base
