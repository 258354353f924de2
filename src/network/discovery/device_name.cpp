/*
 * Checks a device name and a device id against the program's rules. A name is decoded into code
 * points once, then tested for length, control characters and whether any character is not white
 * space. An id is checked byte by byte with no decoding at all.
 */
#include "network/discovery/device_name.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"

namespace brm::discovery {
namespace {

constexpr std::size_t max_code_points = 80;
constexpr std::string_view device_id_prefix = "brm_";
constexpr std::size_t device_id_digits = 64;

// The code points with the Unicode White_Space property.
constexpr std::array<char32_t, 25> white_space = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_white_space(char32_t c) { return std::ranges::find(white_space, c) != white_space.end(); }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_valid_device_name(std::string_view name) {
  auto code_points = base::utf8_to_code_points(name);
  // The limit counts code points, not bytes: 80 three-byte characters (240 bytes) pass. Malformed
  // UTF-8 fails before any other test.
  if (!code_points || code_points->size() > max_code_points) return false;
  if (std::ranges::any_of(*code_points, is_control)) return false;
  // Not blank after trimming white space at both ends: some character is not white space.
  return !std::ranges::all_of(*code_points, is_white_space);
}

bool is_valid_device_id(std::string_view id) {
  // The length is tested first, 4 + 64 = 68 bytes exactly, so the substr below always leaves 64
  // characters to check.
  if (id.size() != device_id_prefix.size() + device_id_digits || !id.starts_with(device_id_prefix)) return false;
  return std::ranges::all_of(id.substr(device_id_prefix.size()), is_lower_hex_digit);
}

}  // namespace brm::discovery
