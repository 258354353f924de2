// An in-memory file system for the file-transfer tests: junctions, listing failures, free space and write
// failures on demand.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "files/stream/file_system.h"

namespace brm::files::testing {

// A file's bytes, read by a paste while the stream still writes them.
class FakeBytes {
 public:
  explicit FakeBytes(std::string bytes = {}) : bytes_(std::move(bytes)) {}
  std::string copy() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return bytes_.size();
  }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  void append(std::span<const std::uint8_t> bytes);

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

enum class FileStep { create, read, write };

class FakeFileSystem final : public FileSystem {
 public:
  enum class Kind { folder, file, junction };
  struct Node {
    Kind kind = Kind::folder;
    std::shared_ptr<FakeBytes> bytes = std::make_shared<FakeBytes>();
    std::chrono::system_clock::time_point last_write{};
  };
  struct Removal {
    std::thread::id thread;
    int open_handles = 0;  // handles of this file system still open when it began
  };

  FakeFileSystem();

  // Paths are "/"-rooted; parents must exist.
  void add_folder(const std::string& path, std::chrono::system_clock::time_point written = {});
  void add_file(const std::string& path, std::string bytes, std::chrono::system_clock::time_point written = {});
  void add_junction(const std::string& path);
  void fail_listing(const std::string& path) { failing_lists_.insert(path); }
  void set_free_space(std::uint64_t bytes) { free_space_ = bytes; }
  // Runs on the thread that takes the step, before it: a creation or write fails when it returns false.
  // Set it before the files it should see are opened.
  using StepHook = std::function<bool(FileStep step, const std::string& path)>;
  void on_step(StepHook hook) { step_hook_ = std::make_shared<const StepHook>(std::move(hook)); }
  void on_write(std::function<bool()> hook) {
    on_step([hook = std::move(hook)](FileStep step, const std::string&) { return step != FileStep::write || hook(); });
  }

  bool exists(const std::string& path) const;
  std::set<std::string> paths_below(const std::string& folder) const;  // every path strictly inside
  std::string contents(const std::string& path) const;
  int open_handles() const { return open_handles_->load(); }
  // Every remove_tree call so far, in order.
  std::vector<Removal> removals() const {
    std::lock_guard lock(mutex_);
    return removals_;
  }

  std::optional<AbsolutePath> split_absolute(std::string_view path) const override;
  FsResult<FileHandle> open_no_reparse(const std::string& path) override;
  FsResult<FileHandle> open_shared_read(const std::string& path) override;
  FsResult<FileHandle> create_new_file(const std::string& path) override;
  FsResult<void> create_directory(const std::string& path) override;
  FsResult<void> create_directories(const std::string& path) override;
  FsResult<std::vector<ListedName>> list_directory(const std::string& path) override;
  FsResult<std::uint64_t> free_space(const std::string& path) override;
  void remove_tree(const std::string& path) override;

 private:
  FsResult<FileHandle> open(const std::string& path);
  std::string parent_of(const std::string& path) const;

  mutable std::mutex mutex_;
  std::map<std::string, Node> nodes_;
  std::set<std::string> failing_lists_;
  std::uint64_t free_space_ = UINT64_MAX;
  // Handles may be closed on the pool's threads.
  std::shared_ptr<std::atomic<int>> open_handles_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<const StepHook> step_hook_;
  std::vector<Removal> removals_;
};

}  // namespace brm::files::testing
