/*
 * Opens and checks a file by handle on Windows, then hands the reading to read_bounded through
 * read_some.
 */
#include <windows.h>

#include <algorithm>

#include "base/data_file.h"

namespace brm::base {
namespace {

std::unexpected<DataFileError> failure(DWORD code) {
  // A missing file and a missing folder on the way to it both count as not found.
  return std::unexpected(DataFileError{code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND,
                                       std::error_code(static_cast<int>(code), std::system_category())});
}

struct Handle {
  HANDLE handle;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

std::expected<std::size_t, DataFileError> read_some(void* context, char* buffer, std::size_t n) {
  DWORD got = 0;
  // Each request is capped at 1 MiB so its length always fits a DWORD; read_bounded asks again for
  // the rest.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20));
  if (!ReadFile(static_cast<Handle*>(context)->handle, buffer, want, &got, nullptr)) return failure(GetLastError());
  return got;
}

}  // namespace

std::expected<std::string, DataFileError> read_data_file(const std::filesystem::path& path, std::size_t limit) {
  // OPEN_EXISTING never creates a file, and the share flags let other programs read, write or
  // delete it while it is open.
  Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return failure(GetLastError());
  // A pipe or a console device opens like a file; only a file on a disk is read.
  if (GetFileType(file.handle) != FILE_TYPE_DISK) return detail::refused(std::errc::invalid_argument);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.handle, &info)) return failure(GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return detail::refused(std::errc::invalid_argument);
  // The size comes in two 32-bit halves: high 1 and low 0 give 4 GiB, which the default limit
  // refuses.
  const std::uint64_t size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  if (size > limit) return detail::refused(std::errc::file_too_large);
  return detail::read_bounded(static_cast<std::size_t>(size), limit, read_some, &file);
}

}  // namespace brm::base
