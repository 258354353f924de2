// Reading environment variables as valid Unicode text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brm::base {

enum class EnvironmentError {
  missing,      // the variable is not set
  not_unicode,  // it is set but its value is not valid Unicode
};

// The value as UTF-8. `name` is ASCII. An empty value is a value, not missing.
std::expected<std::string, EnvironmentError> read_environment_variable(std::string_view name);

}  // namespace brm::base
