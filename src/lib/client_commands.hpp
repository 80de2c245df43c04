#pragma once
#include <memory>

#include "net/pinned_connections.hpp"
#include "platform/clipboard_formats.hpp"
#include "shell/command_table.hpp"

namespace zorvane::lib {

// The client's command table: every row of every subsystem, each with its own state.
// `clipboard` is the desktop's clipboard; without one, read_clipboard answers
// its open failure. `connections`: the open connections to the service host that
// the update check shares with the page's HTTP service.
shell::CommandTable client_command_table(std::shared_ptr<platform::ClipboardFormats> clipboard = nullptr,
                                         std::shared_ptr<net::PinnedConnections> connections = nullptr);

}  // namespace zorvane::lib
