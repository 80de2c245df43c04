#pragma once
// Row get_service_host: the host[:port] the page signs in to (build::service_host).
#include "shell/command_table.hpp"

namespace zorvane::lib {

void add_service_host_commands(shell::CommandTable& table);

}  // namespace zorvane::lib
