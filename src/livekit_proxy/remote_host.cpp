/*
 * Splits the "host:port" text of a relayed connection for two uses: the name the TLS handshake
 * needs and the pair to look up. Both public functions cut the host out with host_part, so they
 * agree on it. server_name_for tries the host as an IP address first and checks it as a DNS name
 * only when that fails. resolve_target_for checks the port alone and passes the host on unjudged.
 */
#include "livekit_proxy/remote_host.hpp"

#include <charconv>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

namespace zorvane::livekit_proxy {
namespace {

// "[::1]:443" gives "::1". The result is a view into the argument, so it must not outlive that
// text.
std::string_view host_part(std::string_view remote_host) {
  auto colon = remote_host.rfind(':');
  std::string_view host = colon == std::string_view::npos ? remote_host : remote_host.substr(0, colon);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return host;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Empty when `name` is a valid DNS name, else what is wrong with it.
std::string dns_name_defect(std::string_view name) {
  if (name.empty()) return "empty name";
  // "example.com." is checked as "example.com"; a lone "." becomes empty here and fails below as
  // an empty label.
  if (name.back() == '.') name.remove_suffix(1);  // one trailing dot: the root
  if (name.size() > 253) return "name longer than 253 bytes";
  std::size_t start = 0;
  for (;;) {
    auto dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty()) return "empty label";
    if (label.size() > 63) return "label longer than 63 bytes";
    if (label.front() == '-' || label.back() == '-') return "label begins or ends with '-'";
    for (char c : label) {
      if (is_label_char(c)) continue;
      auto byte = static_cast<unsigned char>(c);
      // Printable characters are quoted as they are; a space, a control byte or one from 0x7f up
      // is shown in hex, so the message stays readable.
      if (byte > 0x20 && byte < 0x7f) return fmt::format("invalid character '{}'", c);
      return fmt::format("invalid byte 0x{:02x}", byte);
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

Result<ServerName> server_name_for(std::string_view remote_host) {
  std::string host(host_part(remote_host));
  // With an error code make_address does not throw; a failure here only means that the host has to
  // pass as a DNS name.
  boost::system::error_code not_an_address;
  boost::asio::ip::make_address(host, not_an_address);
  if (!not_an_address) return ServerName{host, true};
  std::string defect = dns_name_defect(host);
  if (!defect.empty()) return fail(fmt::format("invalid server name '{}': {}", host, defect));
  return ServerName{host, false};
}

Result<ResolveTarget> resolve_target_for(std::string_view remote_host) {
  auto colon = remote_host.rfind(':');
  if (colon == std::string_view::npos) return fail(fmt::format("remote host '{}' names no port", remote_host));
  std::string_view port = remote_host.substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Comparing `end` with the end of the text refuses "443x", which from_chars would read as 443. A
  // number too large for `value` is caught through `ec`.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
    return fail(fmt::format("remote host '{}' has an invalid port", remote_host));
  return ResolveTarget{std::string(host_part(remote_host)), std::string(port)};
}

}  // namespace zorvane::livekit_proxy
