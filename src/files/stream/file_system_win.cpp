// Win32 file calls: every path `\\?\`-prefixed, reparse points opened themselves and never followed.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "base/unicode.h"
#include "files/stream/file_system.h"

namespace brm::files {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code win_error(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); }
std::error_code last_error() { return win_error(GetLastError()); }
std::error_code bad_path() { return std::make_error_code(std::errc::invalid_argument); }

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The long-path form: no length limit, no name rewriting, and so no device names or trailing dots
// reinterpreted by the system.
std::optional<std::wstring> long_path(std::string_view path) {
  // A UTF-8 failure yields none, which every caller turns into bad_path.
  auto wide = base::utf8_to_wide(path);
  if (!wide) return std::nullopt;
  std::wstring text = std::move(*wide);
  // Slashes become backslashes first, because the long-path form takes names literally and does
  // not translate them.
  std::replace(text.begin(), text.end(), L'/', L'\\');
  if (text.starts_with(L"\\\\?\\")) return text;
  // \\server\share\a becomes \\?\UNC\server\share\a, while C:\a becomes \\?\C:\a below.
  if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

std::chrono::system_clock::time_point to_time(FILETIME t) {
  // FILETIME counts 100-ns steps from 1601; the Unix epoch lies 11,644,473,600 s later.
  const std::int64_t ticks = static_cast<std::int64_t>(std::uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime);
  // The offset is 11,644,473,600 s times 10,000,000 ticks per second.
  const std::int64_t unix_ticks = ticks - 116444736000000000LL;
  // Each tick is 100 ns, so the count is scaled to nanoseconds and then cast down to
  // system_clock's own duration.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(unix_ticks) * 100));
}

class WinFile final : public OpenFile {
 public:
  explicit WinFile(HANDLE handle) : handle_(handle) {}
  ~WinFile() override { CloseHandle(handle_); }

  FsResult<FileInfo> info() override {
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(handle_, &data)) return std::unexpected(last_error());
    FileInfo info;
    info.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = info.directory ? 0 : (std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow);
    info.last_write = to_time(data.ftLastWriteTime);
    return info;
  }

  FsResult<std::size_t> read(std::span<std::uint8_t> buffer) override {
    DWORD done = 0;
    // ReadFile takes a 32-bit count, so one call asks for at most 2^30 bytes and the caller may
    // get fewer than it offered.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!ReadFile(handle_, buffer.data(), wanted, &done, nullptr)) return std::unexpected(last_error());
    return done;
  }

  FsResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    OVERLAPPED at{};
    // The OVERLAPPED record carries the 64-bit offset as two 32-bit halves for this one read.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!ReadFile(handle_, buffer.data(), wanted, &done, &at)) {
      const DWORD error = GetLastError();
      // A read at or past the end fails with ERROR_HANDLE_EOF, mapped to 0 to match the
      // end-of-file rule of read.
      if (error == ERROR_HANDLE_EOF) return 0;
      return std::unexpected(win_error(error));
    }
    return done;
  }

  FsResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      DWORD done = 0;
      const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!WriteFile(handle_, bytes.data(), wanted, &done, nullptr)) return std::unexpected(last_error());
      // A call that takes no bytes would loop forever, so it ends as ERROR_WRITE_FAULT.
      if (done == 0) return std::unexpected(win_error(ERROR_WRITE_FAULT));
      bytes = bytes.subspan(done);
    }
    return {};
  }

  FsResult<void> flush() override {
    if (!FlushFileBuffers(handle_)) return std::unexpected(last_error());
    return {};
  }

 private:
  HANDLE handle_;
};

FsResult<FileHandle> open_existing(const std::string& path, DWORD share) {
  auto wide = long_path(path);
  if (!wide) return std::unexpected(bad_path());
  // Backup semantics lets the call open folders; FILE_FLAG_OPEN_REPARSE_POINT opens a link itself
  // instead of its target, so the check below sees it.
  HANDLE handle = CreateFileW(wide->c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  auto file = std::make_unique<WinFile>(handle);
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(handle, &data)) return std::unexpected(last_error());
  // A reparse point is opened only to be inspected and then refused.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(win_error(ERROR_CANT_ACCESS_FILE));
  return file;
}

