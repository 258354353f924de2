/*
 * Tracks, for each manifest entry, how many bytes of a received selection are written to staging
 * and which entries are verified. It lets readers on other threads block or poll until a requested
 * range may be handed out. The receiver calls record_progress as writes land, complete_file once
 * an entry checks out, and finish once the whole selection arrived; abort or a cancelled token
 * stops readers. Every change takes mutex_ and wakes waiters on changed_. available_locked decides
 * what is readable, and read_available then reads it through one cached staged-file handle guarded
 * by open_mutex_.
 */
#include "files/progressive/progressive_files.h"

#include <algorithm>
#include <span>

namespace brm::files {
namespace {

// Scans from the back, so the result is the highest index whose entry is a file, or empty when
// there is none. Example: kinds directory, file, file, directory give 2.
std::optional<std::size_t> find_last_file(const Manifest& manifest) {
  // The test-then-decrement runs i from size-1 down to 0 without wrapping the unsigned index.
  for (std::size_t i = manifest.entries.size(); i-- > 0;)
    if (manifest.entries[i].kind == EntryKind::file) return i;
  return std::nullopt;
}

}  // namespace

// last_file_ and both vectors are built from the member manifest_, not the moved-from parameter;
// this relies on manifest_ being declared before them.
ProgressiveFiles::ProgressiveFiles(SharedFileSystem fs, Manifest manifest, std::unique_ptr<StagingFolder> staging,
                                   base::CancellationToken token)
    : fs_(std::move(fs)),
      manifest_(std::move(manifest)),
      staging_(std::move(staging)),
      token_(std::move(token)),
      last_file_(find_last_file(manifest_)),
      received_(manifest_.entries.size(), 0),
      complete_(manifest_.entries.size(), false) {}

TransferResult ProgressiveFiles::record_progress(std::size_t index, std::uint64_t total) {
  {
    std::lock_guard lock(mutex_);
    // Totals only grow and never pass the entry's size. For an entry of 100 bytes, 60 after 80 is
    // refused, and so is 120; either leaves the count unchanged.
    if (index >= received_.size() || total < received_[index] || total > manifest_.entries[index].size)
      return kTransferInvalid;
    received_[index] = total;
  }
  changed_.notify_all();
  return kTransferOk;
}

TransferResult ProgressiveFiles::complete_file(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    if (index >= received_.size()) return kTransferInvalid;
    // A file counts as complete only when every byte arrived; a short one would end a paste early.
    if (manifest_.entries[index].kind == EntryKind::file && received_[index] != manifest_.entries[index].size)
      return kTransferInvalid;
    // Directories pass without a byte count, and marking an entry again is accepted.
    complete_[index] = true;
  }
  changed_.notify_all();
  return kTransferOk;
}

TransferResult ProgressiveFiles::finish() {
  {
    std::lock_guard lock(mutex_);
    // A refused finish leaves finished_ false, so stopped_locked keeps readers stopped.
    if (aborted_ || token_.is_cancelled()) return kTransferCancelled;
    finished_ = true;
  }
  changed_.notify_all();
  return kTransferOk;
}

void ProgressiveFiles::abort() {
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
  }
  token_.cancel();
  changed_.notify_all();
}

bool ProgressiveFiles::is_complete() const {
  std::lock_guard lock(mutex_);
  // An abort after finish still makes this false.
  return finished_ && !aborted_;
}

void ProgressiveFiles::abort_unless_complete() {
  // The check and the abort lock separately; a finish landing between them is still undone by the
  // abort.
  if (!is_complete()) abort();
}

std::optional<ProgressiveFiles::Availability> ProgressiveFiles::available_locked(std::size_t index,
                                                                               std::uint64_t offset,
                                                                               std::size_t wanted) const {
  // A bad index and a stopped selection answer at once, so a waiter returns instead of polling
  // forever.
  if (index >= manifest_.entries.size() || stopped_locked()) return clipboard::kErrorCancelled;
  const std::uint64_t size = manifest_.entries[index].size;
  const std::uint64_t received = received_[index];
  // The last file stays incomplete until finish, so its final byte is withheld until the whole
  // selection arrived.
  const bool complete = complete_[index] && (index != last_file_ || finished_);
  if (complete) {
    // Example: received 100, offset 90, wanted 64 gives 10.
    if (offset < received) return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, received - offset));
    // A complete file has received equal to size, so this is reached only at or past its end,
    // which answers 0.
    if (offset >= size) return std::size_t{0};
  } else {
    // The last byte waits for the digest, and the last file's for the whole selection.
    const std::uint64_t limit = size == 0 ? 0 : std::min(received, size - 1);
    if (offset < limit) return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, limit - offset));
  }
  return std::nullopt;
}

