#pragma once
// Semantic versions (major.minor.patch, optional -pre-release and +build) and their order.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::update_commands {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

std::optional<Version> parse_version(std::string_view text);

// Major, minor and patch; then a pre-release sorts before its release, and
// pre-release identifiers compare one by one (numbers by value and before
// words); build metadata breaks the last ties the same way.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace zorvane::update_commands
