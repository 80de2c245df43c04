#pragma once
#include "shell/result.hpp"
#include "shell/shell_qt.hpp"

namespace zorvane::lib {

// Runs once when the event loop is ready and the main window exists.
Result<void> setup_app(shell::QtShell& shell);

}  // namespace zorvane::lib
