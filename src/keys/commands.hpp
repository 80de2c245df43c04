#pragma once
#include "shell/command_table.hpp"

namespace zorvane::keys {

// The push-to-talk key rows whose bodies are single atomic operations.
void add_ptt_value_commands(shell::CommandTable& table);

}  // namespace zorvane::keys
