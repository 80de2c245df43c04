/*
 * Accepts connections for one relay and starts a RelayedConnection for each. The accept loop, the
 * connection list and stop_now share the server's strand, so the list needs no lock, while each
 * connection runs on a strand of its own. The list holds weak pointers, as each connection's task
 * keeps it alive; a relay can therefore close its port and leave its connections running. The loop
 * ends on a stop, the runtime's shutdown or too many accept errors in a row, and loop_ended_ tells
 * starters that a new relay is needed.
 */
#include "livekit_proxy/relay_server.hpp"

#include <algorithm>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "livekit_proxy/log.hpp"

namespace zorvane::livekit_proxy {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What a flood of connections can bring about; not a fault of the port.
bool caused_by_load(const boost::system::error_code& ec) {
  // The values below are errno numbers; the same number in another category would mean something
  // else.
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
      return true;
    default:
      return false;
  }
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

}  // namespace

RelayServer::RelayServer(asio::any_io_executor pool, shell::TaskScope& tasks, std::unique_ptr<Listener> listener,
                         RelayTarget target)
    : pool_(pool),
      tasks_(tasks),
      strand_(asio::make_strand(pool)),
      listener_(std::move(listener)),
      target_(std::move(target)) {}

std::shared_ptr<RelayServer> RelayServer::start(asio::any_io_executor pool, shell::TaskScope& tasks,
                                                std::unique_ptr<Listener> listener, RelayTarget target) {
  auto self = std::make_shared<RelayServer>(pool, tasks, std::move(listener), std::move(target));
  if (!tasks.spawn(self->strand_, accept_loop(self))) return nullptr;
  return self;
}

// The loop owns its relay through its parameter, which the coroutine frame keeps.
asio::awaitable<void> RelayServer::accept_loop(std::shared_ptr<RelayServer> self) {
  auto log = proxy_log();
  auto& listener = *self->listener_;
  std::uint32_t errors = 0;
  bool short_of_room = false;
  for (;;) {
    auto connection_strand = asio::make_strand(self->pool_);
    auto [ec, socket] = co_await listener.accept(connection_strand);
    // Looked at before the result: closing the listener makes the accept fail, which must not
    // count as an error. A socket accepted at that very moment is closed with its variable.
    if (self->stopping_) break;
    // The runtime's shutdown: not an accept error.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
    if (!ec) {
      errors = 0;
      short_of_room = false;
      boost::system::error_code peer_ec;
      auto peer = socket.remote_endpoint(peer_ec);
      log->debug("[livekit_proxy] accepted connection from {}", peer_ec ? peer_ec.message() : endpoint_text(peer));
      // Finished connections leave the list here, so it does not grow with every connection a
      // long-lived relay has had.
      std::erase_if(self->connections_, [](const auto& c) { return c.expired(); });
      const std::size_t bound = std::max<std::size_t>(self->target_.limits.waiting_for_head, 1);
      // Makes room for the connection about to start: with a bound of 32, at most 31 waiting ones
      // are kept and the new one is the 32nd. A limit of 0 is treated as 1.
      if (self->drop_waiting_beyond(bound - 1) > 0)
        log->debug("[livekit_proxy] {} connections sent no request: the oldest ended", bound);
      auto connection = RelayedConnection::start(self->tasks_, connection_strand, std::move(socket), self->target_);
      if (connection) self->connections_.push_back(std::move(connection));
      continue;
    }
    if (caused_by_load(ec)) {
      // The bound keeps the relay's own connections from causing it: the shortage is
      // the machine's, and passes. Said once per run of them.
      if (!short_of_room) log->warn("[livekit_proxy] accept error: {} (trying again)", ec.message());
      short_of_room = true;
      // The pause keeps the loop from spinning while the shortage lasts. Such errors neither add
      // to `errors` nor reset it.
      asio::steady_timer pause(self->strand_, kShortagePause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      // A stop does not cut the pause short, so it is looked for again before the next accept.
      if (self->stopping_) break;
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
      continue;
    }
    ++errors;
    log->error("[livekit_proxy] accept error ({}/{}): {}", errors, kMaxAcceptErrors, ec.message());
    if (errors >= kMaxAcceptErrors) {
      log->error("[livekit_proxy] {} consecutive accept errors, stopping proxy loop", kMaxAcceptErrors);
      break;
    }
  }
  listener.close();
  self->loop_ended_ = true;
}

// Counts the waiting connections first, then stops the oldest until `kept` remain: with 32 waiting
// and 31 kept, one goes. Must run on the strand, as it changes the list.
std::size_t RelayServer::drop_waiting_beyond(std::size_t kept) {
  std::size_t waiting = 0;
  for (const auto& weak : connections_)
    if (auto c = weak.lock(); c && c->waiting_for_head()) ++waiting;
  std::size_t dropped = 0;
  // Oldest first: the list is in the order of acceptance.
  std::erase_if(connections_, [&](const std::weak_ptr<RelayedConnection>& weak) {
    if (waiting <= kept) return false;
    auto c = weak.lock();
    // Connections past their head are never dropped here, however old they are.
    if (!c || !c->waiting_for_head()) return false;
    c->stop();
    --waiting;
    ++dropped;
    return true;
  });
  return dropped;
}

void RelayServer::stop_now(StopMode mode) {
  // Set before the listener closes, so that the accept loop, woken by the closing, takes it for a
  // stop.
  stopping_ = true;
  listener_->close();
  // Set here as well as by the loop, so that whoever awaited the stop sees it at once, even if the
  // loop has not resumed yet.
  loop_ended_ = true;
  if (mode != StopMode::all_connections) return;
  for (const auto& weak : connections_)
    if (auto connection = weak.lock()) connection->stop();
  connections_.clear();
}

// Callable from another executor: the work runs on the relay's strand, and the caller resumes once
// stop_now has finished and the port is closed. Connections told to stop may still be closing
// then.
asio::awaitable<void> RelayServer::stop(StopMode mode) {
  // An awaitable, not a capturing lambda: awaiting co_spawn of a lambda releases
  // its captures once too often with this compiler and Boost.
  co_await asio::co_spawn(strand_, stop_on_strand(shared_from_this(), mode), asio::use_awaitable);
}

asio::awaitable<void> RelayServer::stop_on_strand(std::shared_ptr<RelayServer> self, StopMode mode) {
  self->stop_now(mode);
  co_return;
}

}  // namespace zorvane::livekit_proxy
