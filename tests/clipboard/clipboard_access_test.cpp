/*
 * Tests the clipboard access layer: text written and read up to kMaxClipboardTextBytes, raw blocks
 * refused for their size, terminator, length or encoding, and file lists bounded per path and in
 * total. It also covers ClipboardMonitor, which allows one instance at a time and keeps change
 * notifications in a bounded queue. Reads return the clipboard sequence number with their content.
 * Helpers place raw blocks and file lists, so reads can be tried on input that
 * write_clipboard_text would refuse.
 */
#include "clipboard/windows/clipboard_access.h"

#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"
#include "clipboard/clipboard_support.h"
#include "clipboard/windows/clipboard_monitor.h"

namespace brm::clipboard {
namespace {

using testing::clipboard_text;
using testing::many_paths;

using testing::put_files;
using testing::put_text_block;

std::u16string with_nul(std::u16string text) {
  text.push_back(u'\0');
  return text;
}

// Builds a drive path of exactly units UTF-16 units, with number as its first folder so paths in
// one list differ; path_of(8, 3) gives C:\3\ppp.
std::u16string path_of(std::size_t units, std::size_t number = 0) {
  std::u16string path = u"C:\\" + base::utf8_to_utf16(std::to_string(number)).value() + u"\\";
  path.resize(units, u'p');
  return path;
}

TEST(ClipboardText, WritesAndReadsWithinTheLimits) {
  const std::string longest(kMaxClipboardTextBytes, 'x');
  ASSERT_TRUE(write_clipboard_text(nullptr, longest).has_value());
  auto read = read_clipboard_text();
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->text == longest);
  // The number of the state whose text it is, not of a later one.
  EXPECT_EQ(read->sequence, clipboard_sequence_number());
  EXPECT_FALSE(read_clipboard_files().has_value());  // text only: no file list

  const std::string multilingual = "h\xC3\xA9llo \xE4\xB8\xAD \xF0\x9F\x98\x80";
  ASSERT_TRUE(write_clipboard_text(nullptr, multilingual).has_value());
  EXPECT_EQ(clipboard_text(), multilingual);

  // Refused writes leave the clipboard as it was.
  std::uint32_t before = clipboard_sequence_number();
  // The refused texts are an empty one, one with a NUL inside, one a byte over the limit, and a
  // lone 0xFF that is not UTF-8.
  for (const std::string& bad : {std::string(), std::string("a\0b", 3), longest + "x", std::string("\xFF")}) {
    auto written = write_clipboard_text(nullptr, bad);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "clipboard text is invalid");
  }
  EXPECT_EQ(clipboard_sequence_number(), before);
  EXPECT_EQ(clipboard_text(), multilingual);
}

TEST(ClipboardText, RefusedBlocks) {
  struct Case {
    const char* what;
    std::u16string units;
    std::size_t block_bytes;
    bool readable;
  };
  const std::u16string longest(kMaxClipboardTextBytes, u'x');
  // block_bytes is the placed block's size at two bytes a unit; the longest text plus its NUL
  // fills 524,290 bytes. The 87,382 copies of U+4E2D are few enough units but need 262,146 bytes
  // of UTF-8, so the limit counts UTF-8 bytes.
  const Case cases[] = {
      {"short text in a large block", with_nul(u"abc"), 600, true},
      {"largest block", with_nul(longest), 524'290, true},
      {"one unit more than the largest block", with_nul(longest), 524'292, false},
      {"text one byte too long", with_nul(longest + u"x"), 524'292, false},
      {"three bytes of UTF-8 per unit, too long", with_nul(std::u16string(87'382, u'\u4E2D')), 174'766, false},
      {"odd size", with_nul(u"abc"), 9, false},
#ifndef _WIN32
      // Wine hands such a block back with a terminator added; the rule is the same code on both builds.
      {"no NUL", u"abcd", 8, false},
#endif
      {"empty text", with_nul(u""), 2, false},
      {"unpaired surrogate", with_nul(u"a\xD800z"), 8, false},
  };
  for (const auto& c : cases) {
    put_text_block(c.units, c.block_bytes);
    EXPECT_EQ(read_clipboard_text().has_value(), c.readable) << c.what;
  }
}

TEST(ClipboardFiles, ReadsWithinTheLimits) {
  struct Case {
    const char* what;
    std::vector<std::u16string> paths;
    bool readable;
  };
  std::vector<std::u16string> too_long_in_all;
  // Each of these 280 paths would be allowed alone, so the refusal comes from their total.
  for (std::size_t i = 0; i < 280; ++i) too_long_in_all.push_back(path_of(30'000, i));  // 8,400,000 units
  std::vector<std::u16string> one_relative = many_paths(5);
  one_relative[3] = u"relative\\file.txt";
  // A path needs a drive with a root separator or a UNC prefix; one relative path rejects the
  // whole list.
  const Case cases[] = {
      {"drive and UNC paths", {u"C:\\Users\\a.txt", u"\\\\server\\share\\b", u"d:/x"}, true},
      {"longest path", {path_of(30'000)}, true},
      {"path one unit too long", {path_of(30'001)}, false},
      {"too many units in all", too_long_in_all, false},
      {"a relative path among others", one_relative, false},
      {"drive without a root", {u"C:file"}, false},
  };
  for (const auto& c : cases) {
    put_files(c.paths);
    auto list = read_clipboard_files();
    ASSERT_EQ(list.has_value(), c.readable) << c.what;
    if (list) {
      EXPECT_EQ(list->paths.size(), c.paths.size());
      EXPECT_EQ(list->sequence, clipboard_sequence_number());
    }
  }
  put_files({u"C:\\\u00E9t\u00E9.txt"});
  // Wide paths come back as UTF-8, with é turning into C3 A9.
  EXPECT_EQ(read_clipboard_files()->paths, std::vector<std::string>{"C:\\\xC3\xA9t\xC3\xA9.txt"});
}

TEST(ClipboardMonitor, OneAtATimeAndCoalesced) {
  auto first = ClipboardMonitor::start();
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = ClipboardMonitor::start();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "clipboard monitor is already running");

  // 20 changes while nobody reads leave at most 8 notifications.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_clipboard_text((*first)->window(), "change " + std::to_string(i)));
  testing::settle_clipboard();
  int pending = 0;
  while ((*first)->notifications().try_recv()) ++pending;
  EXPECT_GE(pending, 1);
  // Twenty changes leave at least one and at most kClipboardNotificationCapacity notifications
  // queued.
  EXPECT_LE(pending, static_cast<int>(kClipboardNotificationCapacity));

  // Dropping the first monitor frees the single slot, so a new start succeeds and receives
  // notifications of its own.
  first->reset();
  auto again = ClipboardMonitor::start();
  ASSERT_TRUE(again.has_value()) << again.error();
  ASSERT_TRUE(write_clipboard_text(nullptr, "after a restart"));
  testing::settle_clipboard();
  EXPECT_TRUE((*again)->notifications().try_recv().has_value());
}

}  // namespace
}  // namespace brm::clipboard
