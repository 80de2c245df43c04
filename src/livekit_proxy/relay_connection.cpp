/*
 * Takes one client connection through fixed phases: relay() reads the request head, checks its
 * path, connects, does the TLS handshake, sends the rewritten head and then runs copy_up and
 * copy_down side by side. Sockets, timer and flags are touched on the connection's strand;
 * head_read_ is atomic because other threads read it. A stop or a missed deadline does not break
 * into the coroutine: it sets a flag and closes the sockets, the waiting operation ends with an
 * error, and failure() turns flag and error into the text that is logged.
 */
#include "livekit_proxy/relay_connection.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "livekit_proxy/log.hpp"
#include "livekit_proxy/pinned_tls.hpp"
#include "livekit_proxy/remote_host.hpp"
#include "livekit_proxy/request_head.hpp"

namespace zorvane::livekit_proxy {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Bytes per direction; both copy loops keep such a buffer in their coroutine frame for as long as
// they run.
constexpr std::size_t kCopyBuffer = 8192;

// Whole seconds print without a fraction: 10000 ms gives "10", 1500 ms gives "1.5".
std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  return fmt::format("{}", static_cast<double>(limit.count()) / 1000.0);
}

// Takes what is waiting on the client socket, up to the head's end, without
// blocking. The bytes are peeked at first and only the head's own are taken, so
// whatever the client sent behind it stays there for the copy. `ec` says why
// more is needed (would_block: nothing waiting yet).
HeadReader::Step take_waiting_head(tcp::socket& client, HeadReader& reader, error_code& ec) {
  std::array<char, 4096> peeked;
  for (;;) {
    std::size_t n = client.receive(asio::buffer(peeked), tcp::socket::message_peek, ec);
    if (ec) return HeadReader::Step::more;
    // An empty read without an error becomes eof, so that read_head's loop ends instead of peeking
    // again without end.
    if (n == 0) {
      ec = asio::error::eof;
      return HeadReader::Step::more;
    }
    // `used` counts the bytes that belong to the head. If 500 are peeked and the head ends after
    // 300, the receive below takes 300 and copy_up later reads the other 200.
    auto fed = reader.feed(std::string_view(peeked.data(), n));
    if (fed.step == HeadReader::Step::too_large) return fed.step;
    client.receive(asio::buffer(peeked.data(), fed.used), 0, ec);  // bytes already waiting: never blocks
    if (ec || fed.step == HeadReader::Step::complete) return fed.step;
  }
}

}  // namespace

RelayedConnection::RelayedConnection(Strand strand, tcp::socket client, RelayTarget target)
    : strand_(strand),
      client_(std::move(client)),
      target_(std::move(target)),
      connecting_(strand),
      resolver_(strand),
      deadline_(strand) {}

std::shared_ptr<RelayedConnection> RelayedConnection::start(shell::TaskScope& tasks, Strand strand, tcp::socket client,
                                                            RelayTarget target) {
  auto self = std::make_shared<RelayedConnection>(strand, std::move(client), std::move(target));
  if (!tasks.spawn(strand, run(self))) return nullptr;
  return self;
}

// The task owns its connection through its parameter, which the coroutine frame keeps.
asio::awaitable<void> RelayedConnection::run(std::shared_ptr<RelayedConnection> self) { co_await self->relay(); }

// Posted, so the flag and the closing happen on the strand between two steps of the coroutine,
// possibly after this call has returned. The captured pointer keeps the connection alive until
// then.
void RelayedConnection::stop() {
  asio::post(strand_, [self = shared_from_this()] {
    self->stopped_ = true;
    self->close_all();
  });
}

// May run more than once for a connection, from a failure, a stop, a deadline or the normal end;
// closing what is already closed only yields an ignored error. Must run on the strand.
void RelayedConnection::close_all() {
  error_code ignored;
  deadline_.cancel();
  resolver_.cancel();
  client_.close(ignored);
  connecting_.close(ignored);
  if (remote_) remote_->close();
}

// Setting a new expiry cancels the wait of the phase before, so one deadline counts at a time. The
// handler holds a weak pointer: a pending timer does not keep a finished connection alive.
void RelayedConnection::arm_deadline(Phase phase, std::chrono::milliseconds limit) {
  phase_ = phase;
  deadline_.expires_after(limit);
  deadline_.async_wait([weak = weak_from_this(), phase](const error_code& ec) {
    // A wait that expired just as its phase ended must not cut the next one.
    auto self = weak.lock();
    if (ec || !self || self->phase_ != phase) return;
    self->timed_out_ = true;
    self->close_all();
  });
}

