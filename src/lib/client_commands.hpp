#pragma once
#include "shell/command_table.hpp"

namespace zorvane::lib {

// The client's command table: every row of every subsystem, each with its own state.
shell::CommandTable client_command_table();

}  // namespace zorvane::lib
