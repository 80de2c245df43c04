#pragma once
#include "lib/command_table.hpp"

namespace zorvane::lib {

// The client's command table: every row of every subsystem.
const CommandTable& command_table();

// Finds the command by its exact name and answers the invocation once: at once
// for a row that runs on the calling thread, from its task for the others.
// False when no row has the name: the shell then answers "Command {name} not found".
bool dispatch_command(shell::Invocation invocation, shell::AppHandle& app, SharedStates& states,
                      const CommandTable& table = command_table());

std::string command_not_found(std::string_view name);

// Adds the push-to-talk key rows whose bodies are single atomic operations.
void add_ptt_value_commands(CommandTable& table);

}  // namespace zorvane::lib
