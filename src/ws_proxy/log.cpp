#include "ws_proxy/log.hpp"

namespace zorvane::ws_proxy {

std::shared_ptr<spdlog::logger> relay_log() {
  static constexpr const char* kTarget = "zorvane_client_lib::ws_proxy";
  if (auto existing = spdlog::get(kTarget)) return existing;
  auto fallback = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(kTarget, fallback->sinks().begin(), fallback->sinks().end());
  logger->set_level(fallback->level());
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    if (auto raced = spdlog::get(kTarget)) return raced;  // another thread registered it first
  }
  return logger;
}

}  // namespace zorvane::ws_proxy
