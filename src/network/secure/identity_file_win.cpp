// The identity file's operations on Windows.
#include <windows.h>

#include "network/secure/identity_file.h"

namespace brm::secure::detail {
namespace {

std::error_code last_error() { return std::error_code(static_cast<int>(GetLastError()), std::system_category()); }

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool close() {
    const bool ok = !valid() || CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE handle_;
};

bool write_all(HANDLE file, ByteView bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

}  // namespace

std::expected<Bytes, ReadFailure> read_whole_file(const std::filesystem::path& path) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    return std::unexpected(
        ReadFailure{code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND,
                    std::error_code(static_cast<int>(code), std::system_category())});
  }
  Bytes out;
  std::uint8_t chunk[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr))
      return std::unexpected(ReadFailure{false, last_error()});
    if (got == 0) return out;
    out.insert(out.end(), chunk, chunk + got);
  }
}

std::expected<CreateOutcome, std::error_code> create_new_file(const std::filesystem::path& path, ByteView bytes) {
  const std::filesystem::path temp = temporary_sibling(path);

  FileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_error());
  std::error_code failure;
  if (!write_all(file.get(), bytes) || !FlushFileBuffers(file.get())) failure = last_error();
  if (!file.close() && !failure) failure = last_error();
  // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing target; the handle is closed first,
  // since Windows will not move an open file.
  if (!failure && !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) failure = last_error();
  if (failure) {
    DeleteFileW(temp.c_str());
    const int code = failure.value();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return CreateOutcome::AlreadyExists;
    return std::unexpected(failure);
  }
  return CreateOutcome::Created;
}

}  // namespace brm::secure::detail
