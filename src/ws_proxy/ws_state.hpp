#pragma once
// The WebSocket relay's shared state: the sending end of the current connection's
// outgoing queue, behind an asynchronous mutex.
#include <memory>

#include "shell/async_mutex.hpp"

namespace zorvane::ws_proxy {

class OutgoingQueue;  // defined by the relay

struct WsState {
  shell::AsyncMutex mutex;
  std::shared_ptr<OutgoingQueue> sender;  // absent: no connection
};

}  // namespace zorvane::ws_proxy
