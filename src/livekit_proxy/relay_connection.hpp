#pragma once
// One connection to the voice relay, carried to the remote host over TLS: the
// first request head rewritten, the server accepted only by its pinned
// fingerprint, then bytes copied both ways with half-close. A connection whose
// first request does not carry the relay's secret path gets 403 and nothing else:
// any local program can reach a loopback port, and the relay speaks for the page.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/result.hpp"
#include "livekit_proxy/tls_client_stream.hpp"
#include "shell/task_scope.hpp"

namespace zorvane::livekit_proxy {

// How long a connection may take to reach the copying phase. Copying itself has
// no limit: media connections may be idle for a long time.
struct ConnectionLimits {
  std::chrono::milliseconds head{std::chrono::seconds(10)};
  std::chrono::milliseconds connect{std::chrono::seconds(10)};  // resolving and TCP
  std::chrono::milliseconds handshake{std::chrono::seconds(10)};
  // Connections that have not sent their request head yet, at most: past it the
  // oldest goes, so that idle connections of another program never use up the
  // process's files. The page's own send their head at once.
  std::size_t waiting_for_head = 32;
};

struct RelayTarget {
  std::string remote_host;           // "host:port" as the page gave it
  std::string expected_fingerprint;  // the only certificate fingerprint accepted
  // "/<secret>": the front of every first request's target, known only to the page
  // that started the relay; taken off before the request is forwarded.
  std::string path_prefix;
  ConnectionLimits limits;
};

class RelayedConnection : public std::enable_shared_from_this<RelayedConnection> {
 public:
  using Strand = shell::Strand;

  // Runs the connection in `tasks` on `strand`, to which `client` must be bound.
  // Null when the scope is closing (the client socket is then closed).
  static std::shared_ptr<RelayedConnection> start(shell::TaskScope& tasks, Strand strand,
                                                  boost::asio::ip::tcp::socket client, RelayTarget target);

  // Ends the connection from any thread (its relay was stopped).
  void stop();
  // Until its request head was read (or its reading failed); from any thread.
  bool waiting_for_head() const { return !head_read_.load(); }

  RelayedConnection(Strand strand, boost::asio::ip::tcp::socket client, RelayTarget target);

 private:
  enum class Phase : std::uint8_t { head, connect, handshake, copy };

  static boost::asio::awaitable<void> run(std::shared_ptr<RelayedConnection> self);
  boost::asio::awaitable<void> relay();
  boost::asio::awaitable<Result<std::string>> read_head();
  boost::asio::awaitable<Result<void>> connect_tcp();
  boost::asio::awaitable<void> copy_up();    // client to remote
  boost::asio::awaitable<void> copy_down();  // remote to client
  void copy_failed(const boost::system::error_code& ec);

  void arm_deadline(Phase phase, std::chrono::milliseconds limit);
  // The failure text of an operation of the current phase.
  std::string failure(const boost::system::error_code& ec, const char* what, std::chrono::milliseconds limit) const;
  void close_all();

  Strand strand_;
  boost::asio::ip::tcp::socket client_;
  RelayTarget target_;
  boost::asio::ip::tcp::socket connecting_;  // the remote socket until TLS takes it
  std::unique_ptr<TlsClientStream> remote_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::steady_timer deadline_;
  Phase phase_ = Phase::head;
  bool timed_out_ = false;
  bool stopped_ = false;
  std::atomic<bool> head_read_{false};
  std::optional<boost::system::error_code> copy_error_;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace zorvane::livekit_proxy
