// The host build's stand-in: symbolic links count as reparse points and are never followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/unicode.h"
#include "files/stream/file_system.h"

namespace brm::files {
namespace {

// Wraps errno as a generic_category code; call it right after the failing call, before anything
// else can overwrite errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Adds whole seconds and nanoseconds, then casts to system_clock's duration, dropping any
// precision finer than that clock keeps.
std::chrono::system_clock::time_point to_time(const struct timespec& t) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

// Owns one descriptor from a successful open and closes it when dropped; every method works
// straight on that descriptor.
class PosixFile final : public OpenFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  FsResult<FileInfo> info() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
    FileInfo info;
    info.directory = S_ISDIR(st.st_mode);
    info.size = info.directory ? 0 : static_cast<std::uint64_t>(st.st_size);
    info.last_write = to_time(st.st_mtim);
    return info;
  }

  FsResult<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // Retries only when a signal interrupts the call; a short count is returned as is, and 0 means
    // the end.
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  FsResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    for (;;) {
      // pread takes its own offset and leaves the descriptor's position alone, so read_at calls do
      // not disturb sequential read calls.
      const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  FsResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(last_error());
      // A zero-byte write with bytes still pending would loop forever, so it ends as an io_error.
      if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  FsResult<void> flush() override {
    if (::fsync(fd_) != 0) return std::unexpected(last_error());
    return {};
  }

 private:
  int fd_;
};

// O_NOFOLLOW refuses a symbolic link as the last name; the callers open every ancestor the same way.
FsResult<FileHandle> open_existing(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting when the name is a pipe without a writer; it is cleared
  // again below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  // Wrapped at once so the descriptor is closed on the early returns that follow.
  auto file = std::make_unique<PosixFile>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  // Devices, pipes and sockets have no counterpart among the files a copy may carry.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_supported));
  // Reads of regular files never block; only the open had to be kept from waiting on a pipe.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

class PosixFileSystem final : public FileSystem {
 public:
  std::optional<AbsolutePath> split_absolute(std::string_view path) const override {
    if (path.empty() || path.front() != '/') return std::nullopt;
    AbsolutePath out{"/", {}};
    std::size_t at = 1;
    // `<=` lets the last name after the final '/' be read, with find's npos clamped to the size;
    // "/a//b/" gives {"a","b"}, and "/" gives no components.
    while (at <= path.size()) {
      const std::size_t end = std::min(path.find('/', at), path.size());
      const std::string_view name = path.substr(at, end - at);
      if (name == "." || name == "..") return std::nullopt;
      if (!name.empty()) out.components.emplace_back(name);
      at = end + 1;
    }
    return out;
  }

  // Both opens go through the same call, so the difference in sharing that the interface describes
  // is not applied here.
  FsResult<FileHandle> open_no_reparse(const std::string& path) override { return open_existing(path); }
  FsResult<FileHandle> open_shared_read(const std::string& path) override { return open_existing(path); }

  FsResult<FileHandle> create_new_file(const std::string& path) override {
    // O_EXCL fails on an existing name, O_NOFOLLOW refuses a link as the last name, and 0600
    // leaves the file to its owner alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_error());
    return std::make_unique<PosixFile>(fd);
  }

  FsResult<void> create_directory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<void> create_directories(const std::string& path) override {
    auto split = split_absolute(path);
    if (!split) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // Starts at 1 because ancestor 0 is the root, which always exists; "/a/b" tries "/a" then
    // "/a/b".
    for (std::size_t i = 1; i <= split->components.size(); ++i) {
      const std::string step = ancestor_path(*split, i);
      if (::mkdir(step.c_str(), 0700) == 0) continue;
      if (errno != EEXIST) return std::unexpected(last_error());
      struct stat st {};
      // lstat, so a symbolic link to a folder does not count as an existing folder and fails as
      // not_a_directory.
      if (::lstat(step.c_str(), &st) != 0) return std::unexpected(last_error());
      if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    return {};
  }

  FsResult<std::vector<ListedName>> list_directory(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    // On success the DIR takes over the descriptor and closedir closes it; only the failure path
    // closes it by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return std::unexpected(last_error());
    }
    std::vector<ListedName> names;
    for (;;) {
      // readdir returns null both at the end and on an error; clearing errno first tells the two
      // apart.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Names that are not valid UTF-8 are kept byte for byte with the flag cleared.
      names.push_back({std::string(name), base::is_valid_utf8(name)});
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
    return names;
  }

  FsResult<std::uint64_t> free_space(const std::string& path) override {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::unexpected(last_error());
    // Blocks free to unprivileged users times the fragment size: 1,000 blocks of 4,096 bytes give
    // 4,096,000.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }

  void remove_tree(const std::string& path) override {
    struct stat st {};
    // lstat, so a symbolic link given as the path is unlinked itself; a missing path does nothing.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
      ::unlink(path.c_str());
      return;
    }
    // Depth first with an explicit stack: a folder is removed once everything below it was tried.
    std::vector<std::pair<std::string, bool>> stack{{path, false}};
    while (!stack.empty()) {
      // Copied by value, since the emplace_back calls below can reallocate the stack.
      auto [folder, listed] = stack.back();
      if (listed) {
        stack.pop_back();
        ::rmdir(folder.c_str());
        continue;
      }
      // Marked before its children are pushed: once they are all popped, the folder surfaces again
      // and rmdir runs, failing quietly if something below stayed.
      stack.back().second = true;
      auto names = list_directory(folder);
      if (!names) continue;
      for (const auto& entry : *names) {
        const std::string child = join_path(folder, entry.name);
        // lstat per child keeps a symbolic link to a folder out of the stack.
        if (::lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
          stack.emplace_back(child, false);
        else
          ::unlink(child.c_str());  // a symbolic link goes itself; its target is never touched
      }
    }
  }
};

}  // namespace

SharedFileSystem system_file_system() {
  static const SharedFileSystem instance = std::make_shared<PosixFileSystem>();
  return instance;
}

}  // namespace brm::files
