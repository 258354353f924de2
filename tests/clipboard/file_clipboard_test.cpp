// The file-clipboard thread (the host build's stand-in on Linux, the OLE clipboard under Wine).
#include "clipboard/provider/file_clipboard_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "clipboard/clipboard_support.h"
#include "clipboard/fake_provider.h"
#include "clipboard/windows/clipboard_access.h"
#include "support/async_test.h"

namespace brm::clipboard {
namespace {

using testing::clipboard_text;
using testing::FakeProvider;

std::shared_ptr<FakeProvider> offered_photos(std::string event_id = "0b7e3c1d-5a2f-4e6b-8c9d-1e2f3a4b5c6d") {
  auto manifest = testing::make_manifest({{"Photos", files::EntryKind::directory, 0, {}},
                                          {"Photos/a.jpg", files::EntryKind::file, 3, {}}});
  manifest.event_id = std::move(event_id);
  return std::make_shared<FakeProvider>(std::move(manifest), std::vector<std::string>{"", "abc"});
}

struct FileClipboard : ::testing::Test {
  FileClipboard() {
    auto started = start_file_clipboard_thread();
    EXPECT_TRUE(started.has_value()) << started.error();
    if (started) clipboard = std::move(*started);
  }

  std::expected<void, std::string> set_files(std::uint32_t sequence, std::shared_ptr<FileContentsProvider> files) {
    return test::run_until_done(io, clipboard->set_files(sequence, std::move(files)));
  }

  // The thread handles a Release in its own time.
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 100; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

  boost::asio::io_context io;
  std::shared_ptr<VirtualClipboard> clipboard;
};

TEST_F(FileClipboard, PlacesOnlyOnAnUnchangedClipboard) {
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(write_clipboard_text(nullptr, "before the offer"));
  std::uint32_t offered_at = clipboard_sequence_number();
  ASSERT_TRUE(write_clipboard_text(nullptr, "copied while the files were on their way"));
  auto refused = set_files(offered_at, offered_photos());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Clipboard changed before files arrived");
  EXPECT_TRUE(clipboard_text() == "copied while the files were on their way");

  auto placed = set_files(clipboard_sequence_number(), offered_photos());
  ASSERT_TRUE(placed.has_value()) << placed.error();
  EXPECT_TRUE(clipboard_has_remote_origin());
  EXPECT_FALSE(clipboard_text().has_value());

  auto duplicate = testing::make_manifest({{"a", files::EntryKind::file, 0, {}}, {"A", files::EntryKind::file, 0, {}}});
  auto refused_manifest = set_files(clipboard_sequence_number(),
                                    std::make_shared<FakeProvider>(duplicate, std::vector<std::string>{"", ""}));
  ASSERT_FALSE(refused_manifest.has_value());
  EXPECT_EQ(refused_manifest.error(), "Cannot prepare files for Windows Explorer");
  EXPECT_TRUE(clipboard_has_remote_origin());  // the placed selection stays
}

TEST_F(FileClipboard, ReleaseLeavesOtherProgramsDataAlone) {
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(set_files(clipboard_sequence_number(), offered_photos()).has_value());
  ASSERT_TRUE(write_clipboard_text(nullptr, "the user's own copy"));
  std::uint32_t users = clipboard_sequence_number();
  clipboard->release();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(clipboard_sequence_number(), users);
  EXPECT_TRUE(clipboard_text() == "the user's own copy");
  EXPECT_FALSE(clipboard->is_own_change());

  ASSERT_TRUE(set_files(clipboard_sequence_number(), offered_photos()).has_value());
  clipboard->release();
  ASSERT_TRUE(eventually([] { return !clipboard_has_remote_origin(); }));
  EXPECT_TRUE(clipboard->is_own_change());
}

TEST_F(FileClipboard, ClosingTakesOurFilesOff) {
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(set_files(clipboard_sequence_number(), offered_photos()).has_value());
  ASSERT_TRUE(clipboard_has_remote_origin());
  clipboard.reset();
  EXPECT_FALSE(clipboard_has_remote_origin());
}

// A second copy on the other PC while the first copy's virtual files are still on the clipboard:
// the clipboard service releases the first files and records the sequence number for the new
// fetch, in either order relative to the thread handling the release. Our own release neither
// fails the new placement nor looks like a copy of the user's.
TEST_F(FileClipboard, SecondCopyWhileTheFirstIsOnTheClipboard) {
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(set_files(clipboard_sequence_number(), offered_photos("first")).has_value());

  // The sequence number is recorded before the thread has handled the release.
  std::uint32_t offered_at = clipboard_sequence_number();
  clipboard->release();
  auto second = set_files(offered_at, offered_photos("second"));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(clipboard_has_remote_origin());

  // The release has been handled before the sequence number is recorded; its change notification
  // is recognised as ours.
  clipboard->release();
  ASSERT_TRUE(eventually([] { return !clipboard_has_remote_origin(); }));
  offered_at = clipboard_sequence_number();
  EXPECT_TRUE(clipboard->is_own_change());
  auto third = set_files(offered_at, offered_photos("third"));
  ASSERT_TRUE(third.has_value()) << third.error();
  EXPECT_TRUE(clipboard->is_own_change());  // the placement, too

  // A copy by the user after the release still wins over a fetch that started before it.
  offered_at = clipboard_sequence_number();
  clipboard->release();
  ASSERT_TRUE(eventually([] { return !clipboard_has_remote_origin(); }));
  ASSERT_TRUE(write_clipboard_text(nullptr, "the user's copy"));
  EXPECT_FALSE(clipboard->is_own_change());
  auto late = set_files(offered_at, offered_photos("late"));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "Clipboard changed before files arrived");
}

}  // namespace
}  // namespace brm::clipboard
