// The read, seek and copy logic of one virtual file's stream, without COM.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "clipboard/virtual_files/file_contents_provider.h"
#include "clipboard/virtual_files/hresult.h"
#include "clipboard/virtual_files/virtual_file_data.h"

namespace brm::clipboard {

// The most a stream asks the provider for at once: the largest message of a file connection.
inline constexpr std::size_t kStreamReadUnit = 61'440;

inline constexpr std::uint32_t kSeekSet = 0;
inline constexpr std::uint32_t kSeekCur = 1;
inline constexpr std::uint32_t kSeekEnd = 2;

class VirtualFileStreamCore {
 public:
  VirtualFileStreamCore(std::shared_ptr<FileContents> provider, CancelledFlag cancelled, std::size_t index,
                        std::uint64_t size, std::uint64_t position = 0);

  // Blocks until `cb` bytes were delivered or the file ends; bytes delivered before a failure stay
  // delivered (the position and `read` show them).
  HResult read(std::byte* buffer, std::uint32_t cb, std::uint32_t* read);
  HResult seek(std::int64_t move, std::uint32_t origin, std::uint64_t* new_position);

  // Where CopyTo writes: ISequentialStream::Write of the target.
  using Sink = std::function<HResult(const std::byte* data, std::uint32_t length, std::uint32_t* written)>;
  HResult copy_to(const Sink* sink, std::uint64_t cb, std::uint64_t* read, std::uint64_t* written);

  std::uint64_t size() const { return size_; }
  std::uint64_t position() const;
  std::unique_ptr<VirtualFileStreamCore> clone() const;

 private:
  const std::shared_ptr<FileContents> provider_;
  const CancelledFlag cancelled_;
  const std::size_t index_;
  const std::uint64_t size_;
  mutable std::mutex mutex_;  // held for the whole of a read, seek or clone
  std::uint64_t position_;
};

}  // namespace brm::clipboard
