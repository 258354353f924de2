/*
 * Resolves the display language: an exact saved preference wins, otherwise the system name is
 * trimmed of white space, lower-cased and split at dashes. Its first part is then matched against
 * the codes, and Chinese goes to simplified or traditional by its region or script parts.
 */
#include "localization/language.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace brm::localization {
namespace {

// Unicode White_Space code points encoded in UTF-8, beyond ASCII.
constexpr std::array<std::string_view, 19> unicode_spaces{
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// The length of the white space character at the front (or the back) of `s`, 0 if none.
std::size_t space_at(std::string_view s, bool front) {
  if (s.empty()) return 0;
  const char edge = front ? s.front() : s.back();
  // One edge byte is enough for ASCII white space, since every byte of a multi-byte UTF-8 sequence
  // is 0x80 or above.
  if (std::string_view(" \t\n\v\f\r").find(edge) != std::string_view::npos) return 1;
  for (auto space : unicode_spaces)
    if (front ? s.starts_with(space) : s.ends_with(space)) return space.size();
  return 0;
}

std::string_view trim(std::string_view s) {
  while (auto n = space_at(s, true)) s.remove_prefix(n);
  while (auto n = space_at(s, false)) s.remove_suffix(n);
  return s;
}

std::string normalise(std::string_view name) {
  std::string out(trim(name));
  for (char& c : out) {
    // Only ASCII letters are lowered, so 'zh_Hant_TW' becomes 'zh-hant-tw'.
    if (c == '_') c = '-';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> split_parts(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dash = s.find('-');
    // With no dash, substr(0, npos) takes the rest, so even an empty name yields one empty part
    // and parts.front() always exists.
    parts.push_back(s.substr(0, dash));
    if (dash == std::string_view::npos) return parts;
    s.remove_prefix(dash + 1);
  }
}

}  // namespace

bool is_supported_language(std::string_view code) {
  return std::find(supported_languages.begin(), supported_languages.end(), code) != supported_languages.end();
}

std::string_view resolve_language(std::string_view preference, std::string_view display_language) {
  for (auto code : supported_languages)
    if (code == preference) return code;

  const std::string name = normalise(display_language);
  const auto parts = split_parts(name);
  // 'zh-hk' or 'zh-hant' gives zh-TW, while 'zh-cn' or plain 'zh' gives zh-CN.
  if (parts.front() == "zh") {
    const bool traditional = std::any_of(parts.begin(), parts.end(), [](std::string_view p) {
      return p == "tw" || p == "hk" || p == "mo" || p == "hant";
    });
    return traditional ? supported_languages[2] : supported_languages[1];
  }
  // The name is already lower case; the codes' language parts are too.
  for (auto code : supported_languages)
    if (code.substr(0, code.find('-')) == parts.front()) return code;
  // An unknown or empty name, such as 'nl-nl', gets en-US.
  return supported_languages.front();
}

}  // namespace brm::localization
