/*
 * Hands the command line to run_app and exits with its result.
 */
#include "lib/run_app_qt.hpp"

int main(int argc, char** argv) { return zorvane::lib::run_app(argc, argv); }
