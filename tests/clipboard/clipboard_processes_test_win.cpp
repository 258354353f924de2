// Text and file lists written by one process and read by another, at the limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/unicode.h"
#include "clipboard/clipboard_support.h"
#include "clipboard/windows/clipboard_access.h"
#include "support/child_process.h"

namespace brm::clipboard {
namespace {

using testing::clipboard_text;
using testing::put_files;
using testing::many_paths;
using testing::put_text_block;

// The largest lists, and the same rules when another process wrote the clipboard: the child reads
// what the parent put there.
constexpr const char* kExpectVariable = "BRM_CLIPBOARD_EXPECT";

TEST(ClipboardOtherProcess, Read) {
  const char* expect = std::getenv(kExpectVariable);
  if (expect == nullptr) GTEST_SKIP() << "the reading side of ClipboardAcrossProcesses; runs only in its child process";
  std::string what = expect;
  if (what == "text") {
    EXPECT_TRUE(clipboard_text() == std::string(kMaxClipboardTextBytes, 't'));
  } else if (what == "files") {
    auto list = read_clipboard_files();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->paths.size(), kMaxClipboardPaths);
    EXPECT_EQ(list->paths.back(), "C:\\f\\99999");
  } else {
    EXPECT_FALSE(clipboard_text().has_value());
    EXPECT_FALSE(read_clipboard_files().has_value());
  }
}

TEST(ClipboardAcrossProcesses, TextAndFileListLimits) {
  auto read_in_child = [](const char* expect) {
    auto child = testing::ChildProcess::start_self("ClipboardOtherProcess.Read", kExpectVariable, expect);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->wait(), 0) << expect;
  };
  ASSERT_TRUE(write_clipboard_text(nullptr, std::string(kMaxClipboardTextBytes, 't')).has_value());
  read_in_child("text");
  put_text_block(std::u16string(kMaxClipboardTextBytes + 1, u't') + u'\0', (kMaxClipboardTextBytes + 2) * 2);
  read_in_child("nothing");
  put_files(many_paths(kMaxClipboardPaths));
  read_in_child("files");
  put_files(many_paths(kMaxClipboardPaths + 1));
  read_in_child("nothing");
}

}  // namespace
}  // namespace brm::clipboard
