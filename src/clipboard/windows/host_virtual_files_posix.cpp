/*
 * Serves a FileContentsProvider over a Unix stream socket and reads one back in another process.
 * On the serving side, an accept thread gives each connection a detached thread that loops over
 * serve_one. connect_virtual_files sends one 'M' request to fetch the manifest. It then wraps the
 * same connection in a ForwardingFiles, which turns each read_at and wait_ready into an 'R' or 'W'
 * request and waits for the reply. A connection carries one exchange at a time, so ForwardingFiles
 * holds a mutex across each one. The server's destructor sets a flag and then connects to its own
 * socket to end the accept thread.
 */
#include "clipboard/windows/host_virtual_files.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "manifest/manifest_json.h"

namespace brm::clipboard::host {
namespace {

// One request after another on a connection: 'M' asks for the manifest's JSON; 'W' and an index
// for wait_ready; 'R', an index, an offset and a length for read_at. Integers in this machine's
// byte order: both ends are the same program on the same machine.
constexpr std::uint32_t kMaxRead = 1 << 20;

// Loops because send may take fewer bytes than asked. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, and an error or zero counts as failure.
bool send_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Fills exactly `size` bytes or fails. A zero from recv means the peer closed, so a cut-off
// message is a failure, never a partial result.
bool recv_all(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, at, size, 0);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends the object's raw bytes, sizeof value of them: a request letter is one byte, an index or
// length four, an offset eight.
template <class T>
bool send_value(int fd, T value) { return send_all(fd, &value, sizeof value); }
template <class T>
bool recv_value(int fd, T& value) { return recv_all(fd, &value, sizeof value); }

// Answers one request. Returning false ends the connection's loop. That happens on any failed
// receive or send, an index outside the manifest, an unknown letter, or a length above kMaxRead.
bool serve_one(int fd, FileContentsProvider& files) {
  char request = 0;
  if (!recv_value(fd, request)) return false;
  if (request == 'M') {
    // A manifest that cannot be made JSON goes out as an empty string: a length of 0 and no bytes.
    const std::string json = files::manifest_to_json(files.manifest()).value_or(std::string());
    return send_value(fd, static_cast<std::uint32_t>(json.size())) && send_all(fd, json.data(), json.size());
  }
  std::uint32_t index = 0;
  // The index is read before the letter is checked, so an unknown letter is refused only after
  // four more bytes have been taken.
  if (!recv_value(fd, index) || index >= files.manifest().entries.size()) return false;
  if (request == 'W') return send_value(fd, files.wait_ready(index));
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  // Any letter other than 'W' or 'R' ends the connection here.
  if (request != 'R' || !recv_value(fd, offset) || !recv_value(fd, length) || length > kMaxRead) return false;
  std::vector<std::byte> buffer(length);
  const auto read = files.read_at(index, offset, buffer.data(), buffer.size());
  // A failed read answers with the HResult alone. A successful one answers kSOk, the byte count,
  // then the bytes, so the reader tells the two apart by the first value.
  if (const auto* failed = std::get_if<HResult>(&read)) return send_value(fd, *failed);
  const auto size = static_cast<std::uint32_t>(std::get<std::size_t>(read));
  return send_value(fd, kSOk) && send_value(fd, size) && send_all(fd, buffer.data(), size);
}

// Owns the connected socket and closes it when the last shared owner lets go. The manifest is the
// copy fetched at connect time and is never refreshed.
class ForwardingFiles final : public FileContentsProvider {
 public:
  ForwardingFiles(int fd, files::Manifest manifest) : fd_(fd), manifest_(std::move(manifest)) {}
  ~ForwardingFiles() override { ::close(fd_); }

  std::variant<std::size_t, HResult> read_at(std::size_t index, std::uint64_t offset, std::byte* buffer,
                                             std::size_t length) override {
    std::lock_guard lock(mutex_);
    // Asks for no more than the server accepts. For example, a 3 MiB buffer asks for 1048576
    // bytes, and the caller sees a short read.
    const auto asked = static_cast<std::uint32_t>(std::min<std::size_t>(length, kMaxRead));
    HResult result = kEFail;
    std::uint32_t size = 0;
    if (!send_value(fd_, 'R') || !send_value(fd_, static_cast<std::uint32_t>(index)) || !send_value(fd_, offset) ||
        !send_value(fd_, asked) || !recv_value(fd_, result)) {
      return kEFail;
    }
    if (!succeeded(result)) return result;
    // A reply claiming more bytes than were asked would overrun `buffer`, so it counts as failure.
    if (!recv_value(fd_, size) || size > asked || !recv_all(fd_, buffer, size)) return kEFail;
    return std::size_t{size};
  }

