// Reading a command's arguments and shared objects, with the shell's own
// refusal texts for a missing or ill-typed key and an unregistered object.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace brm::shell {

// The key's value when it is present with the right JSON type; further keys are ignored.
Result<bool> bool_argument(const Invocation& invocation, std::string_view key);
Result<std::string> string_argument(const Invocation& invocation, std::string_view key);

std::string missing_state_text(std::string_view command, std::string_view type_name);

// The registered object of type T, or the refusal naming the command and the type.
template <class T>
Result<std::shared_ptr<T>> required_state(const App& app, const Invocation& invocation, std::string_view type_name) {
  if (auto state = app.try_state<T>()) return state;
  return std::unexpected(missing_state_text(invocation.command, type_name));
}

}  // namespace brm::shell
