// The command dispatcher of the page: 14 named commands, six answered on the
// main thread and eight as tasks of the asynchronous runtime.
#pragma once

#include <span>
#include <string_view>

#include "shell/shell.h"

namespace brm::app {

enum class CommandThread { Main, Task };

struct CommandInfo {
  std::string_view name;
  CommandThread thread;
};

// The 14 commands, in the order of the command surface.
std::span<const CommandInfo> command_table();

// Called by the window shell for every command request of the page. Returns
// false for a name that is none of the 14 (matched exactly, case-sensitively).
bool invoke_handler(shell::App& app, shell::Invocation& invocation);

}  // namespace brm::app