// The flags come before `ec`, because after close_all the error only tells that the operation was
// cut off, not why. Example: "TCP connect timed out after 10s".
std::string RelayedConnection::failure(const error_code& ec, const char* what, std::chrono::milliseconds limit) const {
  if (stopped_) return "relay stopped";
  if (timed_out_) return fmt::format("{} timed out after {}s", what, seconds_text(limit));
  return ec.message();
}

asio::awaitable<Result<std::string>> RelayedConnection::read_head() {
  const auto limit = target_.limits.head;
  arm_deadline(Phase::head, limit);
  HeadReader reader;
  error_code ec;
  // Without this the peek in take_waiting_head would block a pool thread until the client sends
  // something, and no deadline could run on this strand.
  client_.non_blocking(true, ec);
  while (!ec) {
    auto step = take_waiting_head(client_, reader, ec);
    if (step == HeadReader::Step::too_large) co_return fail("HTTP request headers too large");
    if (step == HeadReader::Step::complete && !ec) co_return reader.head();
    // The wait's own result replaces would_block: on success `ec` is clear and the loop peeks
    // again, while a socket closed by the deadline or a stop ends it.
    if (ec == asio::error::would_block) std::tie(ec) = co_await client_.async_wait(tcp::socket::wait_read, kTuple);
  }
  co_return fail(failure(ec, "reading the request head", limit));
}

asio::awaitable<Result<void>> RelayedConnection::connect_tcp() {
  const auto limit = target_.limits.connect;
  arm_deadline(Phase::connect, limit);
  auto where = resolve_target_for(target_.remote_host);
  if (!where) co_return fail(where.error());
  // The resolver takes no cancellation of its own: the runtime's shutdown cancels it by hand.
  asio::cancellation_slot slot = (co_await asio::this_coro::cancellation_state).slot();
  if (slot.is_connected()) slot.assign([this](asio::cancellation_type) { resolver_.cancel(); });
  auto [resolve_ec, endpoints] = co_await resolver_.async_resolve(where->host, where->port, kTuple);
  if (slot.is_connected()) slot.clear();
  // The flags are checked too, since a stop or deadline can run after the lookup succeeded but
  // before this coroutine resumes. Going on would make async_connect reopen the socket that
  // close_all had closed.
  if (resolve_ec || stopped_ || timed_out_) co_return fail(failure(resolve_ec, "TCP connect", limit));
  // Each resolved address in turn; the error is the last one's.
  auto [connect_ec, endpoint] = co_await asio::async_connect(connecting_, endpoints, kTuple);
  if (connect_ec || stopped_ || timed_out_) co_return fail(failure(connect_ec, "TCP connect", limit));
  // Media frames are small and latency-bound: no waiting to coalesce them.
  error_code ignored;
  connecting_.set_option(tcp::no_delay(true), ignored);
  client_.set_option(tcp::no_delay(true), ignored);
  co_return Result<void>();
}

