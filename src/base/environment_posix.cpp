/*
 * Reads the variable with getenv and refuses a value that is not valid UTF-8.
 */
#include "base/environment.h"

#include <cstdlib>

#include "base/unicode.h"

namespace brm::base {

std::expected<std::string, EnvironmentError> read_environment_variable(std::string_view name) {
  // getenv needs a terminated name, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::unexpected(EnvironmentError::missing);
  std::string text(value);
  if (!is_valid_utf8(text)) return std::unexpected(EnvironmentError::not_unicode);
  return text;
}

}  // namespace brm::base
