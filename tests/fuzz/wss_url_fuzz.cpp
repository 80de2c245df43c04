// libFuzzer target: the relay's reading of the URL the page connects to, and the
// form of it that reaches the log. The input is the URL after "wss://". What the
// reader accepts must name a host, a port in 1..65535 and a path; the host and port
// must be the authority as written; the URL made again from what was read must
// read the same; and nothing after the first "?" reaches the log.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ws_proxy/wss_url.hpp"

namespace {

namespace ws = zorvane::ws_proxy;

void expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken expectation: %s\n", what);
  std::abort();
}

bool is_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

void check_target(std::string_view url, const ws::WsTarget& t) {
  std::string_view rest = url.substr(6);
  expect(rest.starts_with(t.host_header), "the Host header is the authority as written");
  expect(t.host_header.find_first_of("/?#@") == std::string::npos,
         "the authority ends before a path, query or fragment");
  expect(!t.host.empty(), "a host is named");
  expect(is_port(t.port), "the port is a number in 1..65535");
  expect(t.target.starts_with('/'), "the request target is a path");
  expect(t.target.find('#') == std::string::npos, "no fragment is sent");
  std::string written = t.host_header.starts_with('[') ? "[" + t.host + "]" : t.host;
  expect(t.host_header == written || t.host_header == written + ":" + t.port,
         "the host and port dialled are the ones written");

  auto again = ws::parse_wss_url("wss://" + t.host_header + t.target);
  expect(again.ok(), "the URL made of what was read reads again");
  expect(again->host == t.host && again->port == t.port && again->host_header == t.host_header &&
             again->target == t.target,
         "the URL made of what was read reads the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A buffer of exactly the URL's length, without a terminator: a read past it is caught.
  constexpr std::string_view kScheme = "wss://";
  std::vector<char> buffer(kScheme.size() + size);
  std::copy(kScheme.begin(), kScheme.end(), buffer.begin());
  std::copy(data, data + size, buffer.begin() + static_cast<std::ptrdiff_t>(kScheme.size()));
  std::string_view url(buffer.data(), buffer.size());
  if (auto target = ws::parse_wss_url(url)) check_target(url, *target);

  std::string logged = ws::loggable_url(url);
  auto query = url.find('?');
  std::size_t kept = query == std::string_view::npos ? url.size() : query + 1;
  expect(logged.starts_with(url.substr(0, kept)), "the log keeps the URL up to its query");
  expect(logged.size() == (query == std::string_view::npos ? url.size() : kept + std::string_view("…").size()),
         "nothing of the query reaches the log");
  return 0;
}
