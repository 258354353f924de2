/*
 * Opens and checks a file by descriptor on POSIX, then hands the reading to read_bounded through
 * read_some.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/data_file.h"

namespace brm::base {
namespace {

// Only ENOENT counts as not found; every other errno is a plain failure.
std::unexpected<DataFileError> failure(int code) {
  return std::unexpected(DataFileError{code == ENOENT, std::error_code(code, std::system_category())});
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A read interrupted by a signal is retried; any other error ends the read.
std::expected<std::size_t, DataFileError> read_some(void* context, char* buffer, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(static_cast<Descriptor*>(context)->fd, buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return failure(errno);
  }
}

}  // namespace

std::expected<std::string, DataFileError> read_data_file(const std::filesystem::path& path, std::size_t limit) {
  // Without O_NONBLOCK, opening a pipe waits for a writer; O_NOCTTY keeps a terminal from becoming ours.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) return failure(errno);
  struct stat info {};
  // The checks use fstat on the open descriptor, so they judge the file that will be read, not
  // whatever the path names later.
  if (::fstat(file.fd, &info) != 0) return failure(errno);
  if (!S_ISREG(info.st_mode)) return detail::refused(std::errc::invalid_argument);
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit)
    return detail::refused(std::errc::file_too_large);
  return detail::read_bounded(static_cast<std::size_t>(info.st_size), limit, read_some, &file);
}

}  // namespace brm::base
