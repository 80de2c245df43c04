/*
 * Starts, reuses, replaces and stops the relay recorded in LiveKitProxyState. A start looks up the
 * host's pinned fingerprint, then either answers with the running relay's port and path or closes
 * that relay's port and opens a new one with a new secret. The state's mutex is held across every
 * await in both commands, so neither sees the other's half-done changes.
 */
#include "livekit_proxy/relay_control.hpp"

#include <stdexcept>

#include <openssl/rand.h>

#include "livekit_proxy/log.hpp"
#include "livekit_proxy/relay_server.hpp"
#include "trust/cert_store.hpp"

namespace zorvane::livekit_proxy {

namespace asio = boost::asio;

// The lookup captures `app` by reference and `tasks` points into its runtime, so the app must
// outlive these deps. The secret source and the limits keep their defaults.
RelayDeps client_relay_deps(shell::AppHandle& app) {
  RelayDeps deps;
  deps.executor = app.runtime().executor();
  deps.tasks = &app.runtime().tasks();
  deps.lookup_fingerprint = [&app](const std::string& key) { return trust::lookup_pinned_fingerprint(app, key); };
  deps.open_listener = open_loopback_listener;
  return deps;
}

// Throws when the random source fails, so no relay starts with a guessable path. Each byte gives
// two digits, high half first: 0xa7 becomes "a7".
std::string random_secret() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the voice relay");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

namespace {

// The port must be set: callers come here with a running relay or just after storing a new one.
Json relay_answer(const LiveKitProxyState& state) {
  Json out = Json::object();
  out["port"] = *state.port;
  out["pathPrefix"] = state.path_prefix;
  return out;
}

}  // namespace

// The mutex is held throughout, so starts and stops take effect one after another.
asio::awaitable<Result<Json>> start_livekit_proxy(LiveKitProxyState& state, RelayDeps deps, std::string remote_host) {
  auto guard = co_await state.mutex.lock();
  auto log = proxy_log();
  log->info("[livekit_proxy] start requested for {}", remote_host);

  // Read at every start: a certificate the user accepted since reaches the relay
  // for its host at its next start, whoever accepted it.
  auto found = deps.lookup_fingerprint(trust::host_key_for_remote_host(remote_host));
  // A relay whose accept loop has ended by itself, after too many errors, does not count as
  // running and is replaced.
  bool running = state.port && state.stop_signal && !state.stop_signal->loop_ended();
  // A failed lookup or a missing entry counts as a changed pin, so the old relay is stopped even
  // though the start then returns an error.
  const bool same_pin = found && *found && **found == state.fingerprint;
  if (running && state.remote_host == remote_host && same_pin) {
    log->debug("[livekit_proxy] reusing existing proxy on port {} for {}", *state.port, remote_host);
    co_return relay_answer(state);
  }
  if (running) {
    if (state.remote_host == remote_host) {
      log->info("[livekit_proxy] stopping old proxy for {} (its certificate changed)", remote_host);
    } else {
      log->info("[livekit_proxy] stopping old proxy for {} (switching to {})", state.remote_host, remote_host);
    }
    auto old = std::move(state.stop_signal);
    // Closes the port only; connections already relayed go on until they end by themselves.
    co_await old->fire(StopMode::listener);
    state.port.reset();
  }

  if (!found) co_return Error{found.error()};
  if (!*found) {
    co_return fail("no trusted certificate fingerprint for " + remote_host +
                   ". Connect via WebSocket first to establish TOFU trust.");
  }
  auto listener = deps.open_listener(deps.executor);
  if (!listener) co_return fail("livekit proxy bind failed: " + listener.error());
  auto port = (*listener)->local_port();
  if (!port) co_return fail("livekit proxy local_addr: " + port.error());

  std::string path_prefix = "/" + deps.new_secret();
  auto relay = RelayServer::start(deps.executor, *deps.tasks, std::move(*listener),
                                  RelayTarget{remote_host, **found, path_prefix, deps.limits});
  if (!relay) co_return fail("livekit proxy not started: the client is shutting down");
  log->info("[livekit_proxy] proxy started on 127.0.0.1:{} \u2192 {}", *port, remote_host);
  // Stored only now that the relay runs: a start that failed above leaves nothing behind that
  // counts as running.
  state.port = *port;
  state.remote_host = std::move(remote_host);
  state.path_prefix = std::move(path_prefix);
  state.fingerprint = std::move(**found);
  state.stop_signal = std::make_shared<StopSignal>(std::move(relay));
  co_return relay_answer(state);
}

asio::awaitable<Result<Json>> stop_livekit_proxy(LiveKitProxyState& state) {
  auto guard = co_await state.mutex.lock();
  // The move empties the stored signal. With no relay started the signal is null, nothing is
  // fired, and the answer is the same.
  if (auto signal = std::move(state.stop_signal)) co_await signal->fire(StopMode::all_connections);
  state.stop_signal.reset();
  state.port.reset();
  state.remote_host.clear();
  state.path_prefix.clear();
  state.fingerprint.clear();
  co_return Json(nullptr);
}

}  // namespace zorvane::livekit_proxy
