// File lists that older programs put on the clipboard in the ANSI code page.
#include <gtest/gtest.h>

#include "clipboard/clipboard_support.h"
#include "clipboard/windows/clipboard_access.h"

namespace brm::clipboard {
namespace {

TEST(ClipboardAnsiFiles, ReadsWithinTheSameLimitsAsWideLists) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    bool readable;
  };
  const Case cases[] = {
      {"drive and UNC paths", {"C:\\Users\\a.txt", "\\\\server\\share\\b"}, true},
      {"longest path", {"C:\\" + std::string(29'997, 'x')}, true},
      {"path one unit too long", {"C:\\" + std::string(29'998, 'x')}, false},
      {"a path longer than any code page could fit", {"C:\\" + std::string(200'000, 'x')}, false},
      {"a relative path", {"relative\\file.txt"}, false},
  };
  for (const auto& c : cases) {
    testing::put_ansi_files(c.paths);
    auto list = read_clipboard_files();
    ASSERT_EQ(list.has_value(), c.readable) << c.what;
    if (list) {
      // These ASCII paths must come back from the ANSI list byte for byte.
      EXPECT_EQ(list->paths, c.paths) << c.what;
    }
  }
}

}  // namespace
}  // namespace brm::clipboard
