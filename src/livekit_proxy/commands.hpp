#pragma once
#include "shell/command_table.hpp"

namespace zorvane::livekit_proxy {

// start_livekit_proxy, stop_livekit_proxy (tasks), sharing one relay state of their own;
// check_voice_address (a task: it resolves the host).
void add_livekit_proxy_commands(shell::CommandTable& table);

}  // namespace zorvane::livekit_proxy
