#include "livekit_proxy/relay_server.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "livekit_proxy/log.hpp"

namespace zorvane::livekit_proxy {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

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
  for (;;) {
    auto connection_strand = asio::make_strand(self->pool_);
    auto [ec, socket] = co_await listener.accept(connection_strand);
    if (self->stopping_) break;
    // The runtime's shutdown: not an accept error.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
    if (!ec) {
      errors = 0;
      boost::system::error_code peer_ec;
      auto peer = socket.remote_endpoint(peer_ec);
      log->debug("[livekit_proxy] accepted connection from {}", peer_ec ? peer_ec.message() : endpoint_text(peer));
      auto& connections = self->connections_;
      std::erase_if(connections, [](const auto& c) { return c.expired(); });
      auto connection = RelayedConnection::start(self->tasks_, connection_strand, std::move(socket), self->target_);
      if (connection) connections.push_back(std::move(connection));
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

void RelayServer::stop_now(StopMode mode) {
  stopping_ = true;
  listener_->close();
  loop_ended_ = true;
  if (mode != StopMode::all_connections) return;
  for (const auto& weak : connections_)
    if (auto connection = weak.lock()) connection->stop();
  connections_.clear();
}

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
