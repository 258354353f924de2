// Strict Unicode conversions: invalid input is an error, never replaced.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brm::base {

struct UnicodeError {
  std::string reason;
};

template <class T>
using UnicodeResult = std::expected<T, UnicodeError>;

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated or stray bytes.
bool is_valid_utf8(std::string_view text);

// UTF-8 to code points, and code points to UTF-8 (surrogates and values above
// U+10FFFF refused).
UnicodeResult<std::u32string> utf8_to_code_points(std::string_view text);
UnicodeResult<std::string> code_points_to_utf8(std::u32string_view code_points);

// UTF-8 to UTF-16 and back; a lone surrogate in UTF-16 is an error.
UnicodeResult<std::u16string> utf8_to_utf16(std::string_view text);
UnicodeResult<std::string> utf16_to_utf8(std::u16string_view text);

#ifdef _WIN32
// The same for Windows' wide strings (UTF-16 in wchar_t).
UnicodeResult<std::wstring> utf8_to_wide(std::string_view text);
UnicodeResult<std::string> wide_to_utf8(std::wstring_view text);
#endif

}  // namespace brm::base
