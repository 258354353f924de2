// Reading whole files on Windows.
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
    // Closing an invalid handle counts as success. The handle is invalidated either way, so the
    // destructor never closes twice.
    const bool ok = !valid() || CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::expected<Bytes, ReadFailure> read_whole_file(const std::filesystem::path& path) {
  // The share flags let other handles, including writers and deleters, stay open on the file while
  // it is read.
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
  // The file is read 4096 bytes at a time until ReadFile reports zero bytes, which marks the end
  // of the file. A read error at any point discards what was gathered.
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr))
      return std::unexpected(ReadFailure{false, last_error()});
    if (got == 0) return out;
    out.insert(out.end(), chunk, chunk + got);
  }
}

}  // namespace brm::secure::detail