// A listed name with the attributes the search returned, so remove_tree can decide without another
// query.
struct Listing {
  std::wstring name;
  DWORD attributes = 0;
};

FsResult<std::vector<Listing>> list_wide(const std::wstring& folder) {
  WIN32_FIND_DATAW data{};
  // The \* pattern matches every name; FindExInfoBasic leaves out the short-name field.
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  std::vector<Listing> out;
  do {
    const std::wstring_view name = data.cFileName;
    // continue in a do-while still evaluates the condition, so FindNextFileW advances past the dot
    // entries.
    if (name == L"." || name == L"..") continue;
    out.push_back({std::wstring(name), data.dwFileAttributes});
  } while (FindNextFileW(find, &data));
  // Read before FindClose can overwrite it: only ERROR_NO_MORE_FILES marks a complete listing, any
  // other code a failed one.
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return std::unexpected(win_error(error));
  return out;
}

// Errors are ignored here; an item that cannot be removed simply stays.
void delete_item(const std::wstring& path, DWORD attributes) {
  // A read-only file refuses deletion; the attribute goes first.
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    RemoveDirectoryW(path.c_str());  // for a junction or folder link, removes the link itself
  else
    DeleteFileW(path.c_str());
}

class WinFileSystem final : public FileSystem {
 public:
  std::optional<AbsolutePath> split_absolute(std::string_view path) const override {
    auto wide = base::utf8_to_wide(path);
    if (!wide) return std::nullopt;
    std::wstring text = std::move(*wide);
    // Long-path input is unwrapped first, so \\?\C:\a and C:\a split the same way.
    if (text.starts_with(L"\\\\?\\UNC\\"))
      text = L"\\\\" + text.substr(8);
    else if (text.starts_with(L"\\\\?\\"))
      text = text.substr(4);
    std::size_t at = 0;
    std::wstring root;
    if (text.size() >= 3 && iswalpha(text[0]) && text[1] == L':' && is_separator(text[2])) {
      root = text.substr(0, 2) + L"\\";
      at = 3;
    } else if (text.size() > 2 && is_separator(text[0]) && is_separator(text[1])) {
      // \\server\share\ : both names are part of the root.
      std::size_t end = 2;
      // Reads the server name, then the share name; an empty one, as in \\\share, makes the path
      // invalid.
      for (int part = 0; part < 2; ++part) {
        const std::size_t start = end;
        while (end < text.size() && !is_separator(text[end])) ++end;
        if (end == start) return std::nullopt;
        // Steps over the separator between server and share, but not the one after the share,
        // which the root appends itself.
        if (part == 0 && end < text.size()) ++end;
      }
      root = text.substr(0, end) + L"\\";
      std::replace(root.begin(), root.end(), L'/', L'\\');
      at = end + 1;
    } else {
      return std::nullopt;
    }
    AbsolutePath out;
    out.root = *base::wide_to_utf8(root);
    while (at < text.size()) {
      std::size_t end = at;
      while (end < text.size() && !is_separator(text[end])) ++end;
      const std::wstring name = text.substr(at, end - at);
      if (name == L"." || name == L"..") return std::nullopt;
      if (!name.empty()) {
        auto utf8 = base::wide_to_utf8(name);
        // One name that does not convert to UTF-8 refuses the whole path.
        if (!utf8) return std::nullopt;
        out.components.push_back(std::move(*utf8));
      }
      at = end + 1;
    }
    return out;
  }

  // Sharing reading only keeps other handles from writing, renaming or deleting the item while it
  // is open.
  FsResult<FileHandle> open_no_reparse(const std::string& path) override { return open_existing(path, FILE_SHARE_READ); }
  FsResult<FileHandle> open_shared_read(const std::string& path) override { return open_existing(path, kShareAll); }

