#pragma once
// Which network addresses the HTTP service and the updater may reach for hosts
// other than the service host: public ones only, so that a link in a message
// cannot make the client fetch from the user's own machine or network.
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zorvane::net {

// False for loopback, private, link-local, carrier-grade NAT, benchmark,
// documentation, multicast, reserved and unspecified addresses, IPv4 and IPv6,
// IPv4 addresses inside IPv6 (mapped, compatible, NAT64, 6to4) judged as IPv4.
bool is_public_address(const sockaddr& address);

using AddressFilter = std::function<bool(const sockaddr&)>;

// The IPv4 and IPv6 addresses a host name resolves to; the system's resolver
// (getaddrinfo) unless a test gives another.
using Resolver = std::function<Result<std::vector<sockaddr_storage>>(const std::string& name, const std::string& port)>;
Result<std::vector<sockaddr_storage>> system_resolve(const std::string& name, const std::string& port);

// The host's addresses when every one passes the filter; an error naming the host
// otherwise (or when it does not resolve). An address literal ("127.0.0.1",
// "[::1]") is taken as it is written, without a lookup.
Result<std::vector<sockaddr_storage>> resolve_allowed(const std::string& host, const std::string& port,
                                                      const AddressFilter& allowed, const Resolver& resolve);

// The address of an address literal, none for a name.
std::optional<sockaddr_storage> address_literal(const std::string& host);
// "127.0.0.1", "[::1]".
std::string address_text(const sockaddr& address);
// The same IPv4 or IPv6 address (ports aside).
bool same_address(const sockaddr& a, const sockaddr& b);

}  // namespace zorvane::net
