/*
 * Tests the atomic file helpers. write_file_atomically creates or replaces a target, including
 * with empty content, and leaves only the target in the folder. On failure it reports the failing
 * step, the OS code and a reason, and leaves the target and the folder as they were.
 * create_file_atomically never replaces an existing file. create_parent_folders creates missing
 * ancestors, succeeds when they already exist and refuses a bare name.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace brm::base {
namespace {

using brm::testing::read_file;
using brm::testing::TempFolder;
using brm::testing::write_file;
using Names = std::vector<std::string>;

TEST(WriteFileAtomically, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempFolder folder;
  auto target = folder / "sharing-v1.json";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_file_atomically(target, "{\"inputEnabled\":true}"));
  EXPECT_EQ(read_file(target), "{\"inputEnabled\":true}");
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_EQ(read_file(target), "");
  // Only the target is listed, so no temporary file survives any of the three writes.
  EXPECT_EQ(folder.names(), Names{"sharing-v1.json"});
}

TEST(WriteFileAtomically, FailureLeavesTargetAndFolderAsTheyWere) {
  TempFolder folder;
  // The target is a folder: the move fails after the bytes were written.
  std::filesystem::create_directory(folder / "target");
  write_file(folder / "target" / "inside", "old");
  // The temporary file is written, then the rename onto a folder fails. That is why the reported
  // step is move.
  auto onto_folder = write_file_atomically(folder / "target", "new");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().step, FileStep::move);
  EXPECT_NE(onto_folder.error().os_code, 0);
  EXPECT_FALSE(onto_folder.error().reason.empty());
  EXPECT_EQ(read_file(folder / "target" / "inside"), "old");
  // The temporary file written before the failed move is gone again.
  EXPECT_EQ(folder.names(), Names{"target"});

  // The folder does not exist: no temporary file can be made.
  auto missing = write_file_atomically(folder / "absent" / "file.json", "new");
  ASSERT_FALSE(missing);
  // With the parent folder absent, the failure comes at the first step, so nothing is written at
  // all.
  EXPECT_EQ(missing.error().step, FileStep::create_temp);
  EXPECT_EQ(folder.names(), Names{"target"});
}

TEST(CreateFileAtomically, NeverReplacesAnExistingFile) {
  TempFolder folder;
  auto target = folder / "identity-v1.json";
  ASSERT_TRUE(create_file_atomically(target, "mine"));
  EXPECT_EQ(read_file(target), "mine");
  auto second = create_file_atomically(target, "theirs");
  ASSERT_FALSE(second);
  // A second create reports target_exists and keeps the first content, "mine".
  EXPECT_EQ(second.error().step, FileStep::target_exists);
  EXPECT_EQ(read_file(target), "mine");
  EXPECT_EQ(folder.names(), Names{"identity-v1.json"});
}

TEST(CreateParentFolders, CreatesMissingAncestorsAndRefusesBareNames) {
  TempFolder folder;
  auto target = folder / "a" / "b" / "file.json";
  ASSERT_TRUE(create_parent_folders(target));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "a" / "b"));
  ASSERT_TRUE(create_parent_folders(target));  // already there
  EXPECT_EQ(create_parent_folders("file.json").error().step, FileStep::no_parent);

  write_file(folder / "plain", "x");
  // A regular file stands where a folder is needed, so the step reported is create_folder.
  EXPECT_EQ(create_parent_folders(folder / "plain" / "sub" / "file.json").error().step, FileStep::create_folder);
}

}  // namespace
}  // namespace brm::base
