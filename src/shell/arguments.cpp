/*
 * Reads typed values from a command's JSON arguments and builds the refusal texts. Each refusal
 * starts with "Command <name>: argument <key>".
 */
#include "shell/arguments.h"

#include <nlohmann/json.hpp>

namespace brm::shell {
namespace {

// has_type picks the JSON type test. Arguments that are absent or not an object give the same
// refusal as a missing key. get<T> runs only after the type test passes. Example: command x with
// "on":"yes" gives "Command x: argument on must be true or false".
template <class T>
Result<T> argument(const Invocation& invocation, std::string_view key, std::string_view type_text,
                   bool (nlohmann::json::*has_type)() const noexcept) {
  const std::string prefix = "Command " + invocation.command + ": argument " + std::string(key);
  if (!invocation.args || !invocation.args->is_object()) return std::unexpected(prefix + " is missing");
  auto it = invocation.args->find(key);
  if (it == invocation.args->end()) return std::unexpected(prefix + " is missing");
  if (!((*it).*has_type)()) return std::unexpected(prefix + " must be " + std::string(type_text));
  return it->get<T>();
}

}  // namespace

Result<bool> bool_argument(const Invocation& invocation, std::string_view key) {
  return argument<bool>(invocation, key, "true or false", &nlohmann::json::is_boolean);
}

Result<std::string> string_argument(const Invocation& invocation, std::string_view key) {
  return argument<std::string>(invocation, key, "a string", &nlohmann::json::is_string);
}

std::string missing_state_text(std::string_view command, std::string_view type_name) {
  return "Command " + std::string(command) + ": " + std::string(type_name) + " is not available";
}

}  // namespace brm::shell
