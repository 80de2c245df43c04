// The relay's one Beast translation unit (Beast takes long to compile: keep it here).
#include "ws_proxy/relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "tls/verifier.hpp"
#include "trust/cert_store.hpp"
#include "trust/host_key.hpp"
#include "ws_proxy/log.hpp"
#include "ws_proxy/wss_url.hpp"

namespace zorvane::ws_proxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
// The connection's objects name the I/O thread's executor type itself: their
// operations' handlers and work counts are then not type-erased and copied.
using IoExecutor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, IoExecutor>;
using WsStream = websocket::stream<beast::ssl_stream<Socket>>;
using Resolver = asio::ip::basic_resolver<tcp, IoExecutor>;
using Timer =
    asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, IoExecutor>;
// The reader and writer loops, coroutines of that executor type too.
template <class T>
using IoTask = asio::awaitable<T, IoExecutor>;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kIoTuple = asio::as_tuple(asio::use_awaitable_t<IoExecutor>{});
constexpr std::size_t kWriteBufferBytes = 64 * 1024;

std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  return fmt::format("{}", static_cast<double>(limit.count()) / 1000.0);
}

std::string describe_close(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none) return "no close code";
  return fmt::format("code {}, reason \"{}\"", static_cast<unsigned>(reason.code), reason.reason.c_str());
}

bool is_end_of_stream(const beast::error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated || ec == websocket::error::closed;
}

Result<std::unique_ptr<ssl::context>> make_tls_context(const tls::FingerprintDecision* decide) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  if (auto refused = tls::restrict_client_tls(context->native_handle())) return fail(*refused);
  tls::install_fingerprint_verifier(context->native_handle(), decide);
  return context;
}

// Where a connection stands; it only moves down this list.
enum class Phase {
  connecting,  // resolve, TCP, TLS and WebSocket handshakes under the connect limit
  timed_out,   // the connect limit passed first; the socket is closed
  open,        // handshakes done; reader and writer run once the certificate is trusted
  draining,    // every queued text is out; the closing handshake runs, what arrives is dropped
  closing,     // we closed the socket ourselves: failing reads are no news
  ended,       // the supervisor has reported the end: nothing of this connection follows
};

// One relayed connection, shared by its connect, reader, writer and supervisor.
// Everything touching the stream runs on `executor`, the runtime's one I/O thread:
// that serialises them as a strand would, without a strand's hand-over per
// handler (and a strand inside a type-erased executor is copied to the heap).
struct Connection {
  Connection(shell::AppHandle& app, IoExecutor executor, std::shared_ptr<const tls::FingerprintDecision> decide,
             std::unique_ptr<ssl::context> tls, RelayLimits limits)
      : app(app),
        executor(executor),
        decide(std::move(decide)),
        tls(std::move(tls)),
        ws(executor, *this->tls),
        resolver(executor),
        connect_timer(executor),
        drain_timer(executor),
        drain_limit(limits.drain),
        message_max(limits.message_max) {}

  shell::AppHandle& app;
  IoExecutor executor;
  std::shared_ptr<const tls::FingerprintDecision> decide;  // used by `tls` in every handshake
  std::unique_ptr<ssl::context> tls;                       // one per connect: no session is resumed
  WsStream ws;
  Resolver resolver;
  Timer connect_timer;
  Timer drain_timer;
  std::chrono::milliseconds drain_limit;
  std::size_t message_max;
  std::shared_ptr<OutgoingQueue> queue;
  Phase phase = Phase::connecting;
};

