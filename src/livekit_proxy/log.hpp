#pragma once
// The voice relay's logger: records carry the target "zorvane_client_lib::livekit_proxy".
#include <memory>

#include <spdlog/spdlog.h>

namespace zorvane::livekit_proxy {

// Texts begin "[livekit_proxy] ".
std::shared_ptr<spdlog::logger> proxy_log();

}  // namespace zorvane::livekit_proxy
