#pragma once
#include "shell/command_table.hpp"

namespace zorvane::ws_proxy {

// ws_connect, ws_send, ws_disconnect (tasks); store_cert_fingerprint,
// get_cert_fingerprint, accept_cert_fingerprint (on the calling thread). The rows
// share one relay state of their own.
void add_ws_proxy_commands(shell::CommandTable& table);

}  // namespace zorvane::ws_proxy
