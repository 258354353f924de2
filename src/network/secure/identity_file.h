// Reading the identity file whole, telling a missing file from one that cannot be read.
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
// At most base::kMaxDataFileSize bytes of a regular file; anything else is a failure (not `not_found`).
std::expected<Bytes, ReadFailure> read_whole_file(const std::filesystem::path& path);

enum class CreateOutcome { Created, AlreadyExists };
// Host build only, for the stand-in's per-user secret: like base::create_file_atomically (temporary file,
// flush, move into place without replacing), but the file is readable by its owner alone from the start.
std::expected<CreateOutcome, std::error_code> create_owner_only_file(const std::filesystem::path& path,
                                                                     ByteView bytes);

}  // namespace brm::secure::detail
