/*
 * Serves HTTPS to a client under test from one background thread, one connection at a time. The
 * thread accepts, handshakes, reads a request head, stores the parsed request, asks the route for
 * a reply, writes it and closes the connection. Test threads may meanwhile read the stored
 * requests or swap the certificate, so one mutex covers both the request list and the SSL context.
 * A stop flag, polled by the accept loop and the waits, lets the destructor end the thread.
 */
#pragma once
// A scriptable HTTPS server on loopback with a certificate the test makes: each
// request is answered by the test's route, its body in chunks with gaps between
// them (so the client receives them one by one), or not at all.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "loopback_socket.hpp"
#include "test_tls.hpp"

namespace testing {

struct StubReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> chunks;
  bool content_length = true;  // false: the body ends with the connection
  std::chrono::milliseconds gap{0};
  bool silent = false;  // read the request, then answer nothing
  std::vector<std::pair<std::string, std::string>> headers;
};

struct StubRequest {
  std::string method, path;
  std::map<std::string, std::string> headers;  // lower-case names
};

class HttpsStub {
 public:
  using Route = std::function<StubReply(const StubRequest&)>;

  // The thread starts in the body, once the members that serve() uses are constructed.
  HttpsStub(const TestCert& cert, Route route) : ctx_(new_server_context(cert)), route_(std::move(route)) {
    signal(SIGPIPE, SIG_IGN);  // a client that hung up must not end the test
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpsStub() {
    // The flag must be up before the join, or serve() would loop on; the context goes last because
    // the thread makes its SSL objects from it.
    stop_ = true;
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::uint16_t port() const { return listener_.port(); }
  std::string host() const { return listener_.host(); }
  std::string url(const std::string& path = "") const { return "https://" + host() + path; }
  // Counts accepted TCP connections, so one whose handshake fails is included.
  int connections() const { return connections_; }
  std::vector<StubRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Serves another certificate from the next handshake on.
  void swap_certificate(const TestCert& cert) {
    std::lock_guard lock(mutex_);
    use_cert(ctx_, cert);
  }

 private:
  static StubRequest parse(const std::string& head) {
    StubRequest r;
    auto line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    auto sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from index
    // 4.
    r.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    for (std::size_t at = line_end + 2; at < head.size();) {
      auto end = head.find("\r\n", at);
      // An empty line ends the headers; body bytes that were read along with the head stay
      // unparsed.
      if (end == std::string::npos || end == at) break;
      std::string line = head.substr(at, end - at);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      at = end + 2;
    }
    return r;
  }

  // Sleeps in 2 ms steps, so that the stop flag cuts short even the hour of a silent reply.
  void wait(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    while (!stop_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  void answer(SSL* ssl, const StubReply& reply) {
    std::size_t size = 0;
    for (const auto& c : reply.chunks) size += c.size();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.content_length) head += "Content-Length: " + std::to_string(size) + "\r\n";
    head += "Connection: close\r\n\r\n";
    SSL_write(ssl, head.data(), static_cast<int>(head.size()));
    for (std::size_t i = 0; i < reply.chunks.size() && !stop_; ++i) {
      // No gap precedes the first chunk: three chunks 50 ms apart take at least 100 ms.
      if (i > 0) wait(reply.gap);
      const auto& chunk = reply.chunks[i];
      for (std::size_t done = 0; done < chunk.size();) {
        // A TLS record carries at most 16384 bytes of plaintext, so a 40000-byte chunk goes out as
        // 16384, 16384 and 7232.
        int n =
            SSL_write(ssl, chunk.data() + done, static_cast<int>(std::min<std::size_t>(chunk.size() - done, 16384)));
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    }
  }

  void serve() {
    while (!stop_) {
      int client = listener_.accept_within(std::chrono::milliseconds(10));
      if (client < 0) continue;
      int yes = 1;
      // Without this the kernel may hold back small chunks and merge them, and the client would
      // not see them one by one.
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      ++connections_;
      SSL* ssl = nullptr;
      {
        // SSL_new takes the certificate and key from the context, so the lock keeps a swap from
        // falling between the two.
        std::lock_guard lock(mutex_);
        ssl = SSL_new(ctx_);
      }
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) {
        std::string head = read_request_head(ssl);
        if (!head.empty()) {
          StubRequest request = parse(head);
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
          }
          // Runs on the server thread with the mutex released, so a route may itself call
          // requests().
          StubReply reply = route_(request);
          if (reply.silent) {
            wait(std::chrono::hours(1));
          } else {
            answer(ssl, reply);
            // Sends close_notify, which tells the client that a body without a length is complete
            // and not cut off.
            SSL_shutdown(ssl);
          }
        }
      }
      SSL_free(ssl);
      close(client);
    }
  }

  LoopbackListener listener_;
  SSL_CTX* ctx_;
  Route route_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<StubRequest> requests_;
  std::thread thread_;
};

}  // namespace testing
