// The stand-in secret's owner-only creation, on POSIX systems (the host build).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "network/secure/crypto.h"
#include "network/secure/hex.h"
#include "network/secure/identity_file.h"

namespace brm::secure::detail {
namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closing an invalid descriptor counts as success. fd_ is cleared either way, so the destructor
  // never closes twice.
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// The loop carries on after short writes and retries on EINTR. A write of zero bytes counts as
// failure, so the loop cannot spin forever.
bool write_all(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<CreateOutcome, std::error_code> create_owner_only_file(const std::filesystem::path& path,
                                                                     ByteView bytes) {
  // The 8 random bytes become 16 hex digits in the temporary name, so simultaneous creators rarely
  // collide, and O_EXCL refuses a name that is already taken.
  std::uint8_t suffix[8];
  crypto::random_bytes(suffix, sizeof suffix);
  std::filesystem::path temp = path;
  temp += ".tmp-" + to_hex(suffix);

  // Mode 0600 applies when the file is created, so it is never readable by others, not even before
  // the write.
  Descriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.valid()) return std::unexpected(last_error());
  std::error_code failure;
  // fsync runs before linking, so the contents are on disk before the final name appears.
  if (!write_all(file.get(), bytes) || ::fsync(file.get()) != 0) failure = last_error();
  // A close error is kept only when nothing failed earlier, so the first errno is the one
  // reported.
  if (file.close() != 0 && !failure) failure = last_error();
  // link() refuses an existing target, which is exactly "move into place without replacing".
  if (!failure && ::link(temp.c_str(), path.c_str()) != 0) failure = last_error();
  ::unlink(temp.c_str());
  // Only link can report an existing file at this point, so this means another creator got there
  // first.
  if (failure == std::errc::file_exists) return CreateOutcome::AlreadyExists;
  if (failure) return std::unexpected(failure);

  Descriptor folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());  // makes the new name durable; a failure here loses nothing
  return CreateOutcome::Created;
}

}  // namespace brm::secure::detail
