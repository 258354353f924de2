/*
 * Writes a file atomically by putting the bytes in a freshly created temporary file in the
 * target's folder, flushing and closing it, then moving it onto the target. TempFile owns the
 * temporary file for the whole attempt. Its destructor closes the handle if it is still open and
 * deletes the file unless keep() was called after a successful move, so every early return cleans
 * up. The two public writes differ only in the Placement passed to write_via_temp.
 */
#include "base/atomic_file.h"

#include <chrono>
#include <functional>
#include <random>
#include <system_error>
#include <thread>

#include "base/atomic_file_os.h"
#include "base/os_error.h"

namespace brm::base {
namespace {

namespace fs = std::filesystem;

FileError failure(FileStep step, int os_code) { return {step, os_code, os_error_text(os_code)}; }

std::string temp_name() {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Uniqueness comes from the exclusive create; the seed only keeps two processes
  // from walking the same names.
  thread_local std::mt19937 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()),
                       static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
    return std::mt19937(seed);
  }();
  // Six picks from 62 characters give 62^6, about 5.7e10 names, each prefixed by ".tmp", for
  // example ".tmpa3Xk9Q".
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += alphabet[pick(engine)];
  return name;
}

// Closes the temporary file and removes it unless it has been moved into place.
class TempFile {
 public:
  ~TempFile() {
    if (open_) file_os::close(handle_);
    if (!path_.empty()) file_os::remove_file(path_);
  }

  int create_beside(const fs::path& target) {
    constexpr int attempts = 64;
    int code = 0;
    // A name already taken by another file just tries a new name, up to 64 times. Any other error
    // stops at once, and after 64 collisions the last exists-error is returned.
    for (int i = 0; i < attempts; ++i) {
      fs::path candidate = target.parent_path() / temp_name();
      code = file_os::create_new(candidate, handle_);
      if (code == 0) {
        path_ = std::move(candidate);
        open_ = true;
        return 0;
      }
      if (!file_os::is_exists_error(code)) break;
    }
    return code;
  }

  int close() {
    // Marked closed before the call so the destructor never closes the handle a second time, even
    // when this close fails.
    open_ = false;
    return file_os::close(handle_);
  }

  file_os::Handle handle() const { return handle_; }
  const fs::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  file_os::Handle handle_ = 0;
  bool open_ = false;
  fs::path path_;
};

enum class Placement { replace, create_new };

FileResult<> write_via_temp(const fs::path& target, std::string_view bytes, Placement placement) {
  TempFile temp;
  if (int code = temp.create_beside(target)) return std::unexpected(failure(FileStep::create_temp, code));
  if (int code = file_os::write_all(temp.handle(), bytes)) return std::unexpected(failure(FileStep::write, code));
  if (int code = file_os::flush(temp.handle())) return std::unexpected(failure(FileStep::flush, code));
  // Closed before the move: Windows refuses to move a file that is still open.
  if (int code = temp.close()) return std::unexpected(failure(FileStep::flush, code));
  if (placement == Placement::replace) {
    if (int code = file_os::move_replacing(temp.path(), target)) return std::unexpected(failure(FileStep::move, code));
  } else if (int code = file_os::move_if_absent(temp.path(), target)) {
    // An existing target is reported as target_exists rather than move, so callers can tell
    // "already there" from an I/O failure; the temporary file is still removed.
    return std::unexpected(failure(file_os::is_exists_error(code) ? FileStep::target_exists : FileStep::move, code));
  }
  temp.keep();
  return {};
}

}  // namespace

FileResult<> create_parent_folders(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) return std::unexpected(FileError{FileStep::no_parent, 0, "the path has no parent folder"});
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(FileError{FileStep::create_folder, error.value(), error.message()});
  return {};
}

FileResult<> write_file_atomically(const fs::path& target, std::string_view bytes) {
  return write_via_temp(target, bytes, Placement::replace);
}

FileResult<> create_file_atomically(const fs::path& target, std::string_view bytes) {
  return write_via_temp(target, bytes, Placement::create_new);
}

}  // namespace brm::base
