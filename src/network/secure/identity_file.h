// The file operations the identity file needs, one implementation per platform.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "network/secure/bytes.h"

namespace brm::secure::detail {

struct ReadFailure {
  bool not_found = false;
  std::error_code error;
};
std::expected<Bytes, ReadFailure> read_whole_file(const std::filesystem::path& path);

// A name beside `path` that nothing else uses, for the file that becomes `path` once complete.
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

enum class CreateOutcome { Created, AlreadyExists };
// Writes a temporary file beside `path`, flushes it to disk, then moves it into place without ever replacing
// a file that is there: a crash leaves either no file or the complete one. The new file is readable by its
// owner only where the platform has such permissions.
std::expected<CreateOutcome, std::error_code> create_new_file(const std::filesystem::path& path, ByteView bytes);

}  // namespace brm::secure::detail
