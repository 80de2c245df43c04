#pragma once
// The `open_devtools` row: the developer tools of the calling window's view.
#include "shell/command_table.hpp"

namespace zorvane::lib {

// The shell's answer when the calling view is not the only view of its window.
inline constexpr const char* kNotAWindow = "the calling webview is not the only webview of its window";

inline constexpr const char* kDevtoolsDisabled = "developer tools are disabled in this build";

void add_devtools_commands(shell::CommandTable& table);

}  // namespace zorvane::lib
