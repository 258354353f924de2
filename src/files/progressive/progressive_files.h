// One received selection while its bytes still arrive: progress from the receiver, blocking reads for
// the virtual files that never hand out a byte the digest has not vouched for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "clipboard/virtual_files/file_contents_provider.h"
#include "files/progressive/staging_folder.h"
#include "files/stream/file_system.h"
#include "manifest/manifest.h"
#include "manifest/transfer_result.h"

namespace brm::files {

inline constexpr std::chrono::milliseconds kAvailabilityPoll{500};

class ProgressiveFiles final : public clipboard::FileContentsProvider {
 public:
  ProgressiveFiles(SharedFileSystem fs, Manifest manifest, std::unique_ptr<StagingFolder> staging,
                   base::CancellationToken token);

  const std::string& staging_path() const { return staging_->path(); }
  const files::Manifest& manifest() const override { return manifest_; }
  std::optional<std::size_t> last_file_index() const { return last_file_; }

  // Receiver side.
  TransferResult record_progress(std::size_t index, std::uint64_t total);
  // Refuses (4) a file whose received count is short of its size.
  TransferResult complete_file(std::size_t index);
  TransferResult finish();
  void abort() override;
  bool is_complete() const;
  void abort_unless_complete();

  // Reader side, from any thread.
  std::variant<std::size_t, clipboard::HResult> read_at(std::size_t index, std::uint64_t offset, std::byte* buffer,
                                                        std::size_t length) override;
  clipboard::HResult wait_ready(std::size_t index) override;
  std::optional<std::variant<std::size_t, clipboard::HResult>> try_read_at(std::size_t index, std::uint64_t offset,
                                                                           std::byte* buffer,
                                                                           std::size_t length) override;
  std::optional<clipboard::HResult> try_ready(std::size_t index) override;

 private:
  using Availability = std::variant<std::size_t, clipboard::HResult>;
  // Bytes that may be handed out at `offset` (0 at the end of a complete file), or ERROR_CANCELLED;
  // empty while they are still to come.
  std::optional<Availability> available_locked(std::size_t index, std::uint64_t offset, std::size_t wanted) const;
  Availability wait_available(std::size_t index, std::uint64_t offset, std::size_t wanted);
  std::variant<std::size_t, clipboard::HResult> read_available(std::size_t index, std::uint64_t offset,
                                                               std::byte* buffer, const Availability& available);
  clipboard::HResult ready_answer() const;
  std::shared_ptr<OpenFile> staged_file(std::size_t index);
  // Once the whole selection is verified, only an explicit abort stops reads: cancelling the fetch
  // (a later copy, a pause) must not break a paste that is still copying out of staging.
  bool stopped_locked() const { return aborted_ || (!finished_ && token_.is_cancelled()); }

  const SharedFileSystem fs_;
  const Manifest manifest_;
  const std::unique_ptr<StagingFolder> staging_;
  const base::CancellationToken token_;
  const std::optional<std::size_t> last_file_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint64_t> received_;
  std::vector<bool> complete_;
  bool finished_ = false;
  bool aborted_ = false;

  // The staged file read last stays open: a paste reads one file after another, and opening a file
  // costs more than reading 60 KiB of it under Wine. Declared after the staging folder, so it is
  // closed before the folder is deleted.
  std::mutex open_mutex_;
  std::size_t open_index_ = 0;
  std::shared_ptr<OpenFile> open_file_;
};

using SharedProgressiveFiles = std::shared_ptr<ProgressiveFiles>;

// Runs abort_unless_complete when the receiver ends, however it ends.
class ProgressiveFilesGuard {
 public:
  explicit ProgressiveFilesGuard(SharedProgressiveFiles files) : files_(std::move(files)) {}
  ProgressiveFilesGuard(const ProgressiveFilesGuard&) = delete;
  ProgressiveFilesGuard& operator=(const ProgressiveFilesGuard&) = delete;
  ~ProgressiveFilesGuard() {
    if (files_) files_->abort_unless_complete();
  }
  ProgressiveFiles& operator*() const { return *files_; }
  ProgressiveFiles* operator->() const { return files_.get(); }
  const SharedProgressiveFiles& shared() const { return files_; }

 private:
  SharedProgressiveFiles files_;
};

// Blocking: proves the descriptor can be built, prepares the staging folder, and gives the state with
// nothing received.
std::expected<SharedProgressiveFiles, TransferResult> prepare_progressive_files(SharedFileSystem fs,
                                                                               const std::string& cache_folder,
                                                                               Manifest manifest,
                                                                               base::CancellationToken token);

}  // namespace brm::files
