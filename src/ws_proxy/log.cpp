/*
 * Asks the shell for the target's logger on every call, caching nothing.
 */
#include "ws_proxy/log.hpp"

#include "shell/target_log.hpp"

namespace zorvane::ws_proxy {

std::shared_ptr<spdlog::logger> relay_log() { return shell::target_logger("zorvane_client_lib::ws_proxy"); }

}  // namespace zorvane::ws_proxy
