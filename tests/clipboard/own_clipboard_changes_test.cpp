#include "clipboard/provider/own_clipboard_changes.h"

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
  EXPECT_TRUE(own.is_own(12));
  EXPECT_TRUE(own.is_own(14));
  EXPECT_FALSE(own.is_own(13));
  EXPECT_FALSE(own.is_own(10));
}

}  // namespace
}  // namespace brm::clipboard
