/*
 * POSIX file calls for the atomic writes; each returns errno on failure.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file_os.h"

namespace brm::base::file_os {

int create_new(const std::filesystem::path& path, Handle& out) {
  // O_EXCL makes the create fail with EEXIST on any existing name, which drives the retry loop in
  // TempFile::create_beside.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  out = fd;
  return 0;
}

int write_all(Handle file, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop drops what was written and continues;
    // calls interrupted by a signal (EINTR) are retried.
    ssize_t written = ::write(static_cast<int>(file), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int flush(Handle file) { return ::fsync(static_cast<int>(file)) == 0 ? 0 : errno; }

int close(Handle file) { return ::close(static_cast<int>(file)) == 0 ? 0 : errno; }

int move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename replaces the target in one step, so readers see either the old file or the new one.
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int move_if_absent(const std::filesystem::path& from, const std::filesystem::path& to) {
  // link() refuses an existing target, which rename() would replace.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());  // the target is complete; a leftover name would only be litter
  return 0;
}

void remove_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

bool is_exists_error(int code) { return code == EEXIST; }

}  // namespace brm::base::file_os
