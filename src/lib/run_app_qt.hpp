#pragma once

namespace zorvane::lib {

// Assembles the shell and runs the event loop; returns the process's exit code.
int run_app(int argc, char** argv);

}  // namespace zorvane::lib
