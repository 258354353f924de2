#include "clipboard/provider/own_clipboard_changes.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace brm::clipboard {
namespace {

TEST(OwnClipboardChanges, FollowsOnlyOurOwnChanges) {
  std::uint32_t sequence = 10;
  auto read = [&] { return sequence; };
  OwnClipboardChanges own;
  EXPECT_TRUE(own.unchanged_since(10, 10));
  EXPECT_FALSE(own.unchanged_since(10, 11));

  own.record(read, [&] { sequence += 2; });  // our release: 10 -> 12
  sequence = 13;                             // the user copies: 12 -> 13
  own.record(read, [&] { sequence += 1; });  // our placement: 13 -> 14
  own.record(read, [] {});                   // a call that changed nothing is not a change

  struct Case {
    std::uint32_t recorded, current;
    bool unchanged;
  };
  const Case cases[] = {
      {10, 12, true},   // only our release since
      {12, 12, true},
      {10, 13, false},  // the user's copy lies between
      {13, 14, true},
      {12, 14, false},
      {11, 12, false},  // a number we never left from
      {14, 12, false},  // never backwards
  };
  for (const auto& c : cases) {
    EXPECT_EQ(own.unchanged_since(c.recorded, c.current), c.unchanged) << c.recorded << " -> " << c.current;
  }
  for (const auto& [current, ours] : {std::pair{12u, true}, {14u, true}, {13u, false}, {10u, false}}) {
    sequence = current;
    EXPECT_EQ(own.is_own(read), ours) << current;
  }
}

// A notification handled on another thread while a placement runs: the placement empties the
// clipboard first, so the number in between is neither the user's nor ours.
TEST(OwnClipboardChanges, AQueryDuringOurChangeJudgesTheNumberTheChangeLeaves) {
  std::atomic<std::uint32_t> sequence = 20;
  std::atomic<bool> query_read = false;
  bool ours = false;
  std::thread query;
  OwnClipboardChanges own;
  own.record([&] { return sequence.load(); }, [&] {
    sequence = 21;
    query = std::thread([&] {
      ours = own.is_own([&] {
        query_read = true;
        return sequence.load();
      });
    });
    // Time for a query that reads the number before it waits to do so.
    for (int i = 0; i < 200 && !query_read; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sequence = 22;
  });
  query.join();
  EXPECT_TRUE(ours);
}

// More changes than are remembered: the oldest are forgotten, the newest still followed.
TEST(OwnClipboardChanges, RemembersTheNewestSixteenChanges) {
  std::uint32_t sequence = 0;
  auto read = [&] { return sequence; };
  OwnClipboardChanges own;
  for (int i = 0; i < 20; ++i) own.record(read, [&] { ++sequence; });
  EXPECT_TRUE(own.unchanged_since(4, 20));
  EXPECT_FALSE(own.unchanged_since(3, 20));
  sequence = 5;
  EXPECT_TRUE(own.is_own(read));
  sequence = 4;
  EXPECT_FALSE(own.is_own(read));
}

}  // namespace
}  // namespace brm::clipboard
