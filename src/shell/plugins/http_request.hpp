#pragma once
// The arguments of "plugin:http|fetch", read and checked (see http_plugin.hpp).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "shell/json.hpp"

namespace zorvane::shell {

struct HttpRequest {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<std::size_t> max_body;
  std::optional<std::chrono::milliseconds> timeout;  // the page's own limit
};

Result<HttpRequest> read_http_request(const Json& args);

}  // namespace zorvane::shell
