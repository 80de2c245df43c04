#pragma once
// The relay's listening socket, behind an interface so that tests can make
// accepting fail.
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "core/result.hpp"

namespace zorvane::livekit_proxy {

class Listener {
 public:
  virtual ~Listener() = default;
  virtual Result<std::uint16_t> local_port() const = 0;
  // The next connection, its socket bound to `socket_executor`, or the accept error.
  virtual boost::asio::awaitable<std::pair<boost::system::error_code, boost::asio::ip::tcp::socket>> accept(
      boost::asio::any_io_executor socket_executor) = 0;
  // A waiting accept ends with an error; the port refuses from now on.
  virtual void close() = 0;
};

// Listens on 127.0.0.1 at a port the system picks; the error is the system's text.
Result<std::unique_ptr<Listener>> open_loopback_listener(boost::asio::any_io_executor executor);

}  // namespace zorvane::livekit_proxy
