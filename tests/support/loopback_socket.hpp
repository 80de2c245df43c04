#pragma once
// Plain-socket pieces of the loopback servers that run their own accept loop on a
// thread: the listening socket, and reading a request's head over TLS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <openssl/ssl.h>

namespace testing {

// Transfers to a test's loopback server go straight to it, whatever proxy the environment names.
inline void bypass_proxies_for_loopback() {
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

// A listening TCP socket on 127.0.0.1 at a port the system picks.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, backlog) != 0) {
      close(fd_);
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() { close(fd_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // A connection that arrived within `wait`, or -1 (so an accept loop can look at its stop flag).
  int accept_within(std::chrono::milliseconds wait) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return -1;
    return accept(fd_, nullptr, nullptr);
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Reads until the blank line that ends a request's head, or until the peer stops;
// the text holds everything read, so a body sent at once may follow the head.
inline std::string read_request_head(SSL* ssl) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

}  // namespace testing
