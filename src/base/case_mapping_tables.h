// The generated Unicode case tables behind case_mapping.h.
#pragma once

#include <cstddef>

namespace brm::base::detail {

struct CaseMapping {
  char32_t from;
  unsigned char length;  // 1 to 3 code points
  char32_t to[3];
};

// Sorted by `from`; code points not listed map to themselves.
extern const CaseMapping kLowerMappings[];
extern const std::size_t kLowerMappings_size;
extern const CaseMapping kUpperMappings[];
extern const std::size_t kUpperMappings_size;

}  // namespace brm::base::detail
