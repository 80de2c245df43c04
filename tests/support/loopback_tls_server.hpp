#pragma once
// A TLS server on loopback for tests and benchmarks: its own io_context on a few
// threads, a certificate the caller made, and one coroutine per accepted TCP
// connection, which does the handshake itself (or never does, if it wants to stall).
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "test_tls.hpp"

namespace testing {

class LoopbackTlsServer {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Serve = std::function<boost::asio::awaitable<void>(Socket)>;

  // `serve` runs on the server's threads; an owner that it reaches into declares
  // this server last, so that the threads stop before the rest of the owner goes.
  LoopbackTlsServer(const TestCert& cert, Serve serve, int threads = 1)
      : tls_(boost::asio::ssl::context::tls_server),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        serve_(std::move(serve)) {
    use_cert(tls_.native_handle(), cert);
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~LoopbackTlsServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  LoopbackTlsServer(const LoopbackTlsServer&) = delete;
  LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  boost::asio::ssl::context& tls() { return tls_; }

 private:
  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      boost::asio::co_spawn(io_, serve_(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Serve serve_;
  std::vector<std::thread> threads_;
};

}  // namespace testing
