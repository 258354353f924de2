// Reading the program's small data files whole: a regular file of bounded size, opened without
// ever waiting on whatever else a damaged or replaced file might be (a pipe, a device).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace brm::base {

// Far above every file the program writes (each is a few hundred bytes).
inline constexpr std::size_t kMaxDataFileSize = 1024 * 1024;

struct DataFileError {
  bool not_found = false;  // the path names nothing: the one failure that callers may take as "no file yet"
  std::error_code error;   // why: the system's error, or invalid_argument / file_too_large for our own checks
};

// The whole content of `path`. Anything but a regular file (a folder, a pipe, a device, a socket)
// and a file longer than `limit` bytes are failures; neither is ever read or waited on.
std::expected<std::string, DataFileError> read_data_file(const std::filesystem::path& path,
                                                         std::size_t limit = kMaxDataFileSize);

namespace detail {
// The reading loop that both platforms share: `read_some` fills up to n bytes and returns how many
// (0 at the end), or the system's error. Never holds more than limit + 1 bytes.
using ReadSome = std::expected<std::size_t, DataFileError> (*)(void* context, char* buffer, std::size_t n);
std::expected<std::string, DataFileError> read_bounded(std::size_t size_hint, std::size_t limit, ReadSome read_some,
                                                       void* context);
std::unexpected<DataFileError> refused(std::errc why);
}  // namespace detail

}  // namespace brm::base
