#pragma once
// The WebSocket relay to the service: at most one connection, opened by ws_connect,
// fed by ws_send, ended by ws_disconnect. Events: "ws-state", "cert-tofu",
// "ws-message", "ws-error".
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/json.hpp"
#include "ws_proxy/ws_state.hpp"

namespace zorvane::ws_proxy {

struct RelayLimits {
  // Resolve, TCP, TLS and WebSocket handshakes together.
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  // After the queue's sending end is dropped: time the writer gets to send what is
  // queued and to close with the peer before the connection is closed regardless.
  std::chrono::milliseconds drain{std::chrono::seconds(3)};
  // The largest message the server may send; a larger one ends the connection
  // with a "ws-error" that says so. A full first state of a large service fits.
  std::size_t message_max = 64 * 1024 * 1024;
};

boost::asio::awaitable<Result<Json>> ws_connect(shell::AppHandle& app, WsState& state, std::string url,
                                                RelayLimits limits = {});
boost::asio::awaitable<Result<Json>> ws_send(WsState& state, std::string message);
// ws_send's answer without waiting, taking `message` only then; none while the
// state's mutex is held (a connect or a disconnect is in its section).
std::optional<Result<Json>> ws_send_now(WsState& state, std::string& message);
boost::asio::awaitable<Result<Json>> ws_disconnect(WsState& state);

}  // namespace zorvane::ws_proxy
