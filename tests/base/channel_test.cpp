/*
 * Checks the bounded channel from both ends. The tests cover try_send status codes, when the
 * receiver sees the channel closed, sends that wait for room, receives that are cancelled or
 * destroyed without losing a value, and per-sender ordering across threads. channel() returns a
 * sender and a receiver over one queue of the given capacity. Sends and receives run as coroutines
 * on an io_context, and each outcome is read after a drain.
 */
#include "base/channel.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/race.h"
#include "support/async_test.h"

namespace brm::base {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::drain;
using test::start;

TEST(Channel, TrySendTellsFullFromClosedAndKeepsARefusedValue) {
  // Capacity 2 with a move-only value type, so the test can see whether a refused send left its
  // argument untouched.
  auto [tx, rx] = channel<std::unique_ptr<int>>(2);
  EXPECT_EQ(tx.try_send(std::make_unique<int>(0)), SendStatus::Ok);
  EXPECT_EQ(tx.try_send(std::make_unique<int>(1)), SendStatus::Ok);
  auto extra = std::make_unique<int>(2);
  // The queue holds 0 and 1, so the third send is Full and `extra` still owns its int.
  EXPECT_EQ(tx.try_send(std::move(extra)), SendStatus::Full);
  ASSERT_TRUE(extra);
  EXPECT_EQ(*rx.try_recv().value(), 0);
  // One try_recv freed a slot, so the same value now goes in and is moved out of `extra`.
  EXPECT_EQ(tx.try_send(std::move(extra)), SendStatus::Ok);
  EXPECT_FALSE(extra);

  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  auto late = std::make_unique<int>(3);
  EXPECT_EQ(tx.try_send(std::move(late)), SendStatus::Closed);
  EXPECT_TRUE(late);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, ClosesForTheReceiverOnlyAfterTheLastSenderAndTheQueuedValues) {
  asio::io_context io;
  auto [tx, rx] = channel<int>(4);
  {
    // A copied sender; destroying it alone must not close the channel, since tx remains.
    auto copy = tx;
    EXPECT_EQ(copy.try_send(1), SendStatus::Ok);
  }
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  EXPECT_EQ(tx.try_send(2), SendStatus::Ok);
  // Two receives park before the last sender goes: the first must get the queued 2, and the second
  // gets nullopt, the sign of a closed channel.
  auto pending = start(io, rx.recv());
  auto later = start(io, rx.recv());
  { auto gone = std::move(tx); }
  drain(io);
  EXPECT_EQ(*pending->value, std::optional<int>(2));
  EXPECT_EQ(*later->value, std::nullopt);
  // Once the channel is closed and empty, try_recv reports Closed rather than Empty.
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
}

TEST(Channel, SendWaitsForRoomGivesUpAtItsDeadlineAndSeesTheReceiverGo) {
  asio::io_context io;
  ManualClock clock;
  auto [tx, rx] = channel<int>(1);
  ASSERT_EQ(tx.try_send(1), SendStatus::Ok);

  // With capacity 1 already used, this send must wait; its 1s deadline fires only when the
  // ManualClock is advanced.
  auto timed = start(io, with_timeout(clock, 1s, tx.send(2)));
  drain(io);
  EXPECT_FALSE(timed->done);
  clock.advance(1s);
  drain(io);
  ASSERT_TRUE(timed->done);
  EXPECT_EQ(*timed->value, std::unexpected(TimedOut{}));

  auto waiting = start(io, tx.send(3));
  drain(io);
  EXPECT_FALSE(waiting->done);
  // Taking 1 frees the slot, and the next drain lets the waiting send of 3 complete.
  EXPECT_EQ(rx.try_recv(), 1);  // the send that gave up queued nothing
  drain(io);
  EXPECT_EQ(*waiting->value, SendStatus::Ok);
  EXPECT_EQ(rx.try_recv(), 3);

  ASSERT_EQ(tx.try_send(4), SendStatus::Ok);
  auto refused = start(io, tx.send(5));
  drain(io);
  { auto gone = std::move(rx); }
  drain(io);
  EXPECT_EQ(*refused->value, SendStatus::Closed);
}

TEST(Channel, ReceiveCancelledAfterItWasWokenTakesNothing) {
  asio::io_context io;
  auto [tx, rx] = channel<int>(4);
  asio::cancellation_signal cancel;
  auto pending = start(io, rx.recv(), cancel.slot());
  drain(io);
  // In one turn of the task's own thread, as when a race's other branch wins:
  // the value wakes the receive, which is cancelled before it runs.
  asio::post(io, [&] {
    ASSERT_EQ(tx.try_send(7), SendStatus::Ok);
    cancel.emit(asio::cancellation_type::terminal);
  });
  drain(io);
  EXPECT_TRUE(pending->aborted());
  // The value the cancelled receive was woken for stays queued for the next receive.
  EXPECT_EQ(rx.try_recv(), 7);
}

TEST(Channel, ReceiveDestroyedWithItsContextTakesNothing) {
  auto [tx, rx] = channel<int>(4);
  {
    asio::io_context io;
    // This receive parks on a context that is destroyed at the end of the block; the value sent
    // meanwhile must stay queued.
    start(io, rx.recv());
    drain(io);
    ASSERT_EQ(tx.try_send(7), SendStatus::Ok);
  }
  EXPECT_EQ(rx.try_recv(), 7);
  {
    asio::io_context io;
    start(io, rx.recv());
    drain(io);
  }
  // The parked receive went with its context: nothing is left to wake.
  ASSERT_EQ(tx.try_send(8), SendStatus::Ok);
  EXPECT_EQ(rx.try_recv(), 8);
}

// The receive's result, or nullopt when the clock or the token stopped it.
asio::awaitable<std::optional<std::optional<int>>> receive_unless_stopped(const Receiver<int>& rx,
                                                                          const ManualClock& clock,
                                                                          CancellationToken token, bool by_token) {
  if (by_token) {
    auto result = co_await with_cancellation(token, rx.recv());
    if (!result) co_return std::nullopt;
    co_return *result;
  }
  auto result = co_await with_timeout(clock, 1s, rx.recv());
  if (!result) co_return std::nullopt;
  co_return *result;
}

TEST(Channel, ValueAndStopInTheSameTurnDeliverTheValueExactlyOnce) {
  for (bool by_token : {false, true}) {
    for (bool value_first : {true, false}) {
      SCOPED_TRACE(std::string(by_token ? "token" : "deadline") + (value_first ? ", value first" : ", stop first"));
      asio::io_context io;
      ManualClock clock;
      CancellationToken token;
      auto [tx, rx] = channel<int>(4);
      auto raced = start(io, receive_unless_stopped(rx, clock, token, by_token));
      drain(io);
      ASSERT_FALSE(raced->done);
      // Stops the receive either by cancelling the token or by moving the clock to the 1s
      // deadline.
      auto stop = [&] { by_token ? token.cancel() : clock.advance(1s); };
      if (value_first) {
        ASSERT_EQ(tx.try_send(7), SendStatus::Ok);
        stop();
      } else {
        stop();
        ASSERT_EQ(tx.try_send(7), SendStatus::Ok);
      }
      drain(io);
      ASSERT_TRUE(raced->done);
      auto left = rx.try_recv();
      // Whichever side wins, 7 is either returned or still queued: never both and never lost.
      if (raced->value->has_value()) {
        EXPECT_EQ(**raced->value, std::optional<int>(7));
        EXPECT_FALSE(left.has_value());
      } else {
        EXPECT_EQ(left, 7);
      }
    }
  }
}

asio::awaitable<std::vector<std::vector<int>>> collect(Receiver<std::pair<int, int>> rx, int producers) {
  std::vector<std::vector<int>> by_producer(producers);
  while (auto item = co_await rx.recv()) by_producer[item->first].push_back(item->second);
  co_return by_producer;
}

TEST(Channel, ValuesSentFromOtherThreadsReachTheTaskInOrderPerSender) {
  constexpr int producers = 3;
  constexpr int per_producer = 3000;
  asio::io_context io;
  auto [tx, rx] = channel<std::pair<int, int>>(8);
  auto collected = start(io, collect(std::move(rx), producers));

  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    // Each thread holds its own copy of tx, so the channel closes only after every thread ends and
    // the main copy is dropped too.
    threads.emplace_back([p, tx = tx] {
      for (int i = 0; i < per_producer; ++i)
        while (tx.try_send(std::pair{p, i}) == SendStatus::Full) std::this_thread::yield();
    });
  }
  { auto gone = std::move(tx); }
  // run() returns once collect ends; that needs every sender copy destroyed.
  io.run();
  for (auto& t : threads) t.join();

  ASSERT_TRUE(collected->done);
  std::vector<int> expected(per_producer);
  for (int i = 0; i < per_producer; ++i) expected[i] = i;
  // Each producer's values must arrive in order from 0 to 2999; values from different producers
  // may interleave.
  for (int p = 0; p < producers; ++p) EXPECT_EQ((*collected->value)[p], expected) << "producer " << p;
}

}  // namespace
}  // namespace brm::base
