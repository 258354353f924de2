/*
 * Implements the shared size and form checks: for text written to or read from the clipboard, for
 * Windows absolute paths, and for the running limits a FileListReader applies to each path of a
 * file list. The reader counts a path's length against the total before the path is converted,
 * then keeps the path only if the injected absolute-path rule accepts it.
 */
#include "clipboard/windows/clipboard_rules.h"

#include <algorithm>

#include "base/unicode.h"

namespace brm::clipboard {
namespace {

constexpr bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

bool is_valid_clipboard_text(std::string_view text) {
  return !text.empty() && text.size() <= kMaxClipboardTextBytes && text.find('\0') == std::string_view::npos &&
         base::is_valid_utf8(text);
}

std::optional<std::string> text_from_clipboard_block(std::span<const char16_t> units, std::size_t block_bytes) {
  // Repeats the checks of the Windows read, so the host clipboard, which passes in its own block
  // sizes, is refused alike. Units after the first NUL are ignored: an 8-byte block of a, b, NUL,
  // x gives ab.
  if (block_bytes % 2 != 0 || block_bytes < 2 || block_bytes > kMaxClipboardTextBlockBytes) return std::nullopt;
  auto nul = std::find(units.begin(), units.end(), u'\0');
  if (nul == units.end()) return std::nullopt;
  auto text = base::utf16_to_utf8(std::u16string_view(units.data(), static_cast<std::size_t>(nul - units.begin())));
  if (!text || text->empty() || text->size() > kMaxClipboardTextBytes) return std::nullopt;
  return std::move(*text);
}

bool is_absolute_windows_path(std::u16string_view path) {
  if (path.size() >= 3 && path[1] == u':' && is_separator(path[2])) {
    char16_t drive = path[0];
    return (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
  }
  // \\server\share\ (also \\?\ and \\.\ forms): a server name, then a separator and more.
  if (path.size() >= 5 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2])) {
    auto rest = path.substr(2);
    auto server_end = std::find_if(rest.begin(), rest.end(), is_separator);
    return server_end != rest.end() && server_end + 1 != rest.end() && !is_separator(*(server_end + 1));
  }
  return false;
}

bool FileListReader::accept_length(std::size_t units) {
  if (units < 1 || units > kMaxClipboardPathUnits) return false;
  // The total includes a path that accept_path then refuses; any refusal ends the whole list
  // anyway.
  total_units_ += units;
  return total_units_ <= kMaxClipboardTotalPathUnits;
}

bool FileListReader::accept_path(std::u16string_view path) {
  if (!is_absolute_(path)) return false;
  auto utf8 = base::utf16_to_utf8(path);
  if (!utf8) return false;
  paths_.push_back(std::move(*utf8));
  return true;
}

}  // namespace brm::clipboard
