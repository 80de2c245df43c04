#include "lib/setup_app_qt.hpp"

namespace zorvane::lib {

Result<void> setup_app(shell::QtShell&) { return {}; }

}  // namespace zorvane::lib