  FsResult<FileHandle> create_new_file(const std::string& path) override {
    auto wide = long_path(path);
    if (!wide) return std::unexpected(bad_path());
    HANDLE handle = CreateFileW(wide->c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    return std::make_unique<WinFile>(handle);
  }

  FsResult<void> create_directory(const std::string& path) override {
    auto wide = long_path(path);
    if (!wide) return std::unexpected(bad_path());
    if (!CreateDirectoryW(wide->c_str(), nullptr)) return std::unexpected(last_error());
    return {};
  }

  FsResult<void> create_directories(const std::string& path) override {
    auto split = split_absolute(path);
    if (!split) return std::unexpected(bad_path());
    // Starts at 1 because the root itself always exists; C:\a\b tries C:\a, then C:\a/b, whose '/'
    // long_path turns into '\'.
    for (std::size_t i = 1; i <= split->components.size(); ++i) {
      auto wide = long_path(ancestor_path(*split, i));
      if (!wide) return std::unexpected(bad_path());
      if (CreateDirectoryW(wide->c_str(), nullptr)) continue;
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS) return std::unexpected(win_error(error));
      // An existing name passes only when it is a folder; a file there fails with ERROR_DIRECTORY.
      const DWORD attributes = GetFileAttributesW(wide->c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(win_error(ERROR_DIRECTORY));
    }
    return {};
  }

  FsResult<std::vector<ListedName>> list_directory(const std::string& path) override {
    auto wide = long_path(path);
    if (!wide) return std::unexpected(bad_path());
    auto listing = list_wide(*wide);
    if (!listing) return std::unexpected(listing.error());
    std::vector<ListedName> names;
    names.reserve(listing->size());
    for (const auto& item : *listing) {
      auto utf8 = base::wide_to_utf8(item.name);
      // A name that does not convert stays in the list, empty and flagged, so the count of entries
      // is kept.
      names.push_back(utf8 ? ListedName{std::move(*utf8), true} : ListedName{{}, false});
    }
    return names;
  }

  FsResult<std::uint64_t> free_space(const std::string& path) override {
    auto wide = long_path(path);
    if (!wide) return std::unexpected(bad_path());
    // GetDiskFreeSpaceExW expects a folder name with a trailing backslash.
    if (!wide->ends_with(L'\\')) wide->push_back(L'\\');
    ULARGE_INTEGER available{};
    // The first output is the space available to the calling user, which can be less than the
    // volume's total free space.
    if (!GetDiskFreeSpaceExW(wide->c_str(), &available, nullptr, nullptr)) return std::unexpected(last_error());
    return available.QuadPart;
  }

  void remove_tree(const std::string& path) override {
    auto wide = long_path(path);
    if (!wide) return;
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // Files and reparse points, folder links included, are deleted as themselves and never walked
    // into.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      delete_item(*wide, attributes);
      return;
    }
    // Depth first with an explicit stack: a folder is removed once everything below it was tried,
    // and a reparse point is deleted as itself, never entered.
    std::vector<std::pair<std::wstring, bool>> stack{{*wide, false}};
    while (!stack.empty()) {
      // Copied by value, since emplace_back below can reallocate the stack.
      auto [folder, listed] = stack.back();
      if (listed) {
        stack.pop_back();
        // Runs once every child was tried; RemoveDirectoryW fails quietly if something below
        // remained.
        delete_item(folder, FILE_ATTRIBUTE_DIRECTORY);
        continue;
      }
      // Marked before the children are pushed, so the folder comes back up only after all of them.
      stack.back().second = true;
      auto listing = list_wide(folder);
      if (!listing) continue;
      for (const auto& item : *listing) {
        // Built from the wide names directly, so names with no UTF-8 form are still removed.
        const std::wstring child = folder + L"\\" + item.name;
        if ((item.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(item.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
          stack.emplace_back(child, false);
        else
          delete_item(child, item.attributes);
      }
    }
  }
};

}  // namespace

SharedFileSystem system_file_system() {
  static const SharedFileSystem instance = std::make_shared<WinFileSystem>();
  return instance;
}

}  // namespace brm::files
