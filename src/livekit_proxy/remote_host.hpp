#pragma once
// What a relayed connection makes of its remote host "host:port": the name the
// TLS handshake presents, and the host and port it resolves.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zorvane::livekit_proxy {

struct ServerName {
  std::string name;
  bool is_ip = false;  // an IP address is never sent as the server name indication
};

// The text before the last ":" with every leading "[" and trailing "]" removed;
// an IP address when it parses as one, else a DNS name, which must be valid.
Result<ServerName> server_name_for(std::string_view remote_host);

struct ResolveTarget {
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
};

// Splits "host:port" at its last ":"; the port must be given, as a decimal number.
Result<ResolveTarget> resolve_target_for(std::string_view remote_host);

}  // namespace zorvane::livekit_proxy
