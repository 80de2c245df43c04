#pragma once
// The native logger: one line per record on standard error, with the UTC time in
// milliseconds, the level and the target. ZORVANE_LOG holds the filter
// ("info" when unset; e.g. "warn,zorvane_client_lib::ws_proxy=debug"),
// ZORVANE_LOG_STYLE the colouring ("always", "never" or "auto", the default).
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>

namespace zorvane::lib {

inline constexpr const char* kLogFilterVariable = "ZORVANE_LOG";
inline constexpr const char* kLogStyleVariable = "ZORVANE_LOG_STYLE";
// The target of records made through spdlog's default logger.
inline constexpr const char* kDefaultLogTarget = "zorvane_client_lib";

struct LogSettings {
  spdlog::level::level_enum level = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;  // per-target levels
  spdlog::color_mode color = spdlog::color_mode::automatic;

  spdlog::level::level_enum level_for(std::string_view target) const;
};

// Comma-separated "level" or "target=level" items; unknown items are skipped.
// Null or empty texts give the defaults.
LogSettings parse_log_settings(const char* filter, const char* style);
LogSettings log_settings_from_environment();

// "2024-05-01T09:30:00.123Z INFO  zorvane_client_lib::permissions: text"
std::unique_ptr<spdlog::formatter> make_log_formatter();

// A logger for `target` writing to `sinks` at the level the settings give it.
std::shared_ptr<spdlog::logger> make_target_logger(const std::string& target, std::vector<spdlog::sink_ptr> sinks,
                                                   const LogSettings& settings);

// Installs the process-wide logger (and the loggers of the known targets) on
// standard error. False, changing nothing, when it was installed before.
bool install_native_logger(const LogSettings& settings);

}  // namespace zorvane::lib
