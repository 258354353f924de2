// How the host build names a POSIX locale the way Windows names a display language.
#pragma once

#include <string>
#include <string_view>

namespace brm::localization {

// "de_DE.UTF-8" -> "de-DE"; "C", "POSIX" and "" -> "en-US".
std::string locale_name_from_posix(std::string_view value);

}  // namespace brm::localization
