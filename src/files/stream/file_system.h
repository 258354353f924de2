// The file calls of the file transfer, behind one narrow interface: Win32, POSIX, or a test's fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brm::files {

template <class T>
using FsResult = std::expected<T, std::error_code>;

struct FileInfo {
  bool directory = false;
  std::uint64_t size = 0;  // 0 for a folder
  std::chrono::system_clock::time_point last_write{};
};

// An open file or folder; closed when dropped.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  virtual FsResult<FileInfo> info() = 0;
  // Up to buffer.size() bytes from the current position; 0 at the end of the file.
  virtual FsResult<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
  // Up to buffer.size() bytes at `offset`, leaving the current position alone where the system can.
  virtual FsResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
  // All of `bytes` or an error; a write that takes no bytes is an error.
  virtual FsResult<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Until the bytes are on the disk.
  virtual FsResult<void> flush() = 0;
};
using FileHandle = std::unique_ptr<OpenFile>;

struct ListedName {
  std::string name;  // UTF-8 when valid_unicode
  bool valid_unicode = true;
};

// An absolute path taken apart: the root with its separator ("C:\", "\\server\share\", "/") and the names below it.
struct AbsolutePath {
  std::string root;
  std::vector<std::string> components;
};

// Paths are UTF-8 text; '/' separates names on every system (Windows turns it into '\').
// Nothing here follows a symbolic link, junction or other reparse point.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // None when the path lacks a root (and on Windows a drive or share), or names "." or "..".
  virtual std::optional<AbsolutePath> split_absolute(std::string_view path) const = 0;

  // For reading, sharing reading only, so nobody can write, move or delete the item while it is open.
  // Opens folders too. A reparse point (a symbolic link here) is refused, never followed.
  virtual FsResult<FileHandle> open_no_reparse(const std::string& path) = 0;
  // For reading while another handle writes: shares reading, writing and deleting. Refuses reparse points.
  virtual FsResult<FileHandle> open_shared_read(const std::string& path) = 0;
  // A new file for writing (an existing name fails), sharing reading, writing and deleting.
  virtual FsResult<FileHandle> create_new_file(const std::string& path) = 0;
  // One level; an existing name fails.
  virtual FsResult<void> create_directory(const std::string& path) = 0;
  // With every missing parent; existing folders are fine.
  virtual FsResult<void> create_directories(const std::string& path) = 0;
  // Every name in the folder, hidden and system ones too, without "." and "..".
  virtual FsResult<std::vector<ListedName>> list_directory(const std::string& path) = 0;
  // Bytes the calling user may still write on the folder's volume.
  virtual FsResult<std::uint64_t> free_space(const std::string& path) = 0;
  // Deletes the folder with everything in it; a reparse point inside is removed itself, never entered.
  // Errors are ignored: what cannot be deleted stays.
  virtual void remove_tree(const std::string& path) = 0;
};

using SharedFileSystem = std::shared_ptr<FileSystem>;

// The system's own: Win32 in the Windows build, POSIX in the host build.
SharedFileSystem system_file_system();

// `base` and a '/'-separated relative path below it.
std::string join_path(std::string_view base, std::string_view relative);

// The root and the first `count` components, joined: the ancestor folders of a path.
std::string ancestor_path(const AbsolutePath& path, std::size_t count);

}  // namespace brm::files