// Closes the socket and moves the phase on to `next`, unless it is already further.
void close_socket(Connection& c, Phase next = Phase::closing) {
  if (c.phase < next) c.phase = next;
  beast::error_code ignored;
  Socket& socket = beast::get_lowest_layer(c.ws);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Resolves, connects and completes the TLS handshake; the WebSocket upgrade waits
// for the trust decision on the certificate it captured.
asio::awaitable<beast::error_code> open_tls(Connection& c, const WsTarget& t) {
  auto aborted = beast::error_code(asio::error::operation_aborted);
  // The resolver takes no cancellation of its own: a cancelled connect (the
  // runtime's shutdown) cancels it by hand.
  asio::cancellation_slot slot = (co_await asio::this_coro::cancellation_state).slot();
  if (slot.is_connected()) slot.assign([&c](asio::cancellation_type) { c.resolver.cancel(); });
  auto [resolve_ec, endpoints] = co_await c.resolver.async_resolve(t.host, t.port, kTuple);
  if (slot.is_connected()) slot.clear();
  if (resolve_ec) co_return resolve_ec;
  if (c.phase != Phase::connecting) co_return aborted;
  auto [connect_ec, endpoint] = co_await asio::async_connect(beast::get_lowest_layer(c.ws), endpoints, kTuple);
  if (connect_ec) co_return connect_ec;
  if (c.phase != Phase::connecting) co_return aborted;
  // Frames are small and interactive: none waits for the peer's acknowledgement.
  beast::error_code no_delay_ignored;
  beast::get_lowest_layer(c.ws).set_option(tcp::no_delay(true), no_delay_ignored);

  beast::error_code not_an_address;
  asio::ip::make_address(t.host, not_an_address);
  if (not_an_address && !SSL_set_tlsext_host_name(c.ws.next_layer().native_handle(), t.host.c_str())) {
    co_return beast::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
  }
  auto [tls_ec] = co_await c.ws.next_layer().async_handshake(ssl::stream_base::client, kTuple);
  if (tls_ec) co_return tls_ec;
  if (c.phase != Phase::connecting) co_return aborted;
  co_return beast::error_code{};
}

asio::awaitable<beast::error_code> upgrade(Connection& c, const WsTarget& t) {
  if (c.phase != Phase::connecting) co_return beast::error_code(asio::error::operation_aborted);
  auto [ws_ec] = co_await c.ws.async_handshake(t.host_header, t.target, kTuple);
  co_return ws_ec;
}

std::string size_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Reader: server text frames become "ws-message" events.
IoTask<void> read_task(std::shared_ptr<Connection> c) {
  // The buffer's bound is the message limit: a larger message fails the read with
  // its own error, where the WebSocket layer's limit would start a closing
  // handshake whose TLS failure then stands in for the cause.
  beast::flat_buffer buffer(c->message_max);
  c->ws.read_message_max(0);  // none of its own: the buffer's is the one
  for (;;) {
    auto [ec, bytes] = co_await c->ws.async_read(buffer, kIoTuple);
    if (c->phase == Phase::ended) co_return;  // "closed" was sent: nothing of this connection may follow it
    if (ec == websocket::error::closed) {
      relay_log()->debug("[ws_proxy] server sent Close frame: {}", describe_close(c->ws.reason()));
      co_return;
    }
    if (ec) {
      // The runtime's shutdown cancels the read: no news either.
      if (c->phase >= Phase::draining || is_end_of_stream(ec) || ec == asio::error::operation_aborted) co_return;
      std::string why = ec == websocket::error::buffer_overflow
                            ? "a message from the server exceeds the " + size_text(c->message_max) + " limit"
                            : ec.message();
      relay_log()->warn("[ws_proxy] read error: {}", why);
      c->app.emit("ws-error", Json(why));
      co_return;
    }
    // Binary frames are dropped; pings and pongs never surface (Beast answers pings).
    // Once the page let the connection go, what still arrives is no one's.
    if (c->ws.got_text() && c->phase == Phase::open)
      c->app.emit_text("ws-message", beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
  }
}

// Writer: one queued text, one text frame, in queue order.
IoTask<void> write_task(std::shared_ptr<Connection> c) {
  c->ws.text(true);
  // One frame per text, masked through a buffer that holds a large text in few
  // TLS records (the default fragments it into 4 KiB frames, a record each).
  c->ws.auto_fragment(false);
  c->ws.write_buffer_bytes(kWriteBufferBytes);
  for (;;) {
    auto text = co_await c->queue->next<IoExecutor>();
    if (!text) break;
    auto [ec, bytes] = co_await c->ws.async_write(asio::buffer(*text), kIoTuple);
    if (ec) {
      c->queue->close_receiving();
      co_return;
    }
  }
  c->queue->close_receiving();
  if (c->phase != Phase::open) co_return;  // stopped: the reader ended, or the drain limit passed
  // The sending end was dropped and every text is written. Closing the socket now
  // with received data unread would reset the connection, and the peer's kernel
  // would drop what it had not delivered yet. So: a close frame, then reading and
  // dropping until the peer closes, the sending side shut down, and only then the
  // socket closed; the drain limit bounds it all.
  c->phase = Phase::draining;
  co_await c->ws.async_close(websocket::close_code::normal, kIoTuple);  // its failure ends it too
}

enum class Task { reader, writer };

// Supervisor: the first task to end stops the other and reports "closed" once.
void task_ended(Connection& c, Task which) {
  if (c.phase == Phase::ended) return;
  auto log = relay_log();
  log->debug(which == Task::reader ? "[ws_proxy] read task ended, aborting write task"
                                   : "[ws_proxy] write task ended, aborting read task");
  c.queue->close_receiving();
  close_socket(c, Phase::ended);
  c.drain_timer.cancel();
  log->info("[ws_proxy] connection closed");
  // A connection that a newer ws_connect replaced must not look like the end of its successor.
  c.queue->report_end([&c] { c.app.emit("ws-state", Json("closed")); });
}

// After the sending end is gone the writer drains the queue, but not forever.
void arm_drain_limit(const std::shared_ptr<Connection>& c) {
  if (c->phase != Phase::open) return;
  c->drain_timer.expires_after(c->drain_limit);
  c->drain_timer.async_wait([c](beast::error_code ec) {
    if (!ec && (c->phase == Phase::open || c->phase == Phase::draining)) close_socket(*c);
  });
}

// A reader or writer with the supervisor after it, however it ended (a cancelled
// task ends by an exception).
asio::awaitable<void> supervised(std::shared_ptr<Connection> c, Task which) {
  try {
    // The scope's cancellation reaches the loop through the spawn.
    IoTask<void> loop = which == Task::reader ? read_task(c) : write_task(c);
    co_await asio::co_spawn(c->executor, std::move(loop), asio::use_awaitable);
  } catch (const std::exception&) {
  }
  task_ended(*c, which);
}

// In the runtime's task scope: its shutdown cancels both and waits for them.
void start_tasks(const std::shared_ptr<Connection>& c) {
  auto& tasks = c->app.runtime().tasks();
  bool started = tasks.spawn(c->executor, supervised(c, Task::reader));
  started = tasks.spawn(c->executor, supervised(c, Task::writer)) && started;
  if (!started) {
    c->queue->close_receiving();
    close_socket(*c, Phase::ended);  // shutting down: nobody hears of this connection again
  }
}

void drop_sender(WsState& state) {
  if (auto released = std::exchange(state.released, {}).lock()) released->mark_superseded();
  if (!state.sender) return;
  state.sender->mark_superseded();
  state.sender.reset();
}

// Everything after the URL check, on the connection's executor.
asio::awaitable<std::optional<Result<Json>>> connect_on_io_thread(shell::AppHandle& app, WsState& state,
                                                                  std::string url, RelayLimits limits,
                                                                  IoExecutor executor) {
  auto log = relay_log();
  app.emit("ws-state", Json("connecting"));

  auto target = parse_wss_url(url);
  if (!target) {
    log->error("[ws_proxy] connect failed to {}: {}", loggable_url(url), target.error());
    co_return fail("ws connect failed: " + target.error());
  }
  auto slot = std::make_shared<tls::CaptureSlot>();
  auto decide = std::make_shared<const tls::FingerprintDecision>(tls::capturing_decision(slot));
  auto tls = make_tls_context(decide.get());
  if (!tls) {
    log->error("[ws_proxy] connect failed to {}: {}", loggable_url(url), tls.error());
    co_return fail("ws connect failed: " + tls.error());
  }
  auto conn = std::make_shared<Connection>(app, executor, decide, std::move(tls.value()), limits);

  conn->connect_timer.expires_after(limits.connect);
  conn->connect_timer.async_wait([conn](beast::error_code ec) {
    if (ec || conn->phase != Phase::connecting) return;
    conn->resolver.cancel();
    close_socket(*conn, Phase::timed_out);
  });
  // Both steps run under the connect limit; between them, nothing of the client's
  // has reached the server but its TLS handshake.
  auto failed = [&](beast::error_code ec) -> std::optional<Result<Json>> {
    if (conn->phase == Phase::timed_out) {
      log->error("[ws_proxy] connect timed out after {}s to {}", seconds_text(limits.connect), loggable_url(url));
      return fail("ws connect timed out after " + seconds_text(limits.connect) + "s");
    }
    if (!ec) return std::nullopt;
    conn->connect_timer.cancel();
    close_socket(*conn);
    log->error("[ws_proxy] connect failed to {}: {}", loggable_url(url), ec.message());
    return fail("ws connect failed: " + ec.message());
  };
  if (auto failure = failed(co_await open_tls(*conn, *target))) co_return failure;

  // The pin is looked up under the host and port dialled, however the URL spelled them.
  std::string host = trust::host_key(target->host_header.starts_with('[') ? "[" + target->host + "]" : target->host,
                                     std::to_string(std::stoi(target->port)));
  std::string fingerprint;
  {
    std::lock_guard lock(slot->mutex);
    fingerprint = slot->captured.value_or("");
  }
  if (fingerprint.empty()) {
    conn->connect_timer.cancel();
    close_socket(*conn);
    co_return fail("TLS handshake completed but no certificate fingerprint was captured");
  }

  trust::TofuResult check = trust::tofu_check(app, host, fingerprint);
  if (check.status == trust::TofuStatus::store_failed) {
    // Not a changed certificate: nothing is known about this one, so nothing is trusted.
    conn->connect_timer.cancel();
    close_socket(*conn);
    log->error("[ws_proxy] certificate store unusable, refusing {}: {}", host, check.error);
    co_return fail(check.error);
  }
  if (!check.trusted()) {
    conn->connect_timer.cancel();
    close_socket(*conn);
    log->warn("[ws_proxy] TOFU check FAILED for {} \u2014 certificate fingerprint mismatch", host);
    log->debug("[ws_proxy] TOFU detail: {}", check.error);
    Json payload = Json::object();
    payload["host"] = host;
    payload["fingerprint"] = fingerprint;
    payload["status"] = check.status_text();
    payload["message"] = check.error;
    app.emit("cert-tofu", payload);
    co_return fail(check.error);
  }
  log->info("[ws_proxy] TOFU check passed for {}: {}", host, check.status_text());
  Json payload = Json::object();
  payload["host"] = host;
  payload["fingerprint"] = fingerprint;
  payload["status"] = check.status_text();
  app.emit("cert-tofu", payload);

  beast::error_code upgraded = co_await upgrade(*conn, *target);
  conn->connect_timer.cancel();
  if (auto failure = failed(upgraded)) co_return failure;
  conn->phase = Phase::open;
  log->debug("[ws_proxy] WebSocket handshake complete");
  log->info("[ws_proxy] connected to {}", host);

  conn->queue = std::make_shared<OutgoingQueue>();
  conn->queue->on_sending_closed([weak = std::weak_ptr<Connection>(conn)] {
    if (auto c = weak.lock()) asio::post(c->executor, [c] { arm_drain_limit(c); });
  });
  {
    auto guard = co_await state.mutex.lock();
    drop_sender(state);  // a concurrent connect stored its own meanwhile
    state.sender.emplace(conn->queue);
    // Still under the mutex: a connect that replaces this one sends its
    // "connecting" only after this "open".
    app.emit("ws-state", Json("open"));
  }
  start_tasks(conn);
  co_return Json(nullptr);
}

// A connect cancelled by the runtime's stop throws where it was suspended; the
// exception ends here, on the I/O thread, instead of crossing to the caller's.
asio::awaitable<std::optional<Result<Json>>> connect_caught(shell::AppHandle& app, WsState& state, std::string url,
                                                            RelayLimits limits, IoExecutor executor) {
  try {
    co_return co_await connect_on_io_thread(app, state, std::move(url), limits, executor);
  } catch (const std::exception& e) {
    co_return fail(std::string("ws connect failed: ") + e.what());
  }
}

}  // namespace

asio::awaitable<Result<Json>> ws_connect(shell::AppHandle& app, WsState& state, std::string url, RelayLimits limits) {
  auto log = relay_log();
  log->info("[ws_proxy] connecting to {}", loggable_url(url));
  {
    auto guard = co_await state.mutex.lock();
    if (state.sender) log->debug("[ws_proxy] dropping existing connection");
    drop_sender(state);
  }
  if (!url.starts_with("wss://")) {
    log->warn("[ws_proxy] rejected non-wss URL: {}", loggable_url(url));
    co_return fail("Only wss:// connections are permitted");
  }
  // The connection's tasks share the runtime's I/O thread: a frame's write, its
  // echo's read and the writer's wake-up never hop between worker threads.
  IoExecutor executor = app.runtime().io_thread_executor();
  auto result = co_await asio::co_spawn(executor, connect_caught(app, state, std::move(url), limits, executor),
                                        asio::use_awaitable);
  co_return std::move(*result);
}

namespace {
// With the state's mutex held.
Result<Json> offer_locked(WsState& state, std::string message) {
  if (!state.sender) return fail("WebSocket not connected");
  switch (state.sender->offer(std::move(message))) {
    case OutgoingQueue::Offer::accepted:
      return Json(nullptr);
    case OutgoingQueue::Offer::full:
      return fail("ws send failed: no available capacity");
    case OutgoingQueue::Offer::closed:
      break;
  }
  return fail("ws send failed: channel closed");
}
}  // namespace

asio::awaitable<Result<Json>> ws_send(WsState& state, std::string message) {
  auto guard = co_await state.mutex.lock();
  co_return offer_locked(state, std::move(message));
}

std::optional<Result<Json>> ws_send_now(WsState& state, std::string& message) {
  auto guard = state.mutex.try_lock();
  if (!guard) return std::nullopt;
  return offer_locked(state, std::move(message));
}

asio::awaitable<Result<Json>> ws_disconnect(WsState& state) {
  std::optional<QueueSender> taken;
  {
    auto guard = co_await state.mutex.lock();
    if (state.sender) state.released = state.sender->queue();
    taken = std::move(state.sender);
    state.sender.reset();
  }
  taken.reset();  // closes the queue: the writer sends what is queued, then ends
  co_return Json(nullptr);
}

}  // namespace zorvane::ws_proxy
