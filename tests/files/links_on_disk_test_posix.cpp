// Symbolic links on the real disk: a selection, the file cache and the sweep never follow one, and
// removing a tree removes a link itself, never what it points to.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/uuid.h"
#include "files/progressive/staging_folder.h"
#include "files/stream/selection.h"
#include "files/test_ids.h"
#include "support/temp_folder.h"

namespace brm::files {
namespace {

namespace stdfs = std::filesystem;
using brm::testing::TempFolder;
using brm::testing::write_file;
using namespace std::chrono_literals;

const std::string kThisPc = "brm_" + std::string(64, 'c');

class LinksOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directory(outside_ / "inner");
    write_file(outside_ / "keep.txt", "keep");
    write_file(outside_ / "inner" / "deep.txt", "deep");
  }

  // Everything below the folder the links point to, so a test can tell it was left alone.
  std::vector<std::string> outside_tree() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::recursive_directory_iterator(outside_.path()))
      names.push_back(stdfs::relative(entry.path(), outside_.path()).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A link to the folder and one to a file in it.
  void add_links(const stdfs::path& folder) const {
    stdfs::create_directory_symlink(outside_.path(), folder / "folder-link");
    stdfs::create_symlink(outside_ / "keep.txt", folder / "file-link");
  }

  std::string uuid_name(std::string_view extension) const {
    return base::uuid_text(*base::make_uuid_v4()) + std::string(extension);
  }

  SharedFileSystem fs_ = system_file_system();
  TempFolder outside_, here_;
  const std::vector<std::string> untouched_ = {"inner", "inner/deep.txt", "keep.txt"};
};

TEST_F(LinksOnDisk, ASelectionWithALinkInsideOrOnItsWayIsRefused) {
  stdfs::create_directory(here_ / "with-folder-link");
  stdfs::create_directory_symlink(outside_.path(), here_ / "with-folder-link" / "link");
  stdfs::create_directory(here_ / "with-file-link");
  write_file(here_ / "with-file-link" / "a.txt", "a");
  stdfs::create_symlink(outside_ / "keep.txt", here_ / "with-file-link" / "link");
  add_links(here_.path());
  const struct {
    const char* what;
    stdfs::path path;
  } cases[] = {
      {"a folder holding a link to a folder", here_ / "with-folder-link"},
      {"a folder holding a link to a file", here_ / "with-file-link"},
      {"a link to a folder", here_ / "folder-link"},
      {"a link to a file", here_ / "file-link"},
      {"a file reached through a link", here_ / "folder-link" / "keep.txt"},
  };
  base::CancellationToken token;
  for (const auto& c : cases) {
    auto built = build_selection_manifest(*fs_, {c.path.string()}, testing::kEvent, kThisPc, token);
    ASSERT_FALSE(built) << c.what;
    EXPECT_EQ(built.error(), kTransferDisk) << c.what;
  }
  EXPECT_EQ(outside_tree(), untouched_);
}

TEST_F(LinksOnDisk, AFileCacheThatIsALinkIsRefusedAndWhatItPointsToStaysAsItWas) {
  const Manifest manifest{"5f0c4d3e-8a1b-4c2d-9e3f-0a1b2c3d4e5f",
                          "0e9d8c7b-6a59-4837-a261-504f3e2d1c0b",
                          kThisPc,
                          {"a"},
                          {{"a", EntryKind::directory, 0, std::nullopt}, {"a/f", EntryKind::file, 1, std::nullopt}},
                          1,
                          1};
  add_links(here_.path());
  auto staging = prepare_receive_folder(fs_, (here_ / "folder-link").string(), manifest);
  ASSERT_FALSE(staging);
  EXPECT_EQ(staging.error(), kTransferDisk);
  // Below a link too: the cache folder's ancestors are not followed either.
  staging = prepare_receive_folder(fs_, (here_ / "folder-link" / "inner").string(), manifest);
  ASSERT_FALSE(staging);
  EXPECT_EQ(staging.error(), kTransferDisk);
  EXPECT_EQ(outside_tree(), untouched_);

  // A real cache folder is fine.
  staging = prepare_receive_folder(fs_, (here_ / "file-cache").string(), manifest);
  ASSERT_TRUE(staging) << int(staging.error());
}

TEST_F(LinksOnDisk, TheSweepRemovesOldFoldersWithTheLinksInThemAndNeverEntersOrRemovesALink) {
  const stdfs::path cache = here_ / "file-cache";
  stdfs::create_directory(cache);
  // An old staging folder holding links, and links that look like staging folders.
  const stdfs::path old = cache / uuid_name(".partial");
  stdfs::create_directory(old);
  stdfs::create_directory(old / "a");
  write_file(old / "a" / "f", "f");
  add_links(old / "a");
  const stdfs::path linked_partial = cache / uuid_name(".partial");
  const stdfs::path linked_ready = cache / uuid_name(".ready");
  stdfs::create_directory_symlink(outside_.path(), linked_partial);
  stdfs::create_directory_symlink(outside_.path(), linked_ready);

  sweep_transfer_folder(*fs_, cache.string(), {}, kSweepAge, std::chrono::system_clock::now() + kSweepAge + 1h);
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(old)));
  EXPECT_TRUE(stdfs::is_symlink(linked_partial));
  EXPECT_TRUE(stdfs::is_symlink(linked_ready));
  EXPECT_EQ(outside_tree(), untouched_);

  // Asked to remove a tree through a link, nothing behind it goes.
  fs_->remove_tree(linked_partial.string());
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(linked_partial)));
  EXPECT_EQ(outside_tree(), untouched_);
}

}  // namespace
}  // namespace brm::files
