#pragma once
#include "core/result.hpp"
#include "shell/shell_qt.hpp"

namespace zorvane::lib {

// Runs once when the event loop is ready and the main window exists: starts the
// native logger, builds the tray icon, and has the permission handler installed.
Result<void> setup_app(shell::QtShell& shell);

// The tray icon with its menu; lives until the process ends.
Result<void> build_tray(shell::QtShell& shell);

}  // namespace zorvane::lib
