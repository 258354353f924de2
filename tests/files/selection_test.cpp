// Walking a selection into its manifest, on the fake file system.
#include <gtest/gtest.h>

#include "base/uuid.h"
#include "files/fake_file_system.h"
#include "files/stream/selection.h"
#include "files/test_ids.h"

namespace brm::files {
namespace {

using testing::FakeFileSystem;

const std::string kOwn = "brm_" + std::string(64, 'c');
using testing::kEvent;

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.add_folder("/home");
    fs_.add_folder("/home/u");
    fs_.add_folder("/home/u/Photos");
    fs_.add_folder("/home/u/Photos/2024");
    fs_.add_file("/home/u/Photos/2024/b.jpg", "bb");
    fs_.add_file("/home/u/Photos/a.jpg", "aaa");
    fs_.add_folder("/home/u/Photos/empty");
    fs_.add_file("/home/u/Photos/zero", "");
    fs_.add_file("/home/u/notes.txt", "hello");
  }

  std::expected<SharedSelection, TransferResult> build(std::vector<std::string> paths) {
    return build_selection_manifest(fs_, paths, kEvent, kOwn, token_);
  }

  FakeFileSystem fs_;
  base::CancellationToken token_;
};

TEST_F(SelectionTest, WalksEverythingSortedAndHoldsTheFolders) {
  auto built = build({"/home/u/Photos", "/home/u/notes.txt"});
  ASSERT_TRUE(built) << int(built.error());
  const Manifest& m = (*built)->manifest;
  EXPECT_TRUE(base::parse_uuid(m.transfer_id));
  EXPECT_EQ(m.transfer_id, base::uuid_text(*base::parse_uuid(m.transfer_id)));
  EXPECT_EQ(m.event_id, kEvent);
  EXPECT_EQ(m.source_device, kOwn);
  EXPECT_EQ(m.top_level, (std::vector<std::string>{"Photos", "notes.txt"}));
  std::vector<std::string> paths;
  for (const auto& e : m.entries) paths.push_back(e.relative_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Photos", "Photos/2024", "Photos/2024/b.jpg", "Photos/a.jpg",
                                             "Photos/empty", "Photos/zero", "notes.txt"}));
  EXPECT_EQ(m.file_count, 4u);
  EXPECT_EQ(m.total_bytes, 10u);
  EXPECT_EQ((*built)->source_paths.at("Photos/2024/b.jpg"), "/home/u/Photos/2024/b.jpg");
  EXPECT_EQ((*built)->source_paths.size(), 4u);
  // Ancestors /, /home, /home/u and the three folders of the selection; files are not held.
  EXPECT_EQ((*built)->held_handles.size(), 6u);
  EXPECT_EQ(fs_.open_handles(), 6);
  built->reset();
  EXPECT_EQ(fs_.open_handles(), 0);
}

TEST_F(SelectionTest, AnEmptyFolderAloneIsValid) {
  auto built = build({"/home/u/Photos/empty"});
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->manifest.entries.size(), 1u);
  EXPECT_EQ((*built)->manifest.file_count, 0u);
}

TEST_F(SelectionTest, FailuresGiveTheirCodeAndCloseEverything) {
  fs_.add_folder("/other");
  fs_.add_file("/other/notes.txt", "x");
  fs_.add_file("/other/NOTES.TXT", "x");
  fs_.add_junction("/home/u/link");
  fs_.add_folder("/home/u/aux");
  struct Case {
    std::vector<std::string> paths;
    TransferResult code;
  };
  const Case cases[] = {
      {{}, kTransferInvalid},
      {{"relative/path"}, kTransferCancelled},
      {{"/"}, kTransferDisk},
      {{"/home/u/notes.txt", "/other/notes.txt"}, kTransferInvalid},
      {{"/home/u/notes.txt", "/other/NOTES.TXT"}, kTransferInvalid},
      {{"/home/u/link"}, kTransferDisk},
      {{"/home/u/link/inside"}, kTransferDisk},
      {{"/home/u/missing"}, kTransferDisk},
      {{"/home/u/aux"}, kTransferInvalid},
  };
  for (const auto& c : cases) {
    auto built = build(c.paths);
    ASSERT_FALSE(built) << c.paths.size();
    EXPECT_EQ(built.error(), c.code) << (c.paths.empty() ? "" : c.paths[0]);
    EXPECT_EQ(fs_.open_handles(), 0);
  }
}

TEST_F(SelectionTest, AReparsePointOrAnUnlistableFolderInsideFailsTheWholeCopy) {
  fs_.add_junction("/home/u/Photos/2024/link");
  auto built = build({"/home/u/Photos"});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), kTransferDisk);

  FakeFileSystem other;
  other.add_folder("/d");
  other.add_folder("/d/x");
  other.fail_listing("/d/x");
  auto listed = build_selection_manifest(other, {"/d"}, kEvent, kOwn, token_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), kTransferDisk);
  EXPECT_EQ(other.open_handles(), 0);
}

TEST_F(SelectionTest, CancelledBeforeTheWalkGivesFive) {
  token_.cancel();
  auto built = build({"/home/u/Photos"});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), kTransferCancelled);
}

TEST_F(SelectionTest, OneEntryPastTheLimitFails) {
  fs_.add_folder("/big");
  for (int i = 1; i < 100'000; ++i) fs_.add_file("/big/" + std::to_string(i), "");
  auto built = build({"/big"});
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->manifest.entries.size(), 100'000u);
  built->reset();
  fs_.add_file("/big/x", "");
  auto over = build({"/big"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTransferInvalid);
}

}  // namespace
}  // namespace brm::files
