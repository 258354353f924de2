/*
 * Reads a whole file through a platform's read function into one growing buffer, never holding
 * more than limit + 1 bytes.
 */
#include "base/data_file.h"

#include <algorithm>

namespace brm::base::detail {

std::unexpected<DataFileError> refused(std::errc why) {
  return std::unexpected(DataFileError{false, std::make_error_code(why)});
}

std::expected<std::string, DataFileError> read_bounded(std::size_t size_hint, std::size_t limit, ReadSome read_some,
                                                       void* context) {
  // The size may change while we read: never read more than one byte past the limit.
  std::string bytes(std::min(size_hint, limit) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // A buffer full at limit + 1 bytes means the file holds more than limit.
      if (bytes.size() > limit) return refused(std::errc::file_too_large);
      // Doubling, capped at limit + 1: with hint 0 and limit 5 the buffer goes 1, 2, 4, 6, and a
      // full 6 is refused.
      bytes.resize(std::min(limit + 1, bytes.size() * 2));
    }
    auto n = read_some(context, bytes.data() + filled, bytes.size() - filled);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  if (filled > limit) return refused(std::errc::file_too_large);
  bytes.resize(filled);
  return bytes;
}

}  // namespace brm::base::detail
