/*
 * Gives the relay's code one shared place to get its logger from.
 */
#include "livekit_proxy/log.hpp"

#include "shell/target_log.hpp"

namespace zorvane::livekit_proxy {

std::shared_ptr<spdlog::logger> proxy_log() { return shell::target_logger("zorvane_client_lib::livekit_proxy"); }

}  // namespace zorvane::livekit_proxy
