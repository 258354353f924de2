// The provider hands out only bytes that arrived, holds back each file's last byte until it is verified,
// and releases blocked readers on cancel and abort.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "files/fake_file_system.h"
#include "files/progressive/progressive_files.h"

namespace brm::files {
namespace {

using namespace std::chrono_literals;
using clipboard::HResult;
using testing::FakeFileSystem;

Manifest selection() {
  // Entry indices are 0 for folder d, 1 for the empty file, 2 for the 10-byte file and 3 for the
  // 4-byte file; the counts 3 and 14 agree with them (0 + 10 + 4 bytes).
  return Manifest{"5f0c4d3e-8a1b-4c2d-9e3f-0a1b2c3d4e5f",
                  "0e9d8c7b-6a59-4837-a261-504f3e2d1c0b",
                  "brm_" + std::string(64, 'a'),
                  {"d"},
                  {{"d", EntryKind::directory, 0, std::nullopt},
                   {"d/empty", EntryKind::file, 0, std::nullopt},
                   {"d/ten", EntryKind::file, 10, std::nullopt},
                   {"d/z", EntryKind::file, 4, std::nullopt}},
                  3,
                  14};
}

class ProgressiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_->add_folder("/cache");
    // The staged contents are added after preparing; the provider hands them out only as far as
    // record_progress and complete_file allow.
    auto prepared = prepare_progressive_files(fs_, "/cache", selection(), token_);
    ASSERT_TRUE(prepared) << int(prepared.error());
    files_ = *prepared;
    fs_->add_file(files_->staging_path() + "/d/ten", "0123456789");
    fs_->add_file(files_->staging_path() + "/d/z", "wxyz");
    fs_->add_file(files_->staging_path() + "/d/empty", "");
  }

  std::variant<std::size_t, HResult> read(std::size_t index, std::uint64_t offset, std::string& out,
                                          std::size_t length = 64) {
    out.assign(length, '\0');
    auto n = files_->read_at(index, offset, reinterpret_cast<std::byte*>(out.data()), length);
    // On success out is cut to the returned count, so it holds exactly the bytes handed out.
    if (auto* count = std::get_if<std::size_t>(&n)) out.resize(*count);
    return n;
  }

  // Starts a read that is expected to block; the future tells when it came back.
  std::future<std::variant<std::size_t, HResult>> blocked_read(std::size_t index, std::uint64_t offset) {
    // A thread of its own lets the test call finish, abort or cancel while the read waits.
    return std::async(std::launch::async, [this, index, offset] {
      std::string ignored;
      return read(index, offset, ignored);
    });
  }

  std::shared_ptr<FakeFileSystem> fs_ = std::make_shared<FakeFileSystem>();
  base::CancellationToken token_;
  // In most tests files_ is the only holder, so resetting it ends the provider.
  SharedProgressiveFiles files_;
};

TEST_F(ProgressiveTest, TheLastByteWaitsForTheDigest) {
  std::string out;
  ASSERT_EQ(files_->record_progress(2, 10), kTransferOk);
  // With all 10 bytes arrived only 9 are handed out; a read inside that range, bytes 3 to 4, is
  // served in full.
  EXPECT_EQ(std::get<std::size_t>(read(2, 0, out)), 9u);
  EXPECT_EQ(out, "012345678");
  EXPECT_EQ(std::get<std::size_t>(read(2, 3, out, 2)), 2u);
  EXPECT_EQ(out, "34");
  ASSERT_EQ(files_->complete_file(2), kTransferOk);
  EXPECT_EQ(std::get<std::size_t>(read(2, 0, out)), 10u);
  // After the digest all 10 bytes are readable, and a read at offset 10 returns 0, the end of the
  // file.
  EXPECT_EQ(std::get<std::size_t>(read(2, 10, out)), 0u);
}

TEST_F(ProgressiveTest, TheLastFileEndsOnlyWithTheSelection) {
  std::string out;
  // Index 3 is d/z; even after its own completion its last byte, offset 3, waits until the whole
  // selection finishes.
  ASSERT_EQ(files_->last_file_index(), 3u);
  ASSERT_EQ(files_->record_progress(3, 4), kTransferOk);
  ASSERT_EQ(files_->complete_file(3), kTransferOk);
  EXPECT_EQ(std::get<std::size_t>(read(3, 0, out)), 3u);
  auto last = blocked_read(3, 3);
  EXPECT_EQ(last.wait_for(100ms), std::future_status::timeout);
  ASSERT_EQ(files_->finish(), kTransferOk);
  EXPECT_EQ(std::get<std::size_t>(last.get()), 1u);
  EXPECT_TRUE(files_->is_complete());
}

