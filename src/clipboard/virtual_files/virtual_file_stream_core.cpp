/*
 * Serves one file of the selection as a seekable read-only stream without COM. read pulls bytes
 * from the shared provider in chunks of at most kStreamReadUnit while holding the mutex, seek only
 * moves the position, and copy_to moves bytes through read into a sink one buffer at a time. clone
 * copies the position so each stream reads on its own while they share the provider and the cancel
 * flag.
 */
#include "clipboard/virtual_files/virtual_file_stream_core.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace brm::clipboard {

VirtualFileStreamCore::VirtualFileStreamCore(std::shared_ptr<FileContents> provider, CancelledFlag cancelled,
                                             std::size_t index, std::uint64_t size, std::uint64_t position)
    : provider_(std::move(provider)), cancelled_(std::move(cancelled)), index_(index), size_(size), position_(position) {}

HResult VirtualFileStreamCore::read(std::byte* buffer, std::uint32_t cb, std::uint32_t* read) {
  if (read) *read = 0;
  // A zero-byte read with a null buffer is allowed and answers S_OK.
  if (buffer == nullptr && cb > 0) return kEPointer;
  std::lock_guard lock(mutex_);
  std::uint32_t delivered = 0;
  while (true) {
    // Size 100, position 90, cb 20: one chunk of 10 brings the position to 100, and the next pass
    // returns S_FALSE with 10 delivered. A position past the end after a seek returns S_FALSE at
    // once.
    if (delivered == cb || position_ >= size_) return delivered == cb ? kSOk : kSFalse;
    // Checked before each chunk, so a cancel set mid-read stops the loop after the chunk in
    // flight.
    if (cancelled_->load()) return kErrorCancelled;
    std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>({std::uint64_t{cb} - delivered, size_ - position_, kStreamReadUnit}));
    auto got = provider_->read_at(index_, position_, buffer + delivered, wanted);
    if (auto* failure = std::get_if<HResult>(&got)) return *failure;
    std::size_t count = std::get<std::size_t>(got);
    // A count of zero would loop forever, and a count above wanted would run past the buffer, so
    // either ends the read as E_FAIL.
    if (count == 0 || count > wanted) return kEFail;
    position_ += count;
    delivered += static_cast<std::uint32_t>(count);
    // Updated after every chunk so a later failure still reports the bytes already delivered.
    if (read) *read = delivered;
  }
}

HResult VirtualFileStreamCore::seek(std::int64_t move, std::uint32_t origin, std::uint64_t* new_position) {
  std::lock_guard lock(mutex_);
  std::uint64_t base;
  switch (origin) {
    case kSeekSet: base = 0; break;
    case kSeekCur: base = position_; break;
    case kSeekEnd: base = size_; break;
    default: return kEInvalidArg;
  }
  std::uint64_t target;
  if (move < 0) {
    // The magnitude of INT64_MIN does not fit an int64, so negate in unsigned arithmetic.
    std::uint64_t back = ~static_cast<std::uint64_t>(move) + 1;
    // Seeking back past the start is refused; seeking past the end is allowed, and reads there
    // return S_FALSE.
    if (back > base) return kEInvalidArg;
    target = base - back;
  } else {
    // Refuses a target that would wrap around 2^64.
    if (static_cast<std::uint64_t>(move) > std::numeric_limits<std::uint64_t>::max() - base) return kEInvalidArg;
    target = base + static_cast<std::uint64_t>(move);
  }
  position_ = target;
  if (new_position) *new_position = target;
  return kSOk;
}

HResult VirtualFileStreamCore::copy_to(const Sink* sink, std::uint64_t cb, std::uint64_t* read, std::uint64_t* written) {
  if (read) *read = 0;
  if (written) *written = 0;
  if (sink == nullptr || !*sink) return kEPointer;
  // Allocated once and reused for every chunk; the lock is taken only inside each read, never
  // while the sink writes.
  std::vector<std::byte> buffer(kStreamReadUnit);
  std::uint64_t copied = 0;
  while (copied < cb) {
    auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(cb - copied, kStreamReadUnit));
    std::uint32_t got = 0;
    HResult result = this->read(buffer.data(), wanted, &got);
    if (!succeeded(result)) return result;
    // At the end of the file read returns S_FALSE with nothing delivered, so the copy ends with
    // S_OK even when fewer than cb bytes were copied.
    if (got == 0) break;
    std::uint32_t put = 0;
    result = (*sink)(buffer.data(), got, &put);
    if (!succeeded(result)) return result;
    // A target that takes fewer bytes than it was given ends the copy, since those bytes were
    // already consumed from this stream.
    if (put < got) return kEFail;
    copied += got;
    if (read) *read = copied;
    if (written) *written = copied;
  }
  return kSOk;
}

std::uint64_t VirtualFileStreamCore::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

std::unique_ptr<VirtualFileStreamCore> VirtualFileStreamCore::clone() const {
  std::lock_guard lock(mutex_);
  // Taken under the lock so the copied position matches a complete read or seek.
  return std::make_unique<VirtualFileStreamCore>(provider_, cancelled_, index_, size_, position_);
}

}  // namespace brm::clipboard
