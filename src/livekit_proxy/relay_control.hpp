#pragma once
// Starting and stopping the voice relay: at most one runs, for one remote host.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "livekit_proxy/listener.hpp"
#include "livekit_proxy/livekit_proxy_state.hpp"
#include "livekit_proxy/relay_connection.hpp"
#include "shell/app_handle.hpp"
#include "shell/json.hpp"
#include "shell/task_scope.hpp"

namespace zorvane::livekit_proxy {

// 128 bits from the system's random source, as 32 hex digits.
std::string random_secret();

// What a start uses of the world; tests replace the parts they need to.
struct RelayDeps {
  boost::asio::any_io_executor executor;
  shell::TaskScope* tasks = nullptr;  // the accept loop and every connection run in it
  // The pinned fingerprint under a certificate-store key: the text, nothing, or an error.
  std::function<Result<std::optional<std::string>>(const std::string& key)> lookup_fingerprint;
  std::function<Result<std::unique_ptr<Listener>>(boost::asio::any_io_executor)> open_listener;
  // A new relay's secret: URL-safe text that no other program can guess.
  std::function<std::string()> new_secret = random_secret;
  ConnectionLimits limits;
};

// The certificate store and a loopback listener of the client.
RelayDeps client_relay_deps(shell::AppHandle& app);

// The relay for `remote_host`, {"port": its port on 127.0.0.1, "pathPrefix": "/<secret>"}:
// the running one's while it is pinned to the certificate the store holds for that
// host now, else a new relay's (an accepted certificate reaches voice at the next start).
boost::asio::awaitable<Result<Json>> start_livekit_proxy(LiveKitProxyState& state, RelayDeps deps,
                                                         std::string remote_host);
// Closes the port and ends the connections relayed through it; answers null.
boost::asio::awaitable<Result<Json>> stop_livekit_proxy(LiveKitProxyState& state);

}  // namespace zorvane::livekit_proxy