  HResult wait_ready(std::size_t index) override {
    std::lock_guard lock(mutex_);
    HResult result = kEFail;
    if (!send_value(fd_, 'W') || !send_value(fd_, static_cast<std::uint32_t>(index)) || !recv_value(fd_, result)) {
      return kEFail;
    }
    return result;
  }

  // Only the process that placed the files may abort them, as with the Windows data object.
  void abort() override {}

  const files::Manifest& manifest() const override { return manifest_; }

 private:
  std::mutex mutex_;
  int fd_;
  files::Manifest manifest_;
};

// Copies at most sun_path's size less one, so the zero-initialised struct keeps its terminator.
// Both callers reject longer paths before getting here.
sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
  return address;
}

}  // namespace

// Refuses a path that cannot fit in sun_path with its terminator. The listen backlog of 8 only
// bounds connections not yet accepted.
std::unique_ptr<VirtualFilesServer> VirtualFilesServer::start(std::string socket_path,
                                                              std::shared_ptr<FileContentsProvider> files) {
  if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) return nullptr;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return nullptr;
  ::unlink(socket_path.c_str());
  // The unlink just before removes any socket file already at the path, which would otherwise make
  // bind fail.
  const sockaddr_un address = address_of(socket_path);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0) {
    ::close(listener);
    return nullptr;
  }
  return std::make_unique<VirtualFilesServer>(std::move(socket_path), listener, std::move(files));
}

VirtualFilesServer::VirtualFilesServer(std::string socket_path, int listener, std::shared_ptr<FileContentsProvider> files)
    : socket_path_(std::move(socket_path)), listener_(listener) {
  // The thread holds its own copy of the provider, and each connection thread takes another. The
  // provider therefore lives as long as the last connection, which may outlive this server.
  accepting_ = std::thread([this, listener, files = std::move(files)] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      // EINTR just retries. Any other accept error ends the thread for good.
      if (fd < 0 && errno == EINTR) continue;
      // The destructor's wake connection arrives after stopping_ is set, so it is closed here
      // instead of served.
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      // A reader may wait long for bytes that are still arriving; each has a thread of its own,
      // which ends with its connection (a cancelled fetch ends every wait).
      std::thread([fd, files] {
        while (serve_one(fd, *files)) {
        }
        ::close(fd);
      }).detach();
    }
  });
}

VirtualFilesServer::~VirtualFilesServer() {
  // A connection of our own wakes the waiting accept, which then sees that it is to stop.
  stopping_ = true;
  const int wake = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(socket_path_);
  // If the wake connection cannot be made, shutting the listener down is the fallback to end the
  // waiting accept.
  if (wake < 0 || ::connect(wake, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::shutdown(listener_, SHUT_RDWR);
  }
  // The listener is closed only after the thread has finished with it.
  accepting_.join();
  if (wake >= 0) ::close(wake);
  ::close(listener_);
  ::unlink(socket_path_.c_str());
}

// The connection that fetches the manifest is the same one that later carries every forwarded
// call.
std::shared_ptr<FileContentsProvider> connect_virtual_files(const std::string& socket_path) {
  if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  const sockaddr_un address = address_of(socket_path);
  std::uint32_t size = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || !send_value(fd, 'M') ||
      !recv_value(fd, size)) {
    ::close(fd);
    return nullptr;
  }
  // The reply's 32-bit length sizes the buffer. A length of 0 hands an empty string to
  // manifest_from_json.
  std::string json(size, '\0');
  auto manifest = recv_all(fd, json.data(), json.size()) ? files::manifest_from_json(json) : std::nullopt;
  if (!manifest) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<ForwardingFiles>(fd, std::move(*manifest));
}

}  // namespace brm::clipboard::host
