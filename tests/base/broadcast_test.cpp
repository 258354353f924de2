/*
 * Tests a bounded broadcast channel. Each subscriber sees only the values sent after it
 * subscribed, and send returns how many subscribers the value reached. A reader that falls behind
 * gets one Lagged error with the number it missed, then resumes at the oldest value kept. It gets
 * Empty when it has caught up, and Closed once every sender is gone and all sent values are read.
 * A kept value is released once every subscriber has read it or left.
 */
#include "base/broadcast.h"

#include <memory>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/async_test.h"

namespace brm::base {
namespace {

namespace asio = boost::asio;
using test::drain;
using test::start;

// Builds the expected error for comparison. missed defaults to 0 for Empty and Closed.
std::unexpected<BroadcastError> error(BroadcastErrorKind kind, std::uint64_t missed = 0) {
  return std::unexpected(BroadcastError{kind, missed});
}

TEST(Broadcast, LaggingSubscriberLearnsHowManyItMissedAndResumesAtTheOldestKept) {
  auto tx = broadcast<int>(3);
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  for (int i = 0; i < 8; ++i) {
    // Both subscribers are counted at each send, even though slow never reads.
    EXPECT_EQ(tx.send(i), 2u);
    EXPECT_EQ(fast.try_recv(), i);
  }
  // With capacity 3 and eight sends, only 5, 6 and 7 are kept, so values 0 to 4 are lost: a missed
  // count of 5.
  EXPECT_EQ(slow.try_recv(), error(BroadcastErrorKind::Lagged, 5));
  for (int i = 5; i < 8; ++i) EXPECT_EQ(slow.try_recv(), i);
  EXPECT_EQ(slow.try_recv(), error(BroadcastErrorKind::Empty));
  EXPECT_EQ(fast.try_recv(), error(BroadcastErrorKind::Empty));
}

asio::awaitable<std::vector<std::expected<int, BroadcastError>>> receive(BroadcastReceiver<int> rx, int count) {
  std::vector<std::expected<int, BroadcastError>> got;
  for (int i = 0; i < count; ++i) got.push_back(co_await rx.recv());
  co_return got;
}

TEST(Broadcast, WaitingSubscriberThatFellBehindIsToldOnItsNextReceive) {
  asio::io_context io;
  auto tx = broadcast<int>(2);
  auto got = start(io, receive(tx.subscribe(), 4));
  drain(io);
  // All five arrive before the waiting task gets to run.
  for (int i = 0; i < 5; ++i) tx.send(i);
  { auto gone = std::move(tx); }
  drain(io);
  ASSERT_TRUE(got->done);
  // With capacity 2 and five sends, 3 and 4 are kept and three are missed. The fourth receive then
  // sees Closed, since the only sender is gone.
  std::vector<std::expected<int, BroadcastError>> expected{error(BroadcastErrorKind::Lagged, 3), 3, 4,
                                                          error(BroadcastErrorKind::Closed)};
  EXPECT_EQ(*got->value, expected);
}

TEST(Broadcast, SubscriberSeesOnlyWhatWasSentAfterItSubscribed) {
  auto tx = broadcast<int>(4);
  EXPECT_EQ(tx.send(1), 0u);  // nobody listens: dropped
  auto first = tx.subscribe();
  tx.send(2);
  auto second = tx.subscribe();
  tx.send(3);
  EXPECT_EQ(first.try_recv(), 2);
  EXPECT_EQ(first.try_recv(), 3);
  EXPECT_EQ(second.try_recv(), 3);
  EXPECT_EQ(second.try_recv(), error(BroadcastErrorKind::Empty));
}

TEST(Broadcast, ClosesOnlyAfterTheLastSenderAndWhatWasSent) {
  auto tx = broadcast<int>(4);
  auto rx = tx.subscribe();
  {
    // The copy counts as a second sender, so destroying it does not close the channel.
    auto copy = tx;
    copy.send(1);
  }
  tx.send(2);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), error(BroadcastErrorKind::Closed));
}

TEST(Broadcast, ValueIsReleasedOnceEverySubscriberHasReadIt) {
  auto tx = broadcast<std::shared_ptr<int>>(4);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  auto value = std::make_shared<int>(1);
  tx.send(value);
  a.try_recv();
  // After a reads it, the value is held by the test and the kept slot. b's read releases the slot,
  // bringing the count to 1.
  EXPECT_EQ(value.use_count(), 2);
  b.try_recv();
  EXPECT_EQ(value.use_count(), 1);
  tx.send(value);
  a.try_recv();
  { auto gone = std::move(b); }  // an unsubscribed reader holds nothing back
  EXPECT_EQ(value.use_count(), 1);
}

}  // namespace
}  // namespace brm::base
