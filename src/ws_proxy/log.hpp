#pragma once
// The relay's logger: records carry the target "zorvane_client_lib::ws_proxy".
#include <memory>

#include <spdlog/spdlog.h>

namespace zorvane::ws_proxy {

// Shares the sinks of the default logger when first used; texts begin "[ws_proxy] ".
std::shared_ptr<spdlog::logger> relay_log();

}  // namespace zorvane::ws_proxy
