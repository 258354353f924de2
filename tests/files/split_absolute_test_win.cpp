// How the Windows file system takes a path apart: the roots it knows, and what it refuses.
#include <gtest/gtest.h>

#include "files/stream/file_system.h"

namespace brm::files {
namespace {

TEST(SplitAbsolute, RootsAndNamesOfWindowsPaths) {
  struct Case {
    const char* path;
    std::optional<AbsolutePath> split;
  };
  const Case cases[] = {
      {"C:\\", AbsolutePath{"C:\\", {}}},
      {"c:/Users/a.txt", AbsolutePath{"c:\\", {"Users", "a.txt"}}},
      {"D:\\a\\\\b\\", AbsolutePath{"D:\\", {"a", "b"}}},
      {"\\\\server\\share", AbsolutePath{"\\\\server\\share\\", {}}},
      {"\\\\server\\share\\", AbsolutePath{"\\\\server\\share\\", {}}},
      {"//server/share/x", AbsolutePath{"\\\\server\\share\\", {"x"}}},
      {"\\\\?\\C:\\", AbsolutePath{"C:\\", {}}},
      {"\\\\?\\C:\\Users\\b", AbsolutePath{"C:\\", {"Users", "b"}}},
      {"\\\\?\\UNC\\server\\share\\x\\y", AbsolutePath{"\\\\server\\share\\", {"x", "y"}}},
      {"\\\\?\\UNC\\server\\share", AbsolutePath{"\\\\server\\share\\", {}}},
      // Refused: no root, no drive or share, and "." or ".." anywhere.
      {"relative\\file.txt", std::nullopt},
      {"file.txt", std::nullopt},
      {"C:file.txt", std::nullopt},
      {"C:", std::nullopt},
      {"\\Users\\a", std::nullopt},
      {"\\\\server", std::nullopt},
      {"\\\\server\\", std::nullopt},
      {"\\\\?\\UNC\\", std::nullopt},
      {"", std::nullopt},
      {"C:\\a\\..\\b", std::nullopt},
      {"C:\\..", std::nullopt},
      {"C:\\a\\.\\b", std::nullopt},
      {"\\\\server\\share\\..\\other", std::nullopt},
      {"\\\\?\\C:\\a\\..", std::nullopt},
  };
  const SharedFileSystem fs = system_file_system();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto split = fs->split_absolute(c.path);
    ASSERT_EQ(split.has_value(), c.split.has_value());
    if (!split) continue;
    EXPECT_EQ(split->root, c.split->root);
    EXPECT_EQ(split->components, c.split->components);
  }
}

}  // namespace
}  // namespace brm::files
