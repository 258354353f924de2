// Unicode's default case mappings, the same on every build (the C library's tables differ by platform).
#pragma once

#include <string>
#include <string_view>

namespace brm::base {

// Full default mappings: a code point may become several (U+00DF becomes "SS" upper-cased).
std::u32string to_lower_default(std::u32string_view text);
std::u32string to_upper_default(std::u32string_view text);

}  // namespace brm::base
