/*
 * Checks CancellationToken trees. A cancel reaches every existing and later descendant but never a
 * parent or sibling. Dropping handles never cancels. An on_cancel callback runs once, and only
 * while its registration object lives. cancelled() completes when another thread cancels an
 * ancestor.
 */
#include "base/cancellation.h"

#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/async_test.h"

namespace brm::base {
namespace {

namespace asio = boost::asio;
using test::drain;
using test::start;

TEST(CancellationToken, CancelReachesEveryChildNowAndLaterButNeverTheParent) {
  CancellationToken root;
  auto child = root.child();
  auto grandchild = child.child();
  auto sibling = root.child();

  // Cancelling the middle node reaches its grandchild and any child made afterwards, but leaves
  // root and sibling untouched.
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_TRUE(child.child().is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());

  root.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  // A token made from a cancelled parent starts out cancelled, even two levels down.
  EXPECT_TRUE(root.child().child().is_cancelled());
}

TEST(CancellationToken, DroppingTokensNeverCancels) {
  CancellationToken root;
  auto kept = root.child();
  {
    auto copy = root;
    auto dropped_child = root.child();
    auto copy_of_kept = kept;
  }
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(kept.is_cancelled());

  // A child outlives every handle of its parent and stays usable.
  auto orphan = CancellationToken().child();
  EXPECT_FALSE(orphan.is_cancelled());
  orphan.cancel();
  EXPECT_TRUE(orphan.is_cancelled());
}

TEST(CancellationToken, CallbackRunsOnceAndNeverAfterItsRegistrationIsGone) {
  CancellationToken token;
  auto child = token.child();
  int kept = 0, dropped = 0, on_child = 0;
  auto kept_registration = token.on_cancel([&] { ++kept; });
  { auto gone = token.on_cancel([&] { ++dropped; }); }
  auto child_registration = child.on_cancel([&] { ++on_child; });

  token.cancel();
  // The second cancel must not run any callback again.
  token.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(on_child, 1);

  int late = 0;
  auto late_registration = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);  // already cancelled: runs at once
}

TEST(CancellationToken, CancelledCompletesWhenAnotherThreadCancelsTheParent) {
  asio::io_context io;
  CancellationToken root;
  auto child = root.child();
  auto waiting = start(io, child.cancelled());
  drain(io);
  EXPECT_FALSE(waiting->done);
  // The thread gets its own copy of root; its cancel must still complete the child's wait, which
  // runs on the io_context.
  std::thread([root] { root.cancel(); }).join();
  drain(io);
  EXPECT_TRUE(waiting->done);
  EXPECT_FALSE(waiting->error);
}

}  // namespace
}  // namespace brm::base
