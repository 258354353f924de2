#include "base/environment.h"

#include <windows.h>

#include "base/unicode.h"

namespace brm::base {

std::expected<std::string, EnvironmentError> read_environment_variable(std::string_view name) {
  std::wstring wide_name(name.begin(), name.end());  // names are ASCII
  std::wstring value(64, L'\0');
  for (;;) {
    // 0 means missing or empty; only the last error tells them apart.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::unexpected(EnvironmentError::missing);
      value.clear();
      break;
    }
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);  // too small: length includes the terminator; the value may also grow meanwhile
  }
  auto utf8 = wide_to_utf8(value);
  if (!utf8) return std::unexpected(EnvironmentError::not_unicode);
  return *utf8;
}

}  // namespace brm::base
