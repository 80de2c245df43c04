/*
 * Looks a logger up by name in spdlog's registry, and on a miss builds and registers one writing
 * to the default logger's sinks.
 */
#include "shell/target_log.hpp"

namespace zorvane::shell {

std::shared_ptr<spdlog::logger> target_logger(const char* target) {
  if (auto existing = spdlog::get(target)) return existing;
  auto fallback = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(target, fallback->sinks().begin(), fallback->sinks().end());
  // Copied once: calling set_level on the default logger later leaves this one unchanged.
  logger->set_level(fallback->level());
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    if (auto raced = spdlog::get(target)) return raced;  // another thread registered it first
  }
  return logger;
}

}  // namespace zorvane::shell
