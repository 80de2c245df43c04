#pragma once
// The WebSocket relay's shared state: the sending end of the current connection's
// outgoing queue, behind an asynchronous mutex.
#include <optional>

#include "shell/async_mutex.hpp"
#include "ws_proxy/outgoing_queue.hpp"

namespace zorvane::ws_proxy {

struct WsState {
  shell::AsyncMutex mutex;
  std::optional<QueueSender> sender;  // absent: no connection; dropping it closes the queue
  // The queue ws_disconnect let go: its late "closed" must not follow the next connect's events.
  std::weak_ptr<OutgoingQueue> released;
};

}  // namespace zorvane::ws_proxy