TEST_F(ProgressiveTest, ProgressAndCompletionRefuseWhatDidNotArrive) {
  ASSERT_EQ(files_->record_progress(2, 6), kTransferOk);
  // Progress may not go back (6 then 5), exceed the size (11 of 10) or name a missing entry (9);
  // completion is refused with only 6 of 10 bytes, and the read shows progress stayed at 6.
  EXPECT_EQ(files_->record_progress(2, 5), kTransferInvalid);
  EXPECT_EQ(files_->record_progress(2, 11), kTransferInvalid);
  EXPECT_EQ(files_->record_progress(9, 0), kTransferInvalid);
  EXPECT_EQ(files_->complete_file(2), kTransferInvalid);
  std::string out;
  EXPECT_EQ(std::get<std::size_t>(read(2, 0, out)), 6u);
}

TEST_F(ProgressiveTest, AnEmptyFileIsReadyOnlyWhenComplete) {
  // A file with bytes still to come is ready at once, while the empty file 1 becomes ready only on
  // completion; index 7 is past the end and answers cancelled.
  EXPECT_EQ(files_->wait_ready(2), clipboard::kSOk);
  auto ready = std::async(std::launch::async, [this] { return files_->wait_ready(1); });
  EXPECT_EQ(ready.wait_for(100ms), std::future_status::timeout);
  ASSERT_EQ(files_->complete_file(1), kTransferOk);
  EXPECT_EQ(ready.get(), clipboard::kSOk);
  EXPECT_EQ(files_->wait_ready(7), clipboard::kErrorCancelled);
  std::string out;
  EXPECT_EQ(std::get<HResult>(read(7, 0, out)), clipboard::kErrorCancelled);
}

TEST_F(ProgressiveTest, ACancelReleasesAReaderWithinTheBoundAndAnAbortAtOnce) {
  auto cancelled = blocked_read(2, 0);
  ASSERT_EQ(cancelled.wait_for(50ms), std::future_status::timeout);
  // Cancelling the token wakes nobody: the reader notices on its next look, within 500 ms.
  token_.cancel();
  // The wait allows kAvailabilityPoll plus slack, since the reader sees the cancel only at its
  // next poll.
  ASSERT_EQ(cancelled.wait_for(kAvailabilityPoll + 400ms), std::future_status::ready);
  EXPECT_EQ(std::get<HResult>(cancelled.get()), clipboard::kErrorCancelled);
  EXPECT_EQ(files_->finish(), kTransferCancelled);
  EXPECT_FALSE(files_->is_complete());
}

TEST_F(ProgressiveTest, AbortWakesReadersAndWinsOverFinish) {
  auto blocked = blocked_read(2, 0);
  ASSERT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  // Abort wakes the reader at once, cancels the token itself, and makes a later finish report
  // cancelled and wait_ready report kEAbort.
  files_->abort();
  ASSERT_EQ(blocked.wait_for(200ms), std::future_status::ready);
  EXPECT_EQ(std::get<HResult>(blocked.get()), clipboard::kErrorCancelled);
  EXPECT_TRUE(token_.is_cancelled());
  EXPECT_EQ(files_->finish(), kTransferCancelled);
  EXPECT_EQ(files_->wait_ready(2), clipboard::kEAbort);
}

TEST_F(ProgressiveTest, AFinishedSelectionStaysReadableAfterTheFetchIsCancelled) {
  for (std::size_t i : {1u, 2u, 3u}) {
    ASSERT_EQ(files_->record_progress(i, files_->manifest().entries[i].size), kTransferOk);
    ASSERT_EQ(files_->complete_file(i), kTransferOk);
  }
  ASSERT_EQ(files_->finish(), kTransferOk);
  // Once finished, a cancelled token no longer cuts reads, and abort_unless_complete does nothing;
  // only a plain abort ends them.
  token_.cancel();
  std::string out;
  EXPECT_EQ(std::get<std::size_t>(read(3, 0, out)), 4u);
  EXPECT_EQ(out, "wxyz");
  EXPECT_EQ(files_->wait_ready(1), clipboard::kSOk);
  files_->abort_unless_complete();
  EXPECT_EQ(std::get<std::size_t>(read(2, 0, out)), 10u);
  files_->abort();
  EXPECT_EQ(std::get<HResult>(read(2, 0, out)), clipboard::kErrorCancelled);
}

