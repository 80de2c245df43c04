#include "livekit_proxy/listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvane::livekit_proxy {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class LoopbackListener : public Listener {
 public:
  explicit LoopbackListener(tcp::acceptor acceptor) : acceptor_(std::move(acceptor)) {}

  Result<std::uint16_t> local_port() const override {
    boost::system::error_code ec;
    auto endpoint = acceptor_.local_endpoint(ec);
    if (ec) return fail(ec.message());
    return endpoint.port();
  }

  asio::awaitable<std::pair<boost::system::error_code, tcp::socket>> accept(
      asio::any_io_executor socket_executor) override {
    // The new socket takes the caller's executor, not the acceptor's, so each connection can run
    // on a strand of its own.
    auto [ec, socket] = co_await acceptor_.async_accept(socket_executor, asio::as_tuple(asio::use_awaitable));
    co_return std::pair{ec, std::move(socket)};
  }

  // Errors are dropped so that a second close does no harm: the relay's stop and its accept loop
  // both call this.
  void close() override {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  tcp::acceptor acceptor_;
};

}  // namespace

Result<std::unique_ptr<Listener>> open_loopback_listener(asio::any_io_executor executor) {
  tcp::acceptor acceptor(executor);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so `ec` still holds the first error at the
  // check below.
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  return std::unique_ptr<Listener>(std::make_unique<LoopbackListener>(std::move(acceptor)));
}

}  // namespace zorvane::livekit_proxy
