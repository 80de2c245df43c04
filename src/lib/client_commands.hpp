#pragma once
#include <memory>

#include "platform/clipboard_formats.hpp"
#include "shell/command_table.hpp"

namespace zorvane::lib {

// The client's command table: every row of every subsystem, each with its own state.
// `clipboard` is the desktop's clipboard; without one, read_clipboard answers
// its open failure.
shell::CommandTable client_command_table(std::shared_ptr<platform::ClipboardFormats> clipboard = nullptr);

}  // namespace zorvane::lib
