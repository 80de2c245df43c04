#pragma once
// The voice relay's shared state, behind an asynchronous mutex.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/async_mutex.hpp"

namespace zorvane::livekit_proxy {

class StopSignal;  // defined by the relay

struct LiveKitProxyState {
  shell::AsyncMutex mutex;
  std::shared_ptr<StopSignal> stop_signal;  // absent: no relay running
  std::string remote_host;
  std::optional<std::uint16_t> port;
};

}  // namespace zorvane::livekit_proxy
