/*
 * Implements the in-memory file system. Its nodes are keyed by full path in one map under one
 * mutex, and each node holds a shared byte buffer. Opening a path copies its node into a FakeFile,
 * so every handle on a file shares one buffer, and it raises a shared atomic counter that the
 * handle's destructor lowers; this lets tests count open handles even when they close on pool
 * threads. The step hook pointer is taken at open time, so a hook set later reaches only files
 * opened after it. Creations, reads and writes call the hook; a false result fails creations and
 * writes.
 */
#include "files/fake_file_system.h"

#include <algorithm>
#include <cstring>

namespace brm::files::testing {
namespace {

std::error_code error(std::errc code) { return std::make_error_code(code); }

class FakeFile final : public OpenFile {
 public:
  // The node is copied by value: its kind and write time stay as they were at open, while its
  // bytes stay shared with the map and with any other handle.
  FakeFile(FakeFileSystem::Node node, std::shared_ptr<std::atomic<int>> counter,
           std::shared_ptr<const FakeFileSystem::StepHook> step_hook, std::string path)
      : node_(std::move(node)), counter_(std::move(counter)), step_hook_(std::move(step_hook)), path_(std::move(path)) {
    ++*counter_;
  }
  // Lowers the same counter the constructor raised, on whichever thread destroys the handle.
  ~FakeFile() override { --*counter_; }

  FsResult<FileInfo> info() override {
    // Folders report size 0; files report their current byte count, which grows while another
    // handle writes.
    const bool folder = node_.kind == FakeFileSystem::Kind::folder;
    return FileInfo{folder, folder ? 0 : node_.bytes->size(), node_.last_write};
  }
  FsResult<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // The hook's result is ignored here: a hook can hold a read on its thread but cannot fail it.
    if (step_hook_) (*step_hook_)(FileStep::read, path_);
    auto n = read_at(position_, buffer);
    // Reads go on from position_; a read at the end returns 0 and leaves the position where it is.
    if (n) position_ += *n;
    return n;
  }
  FsResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    return node_.bytes->read_at(offset, buffer);
  }
  FsResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    // A false hook result fails the write with no space left, and nothing is appended.
    if (step_hook_ && !(*step_hook_)(FileStep::write, path_))
      return std::unexpected(error(std::errc::no_space_on_device));
    // Writes always go at the end of the shared buffer; there is no write offset.
    node_.bytes->append(bytes);
    return {};
  }
  FsResult<void> flush() override { return {}; }

 private:
  FakeFileSystem::Node node_;
  std::shared_ptr<std::atomic<int>> counter_;
  std::shared_ptr<const FakeFileSystem::StepHook> step_hook_;
  std::string path_;
  std::uint64_t position_ = 0;
};

}  // namespace

std::size_t FakeBytes::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::lock_guard lock(mutex_);
  // Offset 3 in a 3-byte file returns 0. Offset 1 with a 4-byte buffer copies min(4, 3 - 1) = 2
  // bytes.
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

