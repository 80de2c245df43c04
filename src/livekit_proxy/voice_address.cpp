/*
 * Checks the form of a voice address, then has net::resolve_allowed judge where it leads; a
 * refusal there is logged as well as returned.
 */
#include "livekit_proxy/voice_address.hpp"

#include "livekit_proxy/log.hpp"

namespace zorvane::livekit_proxy {

Result<void> check_voice_address(const std::string& host, const std::string& port, const net::Resolver& resolve) {
  if (host.empty()) return fail("voice address without a host");
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return fail("voice address with a bad port: " + port);
  // An IPv6 address is a literal in its brackets.
  const bool bare_v6 = host.find(':') != std::string::npos && host.front() != '[';
  // address_literal knows IPv6 only in brackets, so "::1" goes in as "[::1]" and is judged without
  // a lookup.
  auto allowed = net::resolve_allowed(bare_v6 ? "[" + host + "]" : host, port, net::is_public_address, resolve);
  if (!allowed) {
    proxy_log()->warn("[livekit_proxy] voice address not dialled: {}", allowed.error());
    return fail(allowed.error());
  }
  return Result<void>();
}

}  // namespace zorvane::livekit_proxy
