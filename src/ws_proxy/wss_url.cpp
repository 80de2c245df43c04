#include "ws_proxy/wss_url.hpp"

#include <algorithm>
#include <string>

namespace zorvane::ws_proxy {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<WsTarget> parse_wss_url(std::string_view url) {
  std::string_view rest = url.substr(6);  // after "wss://"
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? "/" : rest.substr(authority_end);
  target = target.substr(0, target.find('#'));
  if (authority.find('@') != std::string_view::npos) return fail("URL user information is not supported");

  WsTarget out;
  out.host_header = std::string(authority);
  out.target = target.empty() || target[0] != '/' ? "/" + std::string(target) : std::string(target);
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address in URL");
    out.host = std::string(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return fail("invalid URL authority");
    if (!after.empty()) port = after.substr(1);
  } else {
    auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return fail("URL has no host");
  // A null pointer means that no port separator was found. "h:" leaves an empty view that still
  // points into the URL, so it is refused rather than given 443. The digit and length checks run
  // before stoi, which would throw on text such as "x" or on a huge number.
  if (port.data() == nullptr) {
    out.port = "443";
  } else if (!all_digits(port) || port.size() > 5 || std::stoi(std::string(port)) < 1 ||
             std::stoi(std::string(port)) > 65535) {
    return fail("invalid port in URL");
  } else {
    out.port = std::string(port);
  }
  return out;
}

std::string loggable_url(std::string_view url) {
  auto query = url.find('?');
  return query == std::string_view::npos ? std::string(url) : std::string(url.substr(0, query)) + "?…";
}

}  // namespace zorvane::ws_proxy
