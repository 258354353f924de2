// The operating-system calls behind the atomic file writes; one implementation
// per platform (atomic_file_win.cpp, atomic_file_posix.cpp). Each returns 0 on
// success or the OS error code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace brm::base::file_os {

using Handle = std::intptr_t;  // a file descriptor or a HANDLE

// Creates a new file for writing; fails when the path exists.
int create_new(const std::filesystem::path& path, Handle& out);
int write_all(Handle file, std::string_view bytes);
int flush(Handle file);
int close(Handle file);
// Moves `from` onto `to`, replacing an existing file.
int move_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves `from` to `to` only when `to` does not exist; afterwards `from` is gone.
int move_if_absent(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file; the result is not needed by anyone.
void remove_file(const std::filesystem::path& path);
// True for the codes that mean "the path already exists".
bool is_exists_error(int code);

}  // namespace brm::base::file_os
