// The native logger's filter, colouring and line format.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "lib/native_log.hpp"

using namespace zorvane;

// Feeds the filter and colour texts straight to parse_log_settings(), where a null pointer stands
// for an unset variable, so the process environment plays no part. The settings it returns answer
// level_for() per target, and make_target_logger() uses them to decide which records reach a sink.
TEST(NativeLog, FilterAndColouringFromTheEnvironmentTexts) {
  auto defaults = lib::parse_log_settings(nullptr, nullptr);
  EXPECT_EQ(defaults.level, spdlog::level::info);
  EXPECT_EQ(defaults.color, spdlog::color_mode::automatic);

  // The space after the comma is tolerated, and "bogus" leaves the default at warn.
  auto s = lib::parse_log_settings("warn, zorvane_client_lib::ws_proxy=debug,bogus,x=loud", "never");
  EXPECT_EQ(s.level, spdlog::level::warn);
  EXPECT_EQ(s.level_for("zorvane_client_lib::ws_proxy"), spdlog::level::debug);
  EXPECT_EQ(s.level_for("zorvane_client_lib::permissions"), spdlog::level::warn);
  EXPECT_EQ(s.level_for("x"), spdlog::level::warn);  // unknown level: item skipped
  EXPECT_EQ(s.color, spdlog::color_mode::never);
  EXPECT_EQ(lib::parse_log_settings("", "always").color, spdlog::color_mode::always);

  // A module path covers the modules below it; the most specific item wins.
  auto nested = lib::parse_log_settings("zorvane_client_lib::ws_proxy=error,zorvane_client_lib=debug", nullptr);
  // The narrower item comes first in the text, so a rule of "last match wins" would fail here.
  // "zorvane_client_libx" shares the letters but has no "::" after them, so it falls back to info.
  EXPECT_EQ(nested.level_for("zorvane_client_lib"), spdlog::level::debug);
  EXPECT_EQ(nested.level_for("zorvane_client_lib::permissions"), spdlog::level::debug);
  EXPECT_EQ(nested.level_for("zorvane_client_lib::ws_proxy"), spdlog::level::err);
  EXPECT_EQ(nested.level_for("zorvane_client_libx"), spdlog::level::info);
}

TEST(NativeLog, LinesCarryUtcMillisecondsLevelAndTargetAndDebugIsOffByDefault) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_formatter(lib::make_log_formatter());
  auto logger =
      lib::make_target_logger("zorvane_client_lib::permissions", {sink}, lib::parse_log_settings(nullptr, nullptr));
  logger->debug("hidden");
  logger->info("permissions: shown");
  logger->warn("careful");
  std::string text = out.str();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  // regex_match must cover the whole text, so an extra line fails too. INFO and WARN are padded to
  // five characters.
  std::regex line(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z INFO  zorvane_client_lib::permissions: permissions: shown\n)"
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z WARN  zorvane_client_lib::permissions: careful\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}
