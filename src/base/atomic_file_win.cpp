/*
 * Windows file calls for the atomic writes; each returns GetLastError() on failure.
 */
#include <windows.h>

#include <algorithm>

#include "base/atomic_file_os.h"

namespace brm::base::file_os {
namespace {

HANDLE native(Handle file) { return reinterpret_cast<HANDLE>(file); }
int last_error() { return static_cast<int>(GetLastError()); }

}  // namespace

int create_new(const std::filesystem::path& path, Handle& out) {
  // Share mode 0 keeps other openers out while the file is written; CREATE_NEW fails on an
  // existing path, which the caller treats as a name collision.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  out = reinterpret_cast<Handle>(file);
  return 0;
}

int write_all(Handle file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so large buffers go in chunks of at most 2^30 bytes; a 3 GiB
    // buffer takes at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(native(file), bytes.data(), chunk, &written, nullptr)) return last_error();
    // A call that writes nothing would loop forever, so it is reported as a write fault.
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

int flush(Handle file) { return FlushFileBuffers(native(file)) ? 0 : last_error(); }

int close(Handle file) { return CloseHandle(native(file)) ? 0 : last_error(); }

int move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : last_error();
}

int move_if_absent(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists; WRITE_THROUGH returns
  // only once the move is on the disk.
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : last_error();
}

void remove_file(const std::filesystem::path& path) { DeleteFileW(path.c_str()); }

bool is_exists_error(int code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

}  // namespace brm::base::file_os