asio::awaitable<void> RelayedConnection::relay() {
  auto log = proxy_log();
  auto failed = [&](const std::string& error) {
    log->warn("[livekit_proxy] connection to {} failed: {}", target_.remote_host, error);
    close_all();
  };

  auto head = co_await read_head();
  // Set after a failed read as well, so the server no longer counts this connection among those
  // waiting for a head.
  head_read_ = true;
  if (!head) co_return failed(head.error());
  // Checked before any TLS setup or outgoing connection, so a refused request causes no traffic to
  // the remote host.
  auto admitted = strip_path_prefix(*head, target_.path_prefix);
  if (!admitted) {
    log->warn("[livekit_proxy] connection refused: its request does not carry the relay's path");
    std::string_view refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The head deadline is still armed here, so a client that does not take the answer cannot hold
    // the connection open. The write's result does not matter, as the connection closes either
    // way.
    co_await asio::async_write(client_, asio::buffer(refusal), kTuple);
    co_return close_all();
  }
  // Only this first head is checked and rewritten; whatever the client sends after it passes
  // through copy_up unchanged.
  const std::string rewritten = rewrite_head(close_after_answer(std::move(*admitted)), target_.remote_host);

  auto tls = PinnedTlsContext::create(target_.expected_fingerprint);
  if (!tls) co_return failed(tls.error());
  auto server_name = server_name_for(target_.remote_host);
  if (!server_name) co_return failed(server_name.error());

  log->debug("[livekit_proxy] connecting TCP to {}", target_.remote_host);
  auto connected = co_await connect_tcp();
  if (!connected) co_return failed(connected.error());

  log->debug("[livekit_proxy] starting TLS handshake with {}", target_.remote_host);
  arm_deadline(Phase::handshake, target_.limits.handshake);
  // From here close_all reaches the remote socket through remote_, as connecting_ has been moved
  // from. `tls` stays in this frame past the handshake, whose verify callback refers to its
  // decision.
  remote_ = std::make_unique<TlsClientStream>(std::move(connecting_), (*tls)->native());
  auto sni = server_name->is_ip ? std::nullopt : std::optional<std::string>(server_name->name);
  error_code handshake_ec = co_await remote_->handshake(sni);
  if (handshake_ec || stopped_ || timed_out_) {
    std::string error = failure(handshake_ec, "TLS handshake", target_.limits.handshake);
    if (const auto& mismatch = (*tls)->mismatch()) error += ": " + *mismatch;
    co_return failed(error);
  }
  // The phase changes before the cancel: a deadline handler already queued can no longer be
  // cancelled, but it sees another phase and does nothing.
  phase_ = Phase::copy;
  deadline_.cancel();
  log->debug("[livekit_proxy] TLS handshake complete, forwarding traffic");

  // Must finish before copy_up starts, or later client bytes could reach the server ahead of the
  // head.
  error_code write_ec = co_await remote_->write_all(asio::buffer(rewritten));
  if (write_ec || stopped_) co_return failed(stopped_ ? "relay stopped" : write_ec.message());

  using namespace asio::experimental::awaitable_operators;
  // Waits for both directions, so after one side's end of stream the other can still finish. I/O
  // errors do not come out as exceptions here; they are left in copy_error_.
  co_await (copy_up() && copy_down());
  if (copy_error_) {
    log->debug("[livekit_proxy] bidirectional copy ended: {}", stopped_ ? "relay stopped" : copy_error_->message());
  } else {
    log->debug("[livekit_proxy] connection closed: {}B sent, {}B received", sent_, received_);
  }
  close_all();
}

// The first error is kept. Closing the sockets makes the other direction fail too, and its error
// would only hide the cause.
void RelayedConnection::copy_failed(const error_code& ec) {
  if (!copy_error_) copy_error_ = ec;
  close_all();
}

asio::awaitable<void> RelayedConnection::copy_up() {
  std::array<char, kCopyBuffer> buffer;
  for (;;) {
    auto [ec, n] = co_await client_.async_read_some(asio::buffer(buffer), kTuple);
    // The other direction has failed and closed both sockets; whatever this read brought is
    // dropped.
    if (copy_error_) co_return;
    if (ec == asio::error::eof) {
      // Only the sending side ends, so the rest of the server's answer still arrives through
      // copy_down.
      if (auto shut = co_await remote_->shutdown_send()) copy_failed(shut);
      co_return;
    }
    if (ec) co_return copy_failed(ec);
    // The next read waits for this write, so a slow server slows the client down instead of
    // filling memory.
    if (auto written = co_await remote_->write_all(asio::buffer(buffer.data(), n))) co_return copy_failed(written);
    // The rewritten head is not included, since relay() sent it before the copying began.
    sent_ += n;
  }
}

asio::awaitable<void> RelayedConnection::copy_down() {
  std::array<char, kCopyBuffer> buffer;
  for (;;) {
    auto [ec, n] = co_await remote_->read_some(asio::buffer(buffer));
    if (copy_error_) co_return;
    if (ec == asio::error::eof) {
      // The mirror of copy_up's half-close: the client sees the end of the answer but may go on
      // sending.
      error_code shut;
      client_.shutdown(tcp::socket::shutdown_send, shut);
      if (shut) copy_failed(shut);
      co_return;
    }
    if (ec) co_return copy_failed(ec);
    auto [written, ignored] = co_await asio::async_write(client_, asio::buffer(buffer.data(), n), kTuple);
    if (written) co_return copy_failed(written);
    received_ += n;
  }
}

}  // namespace zorvane::livekit_proxy
