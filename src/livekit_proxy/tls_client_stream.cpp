/*
 * Runs OpenSSL directly on a non-blocking socket and turns its "want read" and "want write"
 * answers into asio waits. Handshake, read, write and shutdown all pass through drive, which
 * repeats the OpenSSL call until it succeeds or fails for good. The asio socket owns the
 * descriptor; OpenSSL only borrows it through a BIO whose write function is replaced. The
 * handshake comes first, and write_all and read_some may then wait side by side.
 */
#include "livekit_proxy/tls_client_stream.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <climits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/err.h>

namespace zorvane::livekit_proxy {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Errors come back as values in a tuple, so a failed wait does not throw.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

boost::system::error_code ssl_error(unsigned long code) {
  return {static_cast<int>(code), asio::error::get_ssl_category()};
}

// OpenSSL's socket writes would raise SIGPIPE on a peer that has gone; this
// method is the socket one with writes that never do.
int write_without_sigpipe(BIO* bio, const char* data, int size) {
  int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
  ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  BIO_clear_retry_flags(bio);
  // The retry flag is what makes SSL_get_error answer WANT_WRITE; without it a full send buffer
  // would look like a broken connection.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

// Built once, on first use, and kept for the life of the process. Everything but the write
// function is taken from OpenSSL's own socket BIO.
const BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
    BIO_meth_set_read(m, BIO_meth_get_read(base));
    BIO_meth_set_write(m, write_without_sigpipe);
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

}  // namespace

TlsClientStream::TlsClientStream(tcp::socket socket, SSL_CTX* ctx) : socket_(std::move(socket)), ssl_(SSL_new(ctx)) {
  error_code ignored;
  // On a blocking socket an OpenSSL call would hold up the thread and every other coroutine on it.
  socket_.non_blocking(true, ignored);
  BIO* bio = ssl_ != nullptr ? BIO_new(socket_method()) : nullptr;
  // When either allocation fails, ssl_ stays null and drive answers operation_aborted to each
  // call.
  if (bio == nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  } else {
    BIO_set_fd(bio, static_cast<int>(socket_.native_handle()), BIO_NOCLOSE);
    // SSL_set_bio takes over the BIO, so SSL_free releases it too; BIO_NOCLOSE above leaves the
    // descriptor to socket_.
    SSL_set_bio(ssl_, bio, bio);
    // Partial writes let SSL_write return after part of a large buffer, and write_all goes on from
    // there. The second mode allows a retry from a different buffer address.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  }
}

TlsClientStream::~TlsClientStream() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

// ssl_ is kept until the destructor, as a drive call may still be about to resume; it then finds
// the socket closed and leaves.
void TlsClientStream::close() {
  error_code ignored;
  socket_.close(ignored);
}

asio::awaitable<std::pair<boost::system::error_code, int>> TlsClientStream::drive(Io io, void* data, int size) {
  for (;;) {
    // The descriptor number may already belong to someone else once closed.
    if (ssl_ == nullptr || !socket_.is_open()) co_return std::pair{error_code(asio::error::operation_aborted), 0};
    // SSL_get_error also looks at this thread's error queue, where an entry left by another
    // connection would be taken for a failure of this one.
    ERR_clear_error();
    errno = 0;
    int result = 0;
    switch (io) {
      case Io::read:
        result = SSL_read(ssl_, data, size);
        break;
      case Io::write:
        result = SSL_write(ssl_, data, size);
        break;
      case Io::handshake:
        result = SSL_connect(ssl_);
        break;
      case Io::shutdown:
        result = SSL_shutdown(ssl_);
        if (result == 0) result = 1;  // close_notify is out; the peer's may follow
        break;
    }
    if (result > 0) co_return std::pair{error_code(), result};
    // Saved at once, since later calls may change errno.
    int saved_errno = errno;
    switch (SSL_get_error(ssl_, result)) {
      // The wait follows what OpenSSL asks for, not the operation: a handshake needs both
      // directions, and a write may have to wait for incoming data. The loop then repeats the call
      // with the same arguments.
      case SSL_ERROR_WANT_READ: {
        auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kTuple);
        if (ec) co_return std::pair{ec, 0};
        continue;
      }
      case SSL_ERROR_WANT_WRITE: {
        auto [ec] = co_await socket_.async_wait(tcp::socket::wait_write, kTuple);
        if (ec) co_return std::pair{ec, 0};
        continue;
      }
      case SSL_ERROR_ZERO_RETURN:
        co_return std::pair{error_code(asio::error::eof), 0};
      case SSL_ERROR_SYSCALL: {
        // The error queue is asked first, then errno; when both are empty the connection counts as
        // ended.
        if (unsigned long code = ERR_get_error()) co_return std::pair{ssl_error(code), 0};
        if (saved_errno != 0) co_return std::pair{error_code(saved_errno, boost::system::system_category()), 0};
        co_return std::pair{error_code(asio::error::eof), 0};
      }
      default: {
        unsigned long code = ERR_get_error();
        // A code of 0 would read as success, so a failure without a queued error gets
        // connection_aborted.
        co_return std::pair{code != 0 ? ssl_error(code) : error_code(asio::error::connection_aborted), 0};
      }
    }
  }
}

asio::awaitable<boost::system::error_code> TlsClientStream::handshake(const std::optional<std::string>& sni) {
  // With a null ssl_ the name is skipped and drive reports the failure.
  if (ssl_ != nullptr && sni && SSL_set_tlsext_host_name(ssl_, sni->c_str()) != 1) co_return ssl_error(ERR_get_error());
  auto [ec, ignored] = co_await drive(Io::handshake, nullptr, 0);
  co_return ec;
}

asio::awaitable<std::pair<boost::system::error_code, std::size_t>> TlsClientStream::read_some(
    asio::mutable_buffer buffer) {
  // OpenSSL takes the size as an int, so a larger buffer is filled only in part.
  int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
  auto [ec, n] = co_await drive(Io::read, buffer.data(), size);
  co_return std::pair{ec, static_cast<std::size_t>(n)};
}

asio::awaitable<boost::system::error_code> TlsClientStream::write_all(asio::const_buffer buffer) {
  auto* data = static_cast<const char*>(buffer.data());
  std::size_t left = buffer.size();
  while (left > 0) {
    int size = static_cast<int>(std::min<std::size_t>(left, INT_MAX));
    // drive has one pointer type for both directions; SSL_write only reads from it.
    auto [ec, n] = co_await drive(Io::write, const_cast<char*>(data), size);
    if (ec) co_return ec;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  co_return error_code();
}

asio::awaitable<boost::system::error_code> TlsClientStream::shutdown_send() {
  auto [ec, ignored] = co_await drive(Io::shutdown, nullptr, 0);
  // If close_notify cannot be sent, the TCP writing side is not shut down here.
  if (ec) co_return ec;
  error_code shut;
  socket_.shutdown(tcp::socket::shutdown_send, shut);
  co_return shut;
}

}  // namespace zorvane::livekit_proxy
