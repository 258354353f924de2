#include <windows.h>

#include "localization/language.h"

namespace brm::localization {

std::string system_ui_locale() {
  // A language identifier is a valid locale identifier with the default sort.
  const LCID lcid = GetUserDefaultUILanguage();
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const int written = LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, 0);
  if (written < 2) return std::string(fallback_language);

  const int units = written - 1;
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string(fallback_language);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, units, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace brm::localization
