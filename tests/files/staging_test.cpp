// The staging folder with its free-space check, and the sweep of old ones.
#include <gtest/gtest.h>

#include "base/uuid.h"
#include "files/fake_file_system.h"
#include "files/progressive/staging_folder.h"

namespace brm::files {
namespace {

using namespace std::chrono_literals;
using testing::FakeFileSystem;

Manifest tree(std::uint64_t bytes) {
  // Deepest first, to show that parents are still made first.
  return Manifest{"5f0c4d3e-8a1b-4c2d-9e3f-0a1b2c3d4e5f",
                  "0e9d8c7b-6a59-4837-a261-504f3e2d1c0b",
                  "brm_" + std::string(64, 'a'),
                  {"a"},
                  {{"a/b/c", EntryKind::directory, 0, std::nullopt},
                   {"a/b", EntryKind::directory, 0, std::nullopt},
                   {"a", EntryKind::directory, 0, std::nullopt},
                   {"a/f", EntryKind::file, bytes, std::nullopt}},
                  1,
                  bytes};
}

class StagingTest : public ::testing::Test {
 protected:
  void SetUp() override { fs_->add_folder("/data"); }
  std::shared_ptr<FakeFileSystem> fs_ = std::make_shared<FakeFileSystem>();
};

TEST_F(StagingTest, CreatesTheTreeAndDeletesItOnRelease) {
  auto staging = prepare_receive_folder(fs_, "/data/file-cache", tree(5));
  ASSERT_TRUE(staging) << int(staging.error());
  const std::string path = (*staging)->path();
  ASSERT_TRUE(path.starts_with("/data/file-cache/") && path.ends_with(".partial"));
  const std::string name = path.substr(17, 36);
  EXPECT_EQ(base::uuid_text(*base::parse_uuid(name)), name);
  EXPECT_EQ(fs_->paths_below(path), (std::set<std::string>{path + "/a", path + "/a/b", path + "/a/b/c"}));
  EXPECT_EQ((*staging)->held_handles(), 5u);
  staging->reset();
  EXPECT_FALSE(fs_->exists(path));
  EXPECT_TRUE(fs_->exists("/data/file-cache"));
  EXPECT_EQ(fs_->open_handles(), 0);
}

TEST_F(StagingTest, FreeSpaceMustCoverTheBytesAndTheMargin) {
  fs_->set_free_space(1000 + kFreeSpaceMargin);
  EXPECT_TRUE(prepare_receive_folder(fs_, "/data/file-cache", tree(1000)));
  fs_->set_free_space(1000 + kFreeSpaceMargin - 1);
  auto refused = prepare_receive_folder(fs_, "/data/file-cache", tree(1000));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTransferDisk);
  EXPECT_TRUE(fs_->paths_below("/data/file-cache").empty());
  EXPECT_EQ(fs_->open_handles(), 0);
  // The sum saturates instead of wrapping round to a small number.
  fs_->set_free_space(UINT64_MAX - 1);
  EXPECT_FALSE(prepare_receive_folder(fs_, "/data/file-cache", tree(UINT64_MAX - 8)));
}

TEST_F(StagingTest, RefusesAJunctionCacheAndABadManifest) {
  fs_->add_junction("/data/file-cache");
  auto junction = prepare_receive_folder(fs_, "/data/file-cache", tree(1));
  ASSERT_FALSE(junction);
  EXPECT_EQ(junction.error(), kTransferDisk);

  Manifest bad = tree(1);
  bad.entries.push_back({"a/NUL .txt", EntryKind::file, 0, std::nullopt});
  bad.file_count = 2;
  auto refused = prepare_receive_folder(fs_, "/data/cache2", bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTransferInvalid);
  EXPECT_FALSE(fs_->exists("/data/cache2"));
}

TEST_F(StagingTest, AManifestWithoutFoldersHoldsTwoHandles) {
  Manifest one{"5f0c4d3e-8a1b-4c2d-9e3f-0a1b2c3d4e5f", "0e9d8c7b-6a59-4837-a261-504f3e2d1c0b",
               "brm_" + std::string(64, 'a'), {"f"}, {{"f", EntryKind::file, 1, std::nullopt}}, 1, 1};
  auto staging = prepare_receive_folder(fs_, "/data/file-cache", one);
  ASSERT_TRUE(staging);
  EXPECT_EQ((*staging)->held_handles(), 2u);
}

TEST(Sweep, RemovesOnlyOldTransferFolders) {
  FakeFileSystem fs;
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);
  const std::string old_partial = "/c/11111111-2222-4333-8444-555555555555.partial";
  const std::string old_ready = "/c/{11111111-2222-4333-8444-666666666666}.ready";
  const std::string kept = "/c/11111111-2222-4333-8444-777777777777.partial";
  const std::string young = "/c/11111111222243338444888888888888.partial";
  const std::string exact = "/c/11111111-2222-4333-8444-999999999999.partial";
  const std::string future = "/c/urn:uuid:11111111-2222-4333-8444-aaaaaaaaaaaa.partial";
  const std::string plain_file = "/c/11111111-2222-4333-8444-bbbbbbbbbbbb.partial";
  const std::string junction = "/c/11111111-2222-4333-8444-cccccccccccc.partial";
  const std::string notes = "/c/notes.partial";
  const std::string other = "/c/11111111-2222-4333-8444-dddddddddddd.old";
  fs.add_folder("/c");
  fs.add_folder(old_partial, now - 25h);
  fs.add_file(old_partial + "/x", "x");
  fs.add_folder(old_ready, now - 25h);
  fs.add_folder(kept, now - 25h);
  fs.add_folder(young, now - 23h);
  fs.add_folder(exact, now - 24h);
  fs.add_folder(future, now + 1h);
  fs.add_file(plain_file, "", now - 25h);
  fs.add_junction(junction);
  fs.add_folder(notes, now - 25h);
  fs.add_folder(other, now - 25h);

  sweep_transfer_folder(fs, "/c", {kept}, kSweepAge, now);
  EXPECT_EQ(fs.paths_below("/c"), (std::set<std::string>{kept, young, exact, future, plain_file, junction, notes, other}));
  EXPECT_EQ(fs.open_handles(), 0);

  sweep_stale_transfers(fs, "/missing");  // nothing to do, nothing fails
}

}  // namespace
}  // namespace brm::files
