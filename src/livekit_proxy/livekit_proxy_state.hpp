#pragma once
// The voice relay's state, shared by its two commands, behind an asynchronous mutex.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/async_mutex.hpp"

namespace zorvane::livekit_proxy {

class StopSignal;  // relay_server.hpp

struct LiveKitProxyState {
  shell::AsyncMutex mutex;
  std::shared_ptr<StopSignal> stop_signal;  // of the relay last started; absent after a stop
  std::string remote_host;                  // "host:port" as the page gave it
  std::optional<std::uint16_t> port;        // the relay's port on 127.0.0.1
  std::string path_prefix;                  // "/<secret>" every request to it begins with
  std::string fingerprint;                  // the certificate fingerprint it is pinned to
};

}  // namespace zorvane::livekit_proxy
