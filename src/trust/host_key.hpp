#pragma once
// The key a host's certificate is trusted under. Every trust decision and every
// lookup in the certificate store forms its key here, so that no spelling of the
// service host ("LocalHost", "localhost.", ":443" written out) finds another entry.
#include <string>
#include <string_view>

namespace zorvane::trust {

// The host in lower case without its one trailing dot, then ":" and the port unless
// the port is empty or 443: ("LocalHost.", "8443") → "localhost:8443".
inline std::string host_key(std::string_view host, std::string_view port) {
  std::string key(host);
  for (auto& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (key.size() > 1 && key.back() == '.') key.pop_back();
  if (!port.empty() && port != "443") {
    key += ':';
    key += port;
  }
  return key;
}

// The same from an authority as a URL writes it: "Host:8443", "[::1]:443", "host".
inline std::string host_key_of_authority(std::string_view authority) {
  auto colon = authority.rfind(':');
  bool has_port = colon != std::string_view::npos && (authority.front() != '[' || authority.find(']') < colon);
  if (!has_port) return host_key(authority, "");
  return host_key(authority.substr(0, colon), authority.substr(colon + 1));
}

}  // namespace zorvane::trust
