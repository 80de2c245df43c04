#pragma once
// Whether the page may dial a voice address itself: only when every address its
// host resolves to is public. One on this machine or the user's network is
// reached through the relay or not at all, as the HTTP service's rule has it.
#include <string>

#include "core/result.hpp"
#include "net/address_policy.hpp"

namespace zorvane::livekit_proxy {

// Nothing when the host ("media.example", "203.0.113.7", "::1") resolves to public
// addresses only; the reason otherwise.
Result<void> check_voice_address(const std::string& host, const std::string& port, const net::Resolver& resolve);

}  // namespace zorvane::livekit_proxy
