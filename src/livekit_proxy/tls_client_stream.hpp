#pragma once
// A TLS client connection driven directly on a non-blocking TCP socket. Unlike a
// layered stream it can send close_notify and shut down its writing side while
// a read is still waiting, which relaying with half-close needs.
//
// One reader and one writer may wait at the same time; every call must come from
// the same strand.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/ssl.h>

namespace zorvane::livekit_proxy {

class TlsClientStream {
 public:
  using error_code = boost::system::error_code;

  // `ctx` must outlive the stream.
  TlsClientStream(boost::asio::ip::tcp::socket socket, SSL_CTX* ctx);
  ~TlsClientStream();
  TlsClientStream(const TlsClientStream&) = delete;
  TlsClientStream& operator=(const TlsClientStream&) = delete;

  // `sni`: the DNS name to send in the server name indication, if any.
  boost::asio::awaitable<error_code> handshake(const std::optional<std::string>& sni);
  // The end of the peer's data is boost::asio::error::eof.
  boost::asio::awaitable<std::pair<error_code, std::size_t>> read_some(boost::asio::mutable_buffer buffer);
  boost::asio::awaitable<error_code> write_all(boost::asio::const_buffer buffer);
  // Sends close_notify, then ends the TCP writing side; reading goes on.
  boost::asio::awaitable<error_code> shutdown_send();
  // Ends every waiting call with an error.
  void close();

 private:
  enum class Io { read, write, handshake, shutdown };
  boost::asio::awaitable<std::pair<error_code, int>> drive(Io io, void* data, int size);

  boost::asio::ip::tcp::socket socket_;
  SSL* ssl_;
};

}  // namespace zorvane::livekit_proxy
