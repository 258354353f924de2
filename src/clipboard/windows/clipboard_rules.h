// The size and form rules of clipboard text and file lists, shared by the Windows clipboard and the
// host build's stand-in, so both accept and refuse the same contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brm::clipboard {

inline constexpr std::size_t kMaxClipboardTextBytes = 262'144;        // UTF-8
inline constexpr std::size_t kMaxClipboardTextBlockBytes = 524'290;   // the UTF-16 block, with its NUL
inline constexpr std::size_t kMaxClipboardPaths = 100'000;
inline constexpr std::size_t kMaxClipboardPathUnits = 30'000;
inline constexpr std::size_t kMaxClipboardTotalPathUnits = 8'388'608;

struct ClipboardFileList {
  std::uint32_t sequence = 0;       // read while the clipboard was open
  std::vector<std::string> paths;   // UTF-8, absolute, in clipboard order
};

struct ClipboardText {
  std::uint32_t sequence = 0;  // read while the clipboard was open
  std::string text;            // UTF-8, 1 to 262,144 bytes, no NUL
};

// 1 to 262,144 bytes of well-formed UTF-8 without NUL.
bool is_valid_clipboard_text(std::string_view text);

// The text of a CF_UNICODETEXT block of `block_bytes` bytes (`units` are its whole contents): the
// units before the first NUL, strictly decoded. Nothing for an odd, empty or oversized block, one
// without a NUL, an unpaired surrogate, or a text outside 1 to 262,144 UTF-8 bytes.
std::optional<std::string> text_from_clipboard_block(std::span<const char16_t> units, std::size_t block_bytes);

// A drive or UNC prefix followed by a root separator.
bool is_absolute_windows_path(std::u16string_view path);

// Applies the file-list limits path by path, as the paths are read from the clipboard.
class FileListReader {
 public:
  using AbsolutePathRule = bool (*)(std::u16string_view path);
  explicit FileListReader(AbsolutePathRule is_absolute = is_absolute_windows_path) : is_absolute_(is_absolute) {}

  // The number of files the list announces must be 1 to 100,000.
  static bool accept_count(std::size_t count) { return count >= 1 && count <= kMaxClipboardPaths; }
  // Whether a path of `units` UTF-16 units may be read next (it also counts it against the total).
  bool accept_length(std::size_t units);
  // Takes the path read; false refuses the whole list.
  bool accept_path(std::u16string_view path);

  std::vector<std::string> take() { return std::move(paths_); }

 private:
  AbsolutePathRule is_absolute_;
  std::size_t total_units_ = 0;
  std::vector<std::string> paths_;
};

}  // namespace brm::clipboard
