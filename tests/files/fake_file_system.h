// An in-memory file system for the file-transfer tests: junctions, listing failures, free space and write
// failures on demand.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/stream/file_system.h"

namespace brm::files::testing {

class FakeFileSystem final : public FileSystem {
 public:
  enum class Kind { folder, file, junction };
  struct Node {
    Kind kind = Kind::folder;
    std::shared_ptr<std::string> bytes = std::make_shared<std::string>();
    std::chrono::system_clock::time_point last_write{};
  };

  FakeFileSystem();

  // Paths are "/"-rooted; parents must exist.
  void add_folder(const std::string& path, std::chrono::system_clock::time_point written = {});
  void add_file(const std::string& path, std::string bytes, std::chrono::system_clock::time_point written = {});
  void add_junction(const std::string& path);
  void fail_listing(const std::string& path) { failing_lists_.insert(path); }
  void set_free_space(std::uint64_t bytes) { free_space_ = bytes; }
  // Runs on the writing thread before every write, which fails when it returns false. Set it before the
  // files it should see are opened.
  void on_write(std::function<bool()> hook) { write_hook_ = std::make_shared<const std::function<bool()>>(std::move(hook)); }

  bool exists(const std::string& path) const;
  std::set<std::string> paths_below(const std::string& folder) const;  // every path strictly inside
  std::string contents(const std::string& path) const;
  int open_handles() const { return open_handles_->load(); }
  // The thread of every remove_tree call so far, in order.
  std::vector<std::thread::id> removing_threads() const {
    std::lock_guard lock(mutex_);
    return removing_threads_;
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
  std::shared_ptr<const std::function<bool()>> write_hook_;
  std::vector<std::thread::id> removing_threads_;
};

}  // namespace brm::files::testing
