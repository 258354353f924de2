// Unicode default case mapping (full, without context), the same on every build, so that
// names compared without letter case give the same answer on both PCs.
#pragma once

#include <string>
#include <string_view>

#include "base/unicode.h"

namespace brm::base {

std::u32string to_lower_case(std::u32string_view text);
std::u32string to_upper_case(std::u32string_view text);

// The same on UTF-8; ill-formed UTF-8 is an error.
UnicodeResult<std::string> to_lower_case_utf8(std::string_view text);

}  // namespace brm::base
