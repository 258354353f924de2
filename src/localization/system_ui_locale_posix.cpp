// Stand-in for the Windows display language: the POSIX message locale.
#include <cstdlib>

#include "localization/language.h"
#include "localization/posix_locale.h"

namespace brm::localization {

std::string locale_name_from_posix(std::string_view value) {
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return std::string(fallback_language);
  std::string name(value);
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

std::string system_ui_locale() {
  // The same precedence the C library gives LC_MESSAGES.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return locale_name_from_posix(value);
  }
  return std::string(fallback_language);
}

}  // namespace brm::localization
