/*
 * Checks read_data_file's size limit and path kinds. A regular file of at most kMaxDataFileSize
 * bytes is read in full. An oversize file or a folder fails with not_found false, and only a
 * missing path sets not_found.
 */
#include "base/data_file.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace brm::base {
namespace {

TEST(ReadDataFile, ReadsRegularFilesUpToTheLimitOnly) {
  testing::TempFolder folder;
  const struct {
    const char* what;
    std::size_t size;
    bool read;
  } cases[] = {
      {"empty", 0, true},
      {"exactly the limit", kMaxDataFileSize, true},
      {"one byte over the limit", kMaxDataFileSize + 1, false},
  };
  for (const auto& c : cases) {
    const auto path = folder / "file";
    // The same path is rewritten for each case, so an earlier size never lingers.
    testing::write_file(path, std::string(c.size, 'x'));
    auto bytes = read_data_file(path);
    ASSERT_EQ(bytes.has_value(), c.read) << c.what;
    if (bytes) EXPECT_EQ(bytes->size(), c.size) << c.what;
    else EXPECT_FALSE(bytes.error().not_found) << c.what;
  }

  std::filesystem::create_directory(folder / "folder");
  auto folder_read = read_data_file(folder / "folder");
  ASSERT_FALSE(folder_read);
  EXPECT_FALSE(folder_read.error().not_found);

  auto missing = read_data_file(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found);
}

}  // namespace
}  // namespace brm::base
