/*
 * Sets up spdlog for the process from a filter and a style text. The texts are parsed into
 * LogSettings, and level_for then picks the level of each logger as it is made.
 * install_native_logger creates one standard error sink and shares it among the default logger and
 * the named ones, so their lines have one format and do not mix. Levels are not looked up again
 * afterwards, so the settings must be complete before the install.
 */
#include "lib/native_log.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <optional>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace zorvane::lib {
namespace {

// Only the input is lowered for the comparison, so the table's names must stay in lower case.
// "WARNING" gives warn; an unknown name gives nullopt, and the parser then drops the item.
std::optional<spdlog::level::level_enum> parse_level(std::string_view name) {
  using L = spdlog::level::level_enum;
  static const std::pair<std::string_view, L> names[] = {
      {"trace", L::trace},  {"debug", L::debug}, {"info", L::info},         {"warn", L::warn},
      {"warning", L::warn}, {"error", L::err},   {"critical", L::critical}, {"off", L::off},
  };
  for (const auto& [text, level] : names) {
    // The sizes must match first: std::equal takes its length from name and would read past a
    // shorter text.
    if (name.size() == text.size() &&
        std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) { return std::tolower(a) == b; })) {
      return level;
    }
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Writes the level padded to five characters, so that the targets after it line up. Critical has
// no case of its own and comes out as ERROR.
class UpperLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO ";
        break;
      case spdlog::level::warn:
        name = "WARN ";
        break;
      default:
        name = "ERROR";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // pattern_formatter calls this for its custom flags when it is itself cloned.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

std::atomic<bool> installed{false};

}  // namespace

spdlog::level::level_enum LogSettings::level_for(std::string_view target) const {
  // A target item covers the modules below it ("a" covers "a::b"); the most
  // specific item wins, and among equal ones the last in the filter text.
  std::size_t best = 0;
  auto chosen = level;
  for (const auto& [name, item_level] : targets) {
    // The "::" check stops "a" from covering "ab". With "a=info,a::b=debug", the target "a::b::c"
    // is covered by both items and gets debug, in whichever order they stand.
    bool covers = target == name || (target.starts_with(name) && target.substr(name.size()).starts_with("::"));
    if (covers && name.size() >= best) {
      best = name.size();
      chosen = item_level;
    }
  }
  return chosen;
}

LogSettings parse_log_settings(const char* filter, const char* style) {
  LogSettings s;
  std::string_view text = filter ? filter : "";
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    // The rest is cut off before the item is looked at, so the continue below still moves on and
    // the loop ends.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    if (auto eq = item.find('='); eq != std::string_view::npos) {
      auto level = parse_level(trim(item.substr(eq + 1)));
      std::string_view target = trim(item.substr(0, eq));
      if (level && !target.empty()) s.targets.emplace_back(std::string(target), *level);
    } else if (auto level = parse_level(item)) {
      // A bare level applies to the targets that no item covers; of several, the last one stays.
      s.level = *level;
    }
  }
  std::string_view colour = style ? style : "";
  if (colour == "always") s.color = spdlog::color_mode::always;
  if (colour == "never") s.color = spdlog::color_mode::never;
  return s;
}

LogSettings log_settings_from_environment() {
  return parse_log_settings(std::getenv(kLogFilterVariable), std::getenv(kLogStyleVariable));
}

std::unique_ptr<spdlog::formatter> make_log_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, std::string("\n"));
  // The flag has to be added before set_pattern, which compiles the pattern at once. The Z is
  // plain text and is true only because the formatter was given UTC; %^ and %$ limit the colour to
  // the level.
  f->add_flag<UpperLevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%*%$ %n: %v");
  return f;
}

std::shared_ptr<spdlog::logger> make_target_logger(const std::string& target, std::vector<spdlog::sink_ptr> sinks,
                                                   const LogSettings& settings) {
  auto logger = std::make_shared<spdlog::logger>(target, sinks.begin(), sinks.end());
  logger->set_level(settings.level_for(target));
  logger->flush_on(spdlog::level::warn);
  return logger;
}

bool install_native_logger(const LogSettings& settings) {
  // The exchange sets the flag and reads its old value in one step, so of two threads calling
  // together only one goes on.
  if (installed.exchange(true)) return false;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(settings.color);
  sink->set_formatter(make_log_formatter());
  std::vector<spdlog::sink_ptr> sinks{sink};

  auto main_logger = make_target_logger(kDefaultLogTarget, sinks, settings);
  spdlog::set_default_logger(main_logger);

  // The subsystems find these by name; a logger one of them made before now is replaced.
  std::vector<std::string> targets = {"zorvane_client_lib::ws_proxy", "zorvane_client_lib::livekit_proxy",
                                      "zorvane_client_lib::permissions", "zorvane_client_lib::update_commands"};
  for (const auto& [target, level] : settings.targets) targets.push_back(target);
  for (const auto& target : targets) {
    // The default logger is already registered under this name, and dropping it would leave spdlog
    // without a default.
    if (target == kDefaultLogTarget) continue;
    // register_logger throws on a name in use, so the old logger goes first. A target that is in
    // both lists is simply built twice, at the same level.
    spdlog::drop(target);
    try {
      spdlog::register_logger(make_target_logger(target, sinks, settings));
    } catch (const spdlog::spdlog_ex&) {
      // Registered by another thread meanwhile: that one stays.
    }
  }
  return true;
}

}  // namespace zorvane::lib
