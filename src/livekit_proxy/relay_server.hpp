#pragma once
// A running voice relay: its listening socket, its accept loop and the
// connections it accepted.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "livekit_proxy/listener.hpp"
#include "livekit_proxy/relay_connection.hpp"
#include "shell/task_scope.hpp"

namespace zorvane::livekit_proxy {

// Accept errors in a row that end the loop. Errors that another program can cause
// by opening connections (no file, buffer or memory left, a connection gone
// before it was taken) do not count: the loop waits a moment and goes on.
inline constexpr std::uint32_t kMaxAcceptErrors = 5;
// The pause after such an error, so that a lasting shortage does not spin the loop.
inline constexpr std::chrono::milliseconds kShortagePause{50};

enum class StopMode {
  listener,         // the port closes; relayed connections run on
  all_connections,  // the relayed connections end too
};

class RelayServer : public std::enable_shared_from_this<RelayServer> {
 public:
  // Starts the accept loop in `tasks`, and there every connection, on strands of
  // `pool`. Null when the scope is closing.
  static std::shared_ptr<RelayServer> start(boost::asio::any_io_executor pool, shell::TaskScope& tasks,
                                            std::unique_ptr<Listener> listener, RelayTarget target);

  // Done once the port is closed (and, with all_connections, every connection told to end).
  boost::asio::awaitable<void> stop(StopMode mode);
  // After too many accept errors, or a stop.
  bool loop_ended() const { return loop_ended_.load(); }

  RelayServer(boost::asio::any_io_executor pool, shell::TaskScope& tasks, std::unique_ptr<Listener> listener,
              RelayTarget target);

 private:
  static boost::asio::awaitable<void> accept_loop(std::shared_ptr<RelayServer> self);
  // Ends the oldest connections that have sent no request head, until at most
  // `kept` of them are left; answers how many ended.
  std::size_t drop_waiting_beyond(std::size_t kept);
  void stop_now(StopMode mode);
  static boost::asio::awaitable<void> stop_on_strand(std::shared_ptr<RelayServer> self, StopMode mode);

  boost::asio::any_io_executor pool_;
  shell::TaskScope& tasks_;
  shell::Strand strand_;
  std::unique_ptr<Listener> listener_;
  RelayTarget target_;
  std::vector<std::weak_ptr<RelayedConnection>> connections_;
  bool stopping_ = false;
  std::atomic<bool> loop_ended_{false};
};

// The sending end of a relay's stop, kept in the relay's shared state. It never
// acts by being dropped: that happens only once the runtime has stopped.
class StopSignal {
 public:
  explicit StopSignal(std::shared_ptr<RelayServer> relay) : relay_(std::move(relay)) {}

  boost::asio::awaitable<void> fire(StopMode mode) { co_await relay_->stop(mode); }
  // Whether the loop that holds the receiving end has ended.
  bool loop_ended() const { return relay_->loop_ended(); }

 private:
  std::shared_ptr<RelayServer> relay_;
};

}  // namespace zorvane::livekit_proxy
