#pragma once
// Loggers named by their target (the module path records carry). The native
// logger set-up registers them; one asked for before that shares the sinks of
// the default logger.
#include <memory>

#include <spdlog/spdlog.h>

namespace zorvane::shell {

std::shared_ptr<spdlog::logger> target_logger(const char* target);

}  // namespace zorvane::shell