ProgressiveFiles::Availability ProgressiveFiles::wait_available(std::size_t index, std::uint64_t offset,
                                                                std::size_t wanted) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto available = available_locked(index, offset, wanted)) return *available;
    // Each wait is bounded by kAvailabilityPoll, so a token cancelled elsewhere is noticed at the
    // latest on the next poll.
    changed_.wait_for(lock, kAvailabilityPoll);
  }
}

std::variant<std::size_t, clipboard::HResult> ProgressiveFiles::read_available(std::size_t index,
                                                                                std::uint64_t offset,
                                                                                std::byte* buffer,
                                                                                const Availability& available) {
  if (auto* hr = std::get_if<clipboard::HResult>(&available)) return *hr;
  const std::size_t count = std::get<std::size_t>(available);
  // The end of a file answers without opening anything.
  if (count == 0) return std::size_t{0};
  // The disk read runs outside mutex_, so progress updates from the receiver are not held up by
  // it.
  auto file = staged_file(index);
  if (!file) return clipboard::kEFail;
  std::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(buffer), count);
  std::size_t done = 0;
  while (done < count) {
    // These bytes were already counted as written, so an error or a zero-byte read fails the whole
    // request; short reads just continue.
    auto n = file->read_at(offset + done, out.subspan(done));
    if (!n || *n == 0) {
      // The next read opens the file again rather than trusting a handle that failed.
      std::lock_guard lock(open_mutex_);
      // Drops the cache only if no other reader has replaced the handle meanwhile.
      if (open_file_ == file) open_file_.reset();
      return clipboard::kEFail;
    }
    done += *n;
  }
  return count;
}

std::shared_ptr<OpenFile> ProgressiveFiles::staged_file(std::size_t index) {
  std::lock_guard lock(open_mutex_);
  // Consecutive reads of one file share the handle; a different index closes the old one before
  // opening.
  if (open_file_ && open_index_ == index) return open_file_;
  open_file_.reset();
  auto file = fs_->open_shared_read(join_path(staging_->path(), manifest_.entries[index].relative_path));
  if (!file) return nullptr;
  open_file_ = std::move(*file);
  open_index_ = index;
  return open_file_;
}

std::variant<std::size_t, clipboard::HResult> ProgressiveFiles::read_at(std::size_t index, std::uint64_t offset,
                                                                        std::byte* buffer, std::size_t length) {
  // May return fewer than length bytes: only what available_locked allows at that moment.
  return read_available(index, offset, buffer, wait_available(index, offset, length));
}

std::optional<std::variant<std::size_t, clipboard::HResult>> ProgressiveFiles::try_read_at(std::size_t index,
                                                                                         std::uint64_t offset,
                                                                                         std::byte* buffer,
                                                                                         std::size_t length) {
  std::optional<Availability> available;
  {
    std::lock_guard lock(mutex_);
    // The same decision as read_at without waiting; empty tells the caller nothing is readable
    // yet.
    available = available_locked(index, offset, length);
  }
  if (!available) return std::nullopt;
  return read_available(index, offset, buffer, *available);
}

clipboard::HResult ProgressiveFiles::ready_answer() const {
  std::lock_guard lock(mutex_);
  return stopped_locked() ? clipboard::kEAbort : clipboard::kSOk;
}

clipboard::HResult ProgressiveFiles::wait_ready(std::size_t index) {
  if (index >= manifest_.entries.size()) return clipboard::kErrorCancelled;
  // Only an empty entry waits: it has no bytes, so completion (and for the last file, finish) is
  // what makes available_locked answer 0 at offset 0.
  if (manifest_.entries[index].size == 0) {
    auto waited = wait_available(index, 0, 0);
    if (auto* hr = std::get_if<clipboard::HResult>(&waited)) return *hr;
  }
  return ready_answer();
}

std::optional<clipboard::HResult> ProgressiveFiles::try_ready(std::size_t index) {
  if (index >= manifest_.entries.size()) return clipboard::kErrorCancelled;
  if (manifest_.entries[index].size == 0) {
    std::optional<Availability> available;
    {
      std::lock_guard lock(mutex_);
      available = available_locked(index, 0, 0);
    }
    if (!available) return std::nullopt;
    if (auto* hr = std::get_if<clipboard::HResult>(&*available)) return *hr;
  }
  return ready_answer();
}

}  // namespace brm::files
