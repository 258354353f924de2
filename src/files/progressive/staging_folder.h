// The folder a received selection is written into, inside the file cache, and the sweep of old ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "files/stream/file_system.h"
#include "manifest/manifest.h"
#include "manifest/transfer_result.h"

namespace brm::files {

inline constexpr std::uint64_t kFreeSpaceMargin = 16'777'216;
inline constexpr std::chrono::seconds kSweepAge{86'400};

// Holds the file-cache folder, the staging folder and every created folder open; dropping it closes
// them and deletes the staging folder with everything in it.
class StagingFolder {
 public:
  StagingFolder(SharedFileSystem fs, std::string path, std::vector<FileHandle> handles);
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder();

  const std::string& path() const { return path_; }
  std::size_t held_handles() const { return handles_.size(); }
  void hold(FileHandle handle) { handles_.push_back(std::move(handle)); }

 private:
  SharedFileSystem fs_;
  std::string path_;
  std::vector<FileHandle> handles_;
};

// Blocking. The manifest's own code when it is refused; 2 for every disk failure and for too little space.
std::expected<std::unique_ptr<StagingFolder>, TransferResult> prepare_receive_folder(SharedFileSystem fs,
                                                                                    const std::string& cache_folder,
                                                                                    const Manifest& manifest);

// Blocking. Removes "<uuid>.partial" and "<uuid>.ready" folders last written more than `max_age` before `now`,
// except those in `keep`. Never follows or removes a reparse point; problems only skip an entry.
void sweep_transfer_folder(FileSystem& fs, const std::string& folder, const std::vector<std::string>& keep,
                           std::chrono::seconds max_age,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

void sweep_stale_transfers(FileSystem& fs, const std::string& cache_folder);

}  // namespace brm::files
