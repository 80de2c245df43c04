#pragma once
// The update endpoint's release answer, read before anything of it is trusted: the
// service's JSON, checked for what a release must hold.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zorvane::update_commands {

// What the endpoint offers.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// The release answer's JSON, read as the endpoint must write it.
Result<Release> read_release(const std::string& body);

// RFC 3339 date-time: 2024-05-01T12:30:00Z, with optional fractions and an offset.
bool is_rfc3339(std::string_view s);

}  // namespace zorvane::update_commands