void FakeBytes::append(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  // The append holds the same mutex as read_at, so a concurrent reader sees the buffer either
  // before or after the whole append.
  bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The root exists from construction, so "/a" has a parent.
FakeFileSystem::FakeFileSystem() { nodes_["/"] = Node{}; }

std::string FakeFileSystem::parent_of(const std::string& path) const {
  const std::size_t slash = path.rfind('/');
  // "/a" has its last slash at 0 and so gets "/"; "/a/b" gets "/a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

void FakeFileSystem::add_folder(const std::string& path, std::chrono::system_clock::time_point written) {
  std::lock_guard lock(mutex_);
  // Replaces any node already at this path, together with its bytes.
  nodes_[path] = Node{Kind::folder, std::make_shared<FakeBytes>(), written};
}

void FakeFileSystem::add_file(const std::string& path, std::string bytes, std::chrono::system_clock::time_point written) {
  std::lock_guard lock(mutex_);
  nodes_[path] = Node{Kind::file, std::make_shared<FakeBytes>(std::move(bytes)), written};
}

void FakeFileSystem::add_junction(const std::string& path) {
  std::lock_guard lock(mutex_);
  nodes_[path] = Node{Kind::junction};
}

bool FakeFileSystem::exists(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return nodes_.contains(path);
}

std::set<std::string> FakeFileSystem::paths_below(const std::string& folder) const {
  std::lock_guard lock(mutex_);
  std::set<std::string> out;
  // The trailing slash keeps "/ab" out of the paths below "/a".
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  for (const auto& [path, node] : nodes_)
    if (path.starts_with(prefix) && path != folder) out.insert(path);
  return out;
}

std::string FakeFileSystem::contents(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(path);
  // A missing path reads as an empty string, the same as an empty file.
  return it == nodes_.end() ? std::string() : it->second.bytes->copy();
}

std::optional<AbsolutePath> FakeFileSystem::split_absolute(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  AbsolutePath out{"/", {}};
  std::size_t at = 1;
  while (at < path.size()) {
    std::size_t end = std::min(path.find('/', at), path.size());
    // Empty components are skipped: "//a//b/" gives a and b.
    if (end > at) out.components.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

FsResult<FileHandle> FakeFileSystem::open(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return std::unexpected(error(std::errc::no_such_file_or_directory));
  // Junctions cannot be opened by either open variant and fail as too many link levels.
  if (it->second.kind == Kind::junction) return std::unexpected(error(std::errc::too_many_symbolic_link_levels));
  return std::make_unique<FakeFile>(it->second, open_handles_, step_hook_, path);
}

FsResult<FileHandle> FakeFileSystem::open_no_reparse(const std::string& path) { return open(path); }
FsResult<FileHandle> FakeFileSystem::open_shared_read(const std::string& path) { return open(path); }

FsResult<FileHandle> FakeFileSystem::create_new_file(const std::string& path) {
  // The hook runs before the lock is taken, so a hook that blocks on a pool thread does not hold
  // the mutex. A false result fails the creation with an I/O error, before the existing-path and
  // parent checks.
  if (step_hook_ && !(*step_hook_)(FileStep::create, path)) return std::unexpected(error(std::errc::io_error));
  {
    std::lock_guard lock(mutex_);
    if (nodes_.contains(path)) return std::unexpected(error(std::errc::file_exists));
    auto parent = nodes_.find(parent_of(path));
    if (parent == nodes_.end() || parent->second.kind != Kind::folder)
      return std::unexpected(error(std::errc::no_such_file_or_directory));
    nodes_[path] = Node{Kind::file};
  }
  // The node is added under the lock, which is released before open locks again.
  return open(path);
}

// Only one level is created here; a missing or non-folder parent fails.
FsResult<void> FakeFileSystem::create_directory(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (nodes_.contains(path)) return std::unexpected(error(std::errc::file_exists));
  auto parent = nodes_.find(parent_of(path));
  if (parent == nodes_.end() || parent->second.kind != Kind::folder)
    return std::unexpected(error(std::errc::no_such_file_or_directory));
  nodes_[path] = Node{};
  return {};
}

FsResult<void> FakeFileSystem::create_directories(const std::string& path) {
  auto split = split_absolute(path);
  if (!split) return std::unexpected(error(std::errc::invalid_argument));
  // Steps through ancestor_path for i from 1 up to the full component count, taking the lock at
  // each step. Missing levels are added as folders, and the first non-folder ends the walk with an
  // error.
  for (std::size_t i = 1; i <= split->components.size(); ++i) {
    const std::string step = ancestor_path(*split, i);
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(step);
    if (it == nodes_.end())
      nodes_[step] = Node{};
    else if (it->second.kind != Kind::folder)
      return std::unexpected(error(std::errc::not_a_directory));
  }
  return {};
}

FsResult<std::vector<ListedName>> FakeFileSystem::list_directory(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (failing_lists_.contains(path)) return std::unexpected(error(std::errc::io_error));
  std::vector<ListedName> out;
  const std::string prefix = path == "/" ? "/" : path + "/";
  for (const auto& [child, node] : nodes_)
    if (child.starts_with(prefix) && child.size() > prefix.size() && child.find('/', prefix.size()) == std::string::npos)
      out.push_back({child.substr(prefix.size()), true});
  return out;
}

// The same free space is reported for every path; the default is UINT64_MAX.
FsResult<std::uint64_t> FakeFileSystem::free_space(const std::string&) { return free_space_; }

void FakeFileSystem::remove_tree(const std::string& path) {
  std::lock_guard lock(mutex_);
  // The calling thread and the open-handle count are recorded before anything is erased. This lets
  // tests check that a removal ran off the io thread with nothing open.
  removals_.push_back({std::this_thread::get_id(), open_handles_->load()});
  const std::string prefix = path + "/";
  // Removes the path and everything under it, while "/ab" survives a removal of "/a". Handles that
  // are still open keep their shared bytes.
  std::erase_if(nodes_, [&](const auto& item) { return item.first == path || item.first.starts_with(prefix); });
}

}  // namespace brm::files::testing
