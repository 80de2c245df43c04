#pragma once
// The relay's reading of the URL the page connects to, apart from the relay's I/O.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zorvane::ws_proxy {

struct WsTarget {
  std::string host;         // for resolving and the server name
  std::string port;         // 443 unless the URL names one
  std::string host_header;  // host[:port] as written
  std::string target;       // path and query
};

// `url` begins with "wss://" (the caller checked).
Result<WsTarget> parse_wss_url(std::string_view url);

// Logs never carry a query (it could hold a token).
std::string loggable_url(std::string_view url);

}  // namespace zorvane::ws_proxy
