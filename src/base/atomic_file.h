// Atomic file writes: the target holds either its old content or the new content
// in full, never a partial or empty file, whatever fails or crashes on the way.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brm::base {

// The step that failed, so callers can give their own sentence per step.
enum class FileStep {
  no_parent,      // the path has no parent folder
  create_folder,  // the parent folder could not be created
  create_temp,    // no temporary file could be created beside the target
  write,          // writing the bytes failed
  flush,          // forcing the bytes to the disk failed
  move,           // moving the temporary file onto the target failed
  target_exists,  // create-new only: the target already exists (nothing written)
};

struct FileError {
  FileStep step;
  int os_code = 0;     // errno or GetLastError(); 0 when there is none
  std::string reason;  // the operating system's text for os_code (English on POSIX)
};

template <class T = void>
using FileResult = std::expected<T, FileError>;

// Creates the folder that holds `target` and its missing ancestors.
// Errors: no_parent, create_folder.
FileResult<> create_parent_folders(const std::filesystem::path& target);

// Writes `bytes` to a new temporary file ".tmp" + 6 random letters and digits in
// the target's folder, flushes it to the disk, closes it and moves it over the
// target, replacing an existing file. The folder must exist. On any failure the
// temporary file is removed and the target is left as it was.
// Errors: create_temp, write, flush, move.
FileResult<> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// As write_file_atomically, but never replaces anything: when the target exists
// (already, or because another process created it meanwhile) the result is
// target_exists and the existing file is untouched.
// Errors: create_temp, write, flush, move, target_exists.
FileResult<> create_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace brm::base