// The answer without waiting is the blocking call's answer wherever that one would not wait, and
// nothing at all where it would: never a byte held back for the digest.
TEST_F(ProgressiveTest, TheReadsThatNeedNoWaitAreAnsweredAtOnce) {
  using Answer = std::optional<std::variant<std::size_t, HResult>>;
  auto try_read = [this](std::size_t index, std::uint64_t offset, std::string& out) {
    out.assign(64, '\0');
    Answer answer = files_->try_read_at(index, offset, reinterpret_cast<std::byte*>(out.data()), out.size());
    if (answer)
      if (auto* count = std::get_if<std::size_t>(&*answer)) out.resize(*count);
    return answer;
  };
  std::string out;
  // Nothing has arrived, so the read would block and gives no answer; file 2 is ready at once
  // while empty file 1 is not.
  EXPECT_EQ(try_read(2, 0, out), std::nullopt);
  EXPECT_EQ(files_->try_ready(1), std::nullopt);
  EXPECT_EQ(files_->try_ready(2), clipboard::kSOk);

  ASSERT_EQ(files_->record_progress(2, 10), kTransferOk);
  // With 10 arrived, offset 3 yields bytes 3 to 8; offset 9 asks only for the held-back last byte,
  // so there is no answer.
  EXPECT_EQ(try_read(2, 3, out), Answer(std::size_t{6}));
  EXPECT_EQ(out, "345678");
  EXPECT_EQ(try_read(2, 9, out), std::nullopt);

  ASSERT_EQ(files_->complete_file(2), kTransferOk);
  ASSERT_EQ(files_->complete_file(1), kTransferOk);
  // After both completions the last byte "9" is given out and offset 10 is the end.
  EXPECT_EQ(try_read(2, 9, out), Answer(std::size_t{1}));
  EXPECT_EQ(out, "9");
  EXPECT_EQ(try_read(2, 10, out), Answer(std::size_t{0}));
  EXPECT_EQ(files_->try_ready(1), clipboard::kSOk);

  // An out-of-range index and any read after abort are answered at once with cancelled.
  EXPECT_EQ(try_read(7, 0, out), Answer(clipboard::kErrorCancelled));
  EXPECT_EQ(files_->try_ready(7), clipboard::kErrorCancelled);
  files_->abort();
  EXPECT_EQ(try_read(2, 0, out), Answer(clipboard::kErrorCancelled));
  EXPECT_EQ(try_read(3, 0, out), Answer(clipboard::kErrorCancelled));
  EXPECT_EQ(files_->try_ready(2), clipboard::kEAbort);
}

TEST_F(ProgressiveTest, AMissingStagedFileFailsThatReadOnly) {
  ASSERT_EQ(files_->record_progress(2, 5), kTransferOk);
  // Removing the staged file makes only that read fail with kEFail.
  fs_->remove_tree(files_->staging_path() + "/d/ten");
  std::string out;
  EXPECT_EQ(std::get<HResult>(read(2, 0, out)), clipboard::kEFail);
}

// A paste of many files must not hold one handle per file it has read.
TEST_F(ProgressiveTest, ReadsKeepAtMostOneStagedFileOpen) {
  // The folder handles the provider already holds are the baseline; reading two files twice may
  // add at most one handle.
  const int folders = fs_->open_handles();
  ASSERT_EQ(files_->record_progress(2, 10), kTransferOk);
  ASSERT_EQ(files_->record_progress(3, 4), kTransferOk);
  std::string out;
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(std::get<std::size_t>(read(2, 0, out)), 9u);
    EXPECT_EQ(out, "012345678");
    EXPECT_EQ(std::get<std::size_t>(read(3, 1, out)), 2u);
    EXPECT_EQ(out, "xy");
    EXPECT_LE(fs_->open_handles(), folders + 1);
  }
  // Dropping the provider closes every handle it held.
  files_.reset();
  EXPECT_EQ(fs_->open_handles(), 0);
}

TEST_F(ProgressiveTest, ReleasingTheLastHolderDeletesTheStagingFolder) {
  const std::string path = files_->staging_path();
  ASSERT_TRUE(fs_->exists(path));
  // The fake file system shows the staging folder removed as soon as its only holder is dropped.
  files_.reset();
  EXPECT_FALSE(fs_->exists(path));
}

}  // namespace
}  // namespace brm::files
