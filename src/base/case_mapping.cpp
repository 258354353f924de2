#include "base/case_mapping.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace brm::base {
namespace {

struct CaseRange {
  char32_t first;
  char32_t last;
  int stride;
  std::int32_t delta;
};

struct CaseExpansion {
  char32_t from;
  int count;
  char32_t to[3];
};

#include "base/case_mapping_tables.inc"

template <std::size_t R, std::size_t E>
std::u32string map_text(std::u32string_view text, const CaseRange (&ranges)[R], const CaseExpansion (&expansions)[E]) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    auto expansion = std::lower_bound(std::begin(expansions), std::end(expansions), c,
                                      [](const CaseExpansion& e, char32_t v) { return e.from < v; });
    if (expansion != std::end(expansions) && expansion->from == c) {
      out.append(expansion->to, expansion->to + expansion->count);
      continue;
    }
    // The last range that starts at or before c.
    auto range = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                  [](char32_t v, const CaseRange& r) { return v < r.first; });
    if (range != std::begin(ranges)) {
      --range;
      if (c <= range->last && (c - range->first) % range->stride == 0) {
        out.push_back(static_cast<char32_t>(static_cast<std::int32_t>(c) + range->delta));
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::u32string to_lower_default(std::u32string_view text) { return map_text(text, kLower_ranges, kLower_expansions); }
std::u32string to_upper_default(std::u32string_view text) { return map_text(text, kUpper_ranges, kUpper_expansions); }

}  // namespace brm::base
