/*
 * Decodes the path to code points and limits its length in UTF-16 units. It then walks the
 * '/'-separated components one by one and refuses the whole path at the first bad one.
 */
#include "manifest/relative_path.h"

#include <array>
#include <string>

#include "base/case_mapping.h"
#include "base/unicode.h"

namespace brm::files {
namespace {

constexpr std::size_t kMaxPathUnits = 30'000;
constexpr std::size_t kMaxComponentUnits = 255;

std::size_t utf16_units(std::u32string_view points) {
  std::size_t units = 0;
  // Code points above U+FFFF take a surrogate pair, so ten emoji count as 20 units.
  for (char32_t c : points) units += c > 0xFFFF ? 2 : 1;
  return units;
}

bool is_reserved_device_name(std::u32string_view component) {
  // Only the part before the first dot is the device name, so 'con.txt' and 'Con.tar.gz' both
  // match CON.
  std::u32string_view base = component.substr(0, component.find(U'.'));
  // Windows ignores trailing spaces when it matches device names: "NUL .txt" is the device too.
  while (!base.empty() && base.back() == U' ') base.remove_suffix(1);
  std::u32string stem = base::to_upper_case(base);
  static constexpr std::array<std::u32string_view, 6> kNames = {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"};
  for (auto name : kNames) {
    if (stem == name) return true;
  }
  if (stem.size() == 4 && (stem.starts_with(U"COM") || stem.starts_with(U"LPT"))) {
    char32_t digit = stem[3];
    // Digits 1 to 9 and the superscripts one to three count, while 'COM0' and 'COM10' are allowed.
    return (digit >= U'1' && digit <= U'9') || digit == U'\u00B9' || digit == U'\u00B2' || digit == U'\u00B3';
  }
  return false;
}

bool valid_component(std::u32string_view component) {
  if (component.empty() || component == U"." || component == U"..") return false;
  // Windows drops a trailing dot or space, so 'a.' would name the same file as 'a'.
  if (component.back() == U' ' || component.back() == U'.') return false;
  if (utf16_units(component) > kMaxComponentUnits) return false;
  if (is_reserved_device_name(component)) return false;
  for (char32_t c : component) {
    if (c < 0x20 || std::u32string_view(U"<>:\"\\|?*").find(c) != std::u32string_view::npos) return false;
  }
  return true;
}

}  // namespace

bool validate_relative_path(std::string_view path) {
  auto points = base::utf8_to_code_points(path);
  if (!points || points->empty() || utf16_units(*points) > kMaxPathUnits) return false;
  std::u32string_view rest = *points;
  while (true) {
    std::size_t slash = rest.find(U'/');
    // A leading, trailing or doubled slash gives an empty component, which fails.
    if (!valid_component(rest.substr(0, slash))) return false;
    if (slash == std::u32string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace brm::files
