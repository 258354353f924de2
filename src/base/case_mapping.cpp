/*
 * Maps each code point through a sorted table, so one code point may become up to three and
 * unlisted ones pass through unchanged; the UTF-8 form decodes, maps to lower case and re-encodes.
 */
#include "base/case_mapping.h"

#include <algorithm>

#include "base/case_mapping_tables.h"

namespace brm::base {
namespace {

std::u32string map_case(std::u32string_view text, const detail::CaseMapping* table, std::size_t size) {
  std::u32string out;
  // A lower bound only, since an expansion makes the result longer than the input.
  out.reserve(text.size());
  const detail::CaseMapping* end = table + size;
  for (char32_t c : text) {
    auto it = std::lower_bound(table, end, c, [](const detail::CaseMapping& m, char32_t v) { return m.from < v; });
    if (it != end && it->from == c) {
      out.append(it->to, it->length);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::u32string to_lower_case(std::u32string_view text) {
  return map_case(text, detail::kLowerMappings, detail::kLowerMappings_size);
}

std::u32string to_upper_case(std::u32string_view text) {
  return map_case(text, detail::kUpperMappings, detail::kUpperMappings_size);
}

UnicodeResult<std::string> to_lower_case_utf8(std::string_view text) {
  auto points = utf8_to_code_points(text);
  if (!points) return std::unexpected(points.error());
  return code_points_to_utf8(to_lower_case(*points));
}

}  // namespace brm::base
