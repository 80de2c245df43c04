#pragma once
// Which network addresses the HTTP service may reach for hosts other than the
// service host: public ones only, so that a link in a message cannot make the
// client fetch from the user's own machine or network.
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zorvane::shell {

// False for loopback, private, link-local, carrier-grade NAT, benchmark,
// documentation, multicast, reserved and unspecified addresses, IPv4 and IPv6,
// IPv4 addresses inside IPv6 (mapped, compatible, NAT64, 6to4) judged as IPv4.
bool is_public_address(const sockaddr& address);

using AddressFilter = std::function<bool(const sockaddr&)>;

// The host's addresses in text form when every one passes the filter; an error
// naming the host otherwise (or when it does not resolve).
Result<std::vector<std::string>> resolve_allowed(const std::string& host, const std::string& port,
                                                 const AddressFilter& allowed);

}  // namespace zorvane::shell
