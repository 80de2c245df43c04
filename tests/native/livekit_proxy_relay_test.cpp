// The voice relay against real TLS servers on loopback: its control (start, reuse,
// switch, stop, accept errors, a flood of idle connections) and its relayed connections (head rewrite, pinning,
// half-close, time limits).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "fake_app.hpp"
#include "livekit_proxy/log.hpp"
#include "livekit_proxy/relay_control.hpp"
#include "livekit_proxy/relay_server.hpp"
#include "livekit_proxy/request_head.hpp"
#include "livekit_proxy/voice_address.hpp"
#include "log_capture.hpp"
#include "test_tls.hpp"
#include "trust/cert_store.hpp"
#include "wait_limit.hpp"

namespace zorvane::livekit_proxy {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using ::testing::FakeApp;
using ::testing::TestCert;

// Built on the first call and kept for the whole run, so the certificate a server presents and the
// fingerprint a test pins come from the same object. A further make_self_signed() call stands for
// a different certificate.
const TestCert& server_cert() {
  static const TestCert cert = testing::make_self_signed();
  return cert;
}

// The cast to unsigned char is needed because std::toupper has undefined behaviour for a negative
// char.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// ---- a blocking OpenSSL server, one thread per connection

enum class Serve {
  echo,          // sends back every byte; ends when the client ends
  close_first,   // after the head: "bye", then close_notify and its writing side; reads on
  never_answer,  // takes the TCP connection and says nothing
};

// What the server saw on one connection. The fields keep these defaults when the TLS handshake
// does not complete, so an empty `received` also covers a connection that never got that far.
struct ServedConnection {
  std::string received;
  std::optional<std::string> server_name;
  bool ended = false;  // the client ended its stream cleanly
};

// One thread accepts and each connection gets a thread of its own. All of them share connections_,
// fds_ and threads_ under mutex_; a connection's index is its place in the order of accepting, and
// tests use it to ask for a connection through wait().
class TlsServer {
 public:
  TlsServer(const TestCert& cert, Serve serve) : serve_(serve), ctx_(SSL_CTX_new(TLS_server_method())) {
    std::signal(SIGPIPE, SIG_IGN);  // its plain socket writes to a relay that has gone
    testing::use_cert(ctx_, cert);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one and servers of the
    // same test cannot collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    // Reads back the port the kernel chose; port() and host() depend on it.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket listens and port_ is set, because the thread uses these
    // members at once.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~TlsServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Shutting the listening socket down wakes the blocked accept with an error. Joining this
    // thread first means that nothing is added to fds_ or threads_ while the rest of the
    // destructor walks them.
    accept_thread_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without holding mutex_: a serving thread takes it in update(), so joining under the
    // lock would deadlock. The context is freed only after these threads are done with it.
    for (auto& t : threads_) t.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
  }

  std::uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Counts TCP connections taken, whether or not a handshake followed, so a test can show that the
  // relay did not even connect.
  std::size_t accepted() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  // The connection with `index`, once `done` holds for it.
  ServedConnection wait(std::size_t index, const std::function<bool(const ServedConnection&)>& done,
                        std::chrono::milliseconds timeout = testing::kWaitLimit) {
    // The predicate runs with mutex_ held and must not call back into the server. A timeout is not
    // reported: the caller gets a copy of the state as it stands, or an empty record if there is
    // no such connection, and has to check the field it waited for.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return connections_.size() > index && done(connections_[index]); });
    return connections_.size() > index ? connections_[index] : ServedConnection{};
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      // Held until the thread is stored, so a new connection's first update() waits until its
      // record is in place.
      std::lock_guard lock(mutex_);
      fds_.push_back(fd);
      connections_.emplace_back();
      // The index is computed here, under the lock, and captured by value; computed inside the
      // thread it could already count a later connection.
      threads_.emplace_back([this, fd, index = connections_.size() - 1] { serve(fd, index); });
    }
  }

  // Changes one record under the lock and then wakes wait(). The notification comes after the
  // unlock so that the woken thread does not run straight into a held mutex.
  template <class F>
  void update(std::size_t index, F f) {
    {
      std::lock_guard lock(mutex_);
      f(connections_[index]);
    }
    changed_.notify_all();
  }

  void serve(int fd, std::size_t index) {
    if (serve_ == Serve::never_answer) {
      char byte;
      // Bytes are read and dropped, which keeps the connection open without an answer. The loop
      // ends when the relay closes or the destructor shuts the socket down.
      while (::recv(fd, &byte, 1, 0) > 0) {
      }
      ::close(fd);
      return;
    }
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      // OpenSSL answers null when the client sent no server name; this is stored as nullopt to
      // keep it apart from an empty name.
      const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      update(index, [&](auto& c) { c.server_name = name ? std::optional<std::string>(name) : std::nullopt; });
      bool said_bye = false;
      char buffer[16384];
      for (;;) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
          // SSL_ERROR_ZERO_RETURN means that the peer sent close_notify. A bare TCP end or a reset
          // gives another error and leaves `ended` false, which is how tests tell a clean end from
          // a cut.
          bool clean = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
          update(index, [&](auto& c) { c.ended = clean; });
          // The echo server answers the client's close_notify with its own, so the end also
          // travels back through the relay to the page's side.
          if (clean && serve_ == Serve::echo) SSL_shutdown(ssl);
          break;
        }
        std::string text(buffer, static_cast<std::size_t>(n));
        update(index, [&](auto& c) { c.received += text; });
        if (serve_ == Serve::echo) SSL_write(ssl, buffer, n);
        // The end of the head is looked for in the bytes of this one read. said_bye keeps a later
        // blank line from sending the answer twice.
        if (serve_ == Serve::close_first && !said_bye && text.find("\r\n\r\n") != std::string::npos) {
          said_bye = true;
          SSL_write(ssl, "bye", 3);
          // Sends close_notify for the writing direction only; the loop goes on reading what the
          // client still sends until the client ends as well.
          SSL_shutdown(ssl);
          ::shutdown(fd, SHUT_WR);
        }
      }
    }
    // A descriptor given by SSL_set_fd is not closed by SSL_free, hence the separate close after
    // it.
    SSL_free(ssl);
    ::close(fd);
  }

  Serve serve_;
  SSL_CTX* ctx_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread accept_thread_;
  // Guards connections_, fds_ and threads_; mutable because the const accepted() locks it too.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ServedConnection> connections_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
};

// ---- the page's side: a plain TCP client of the relay's port

class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Bounds each receive to 5 s, so a relay that neither answers nor closes fails a test instead
    // of hanging it.
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // A failed connect is recorded rather than reported, because for refuses() it is the expected
    // answer.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }
  // Loops because a send may take only part of the bytes. An error ends it silently, and
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; the loss shows up in what
  // the test reads afterwards.
  void send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  // Ends only this side's stream; the client can still read what the relay sends.
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
  // Reads until `count` bytes came, the stream ended or 5 s passed.
  std::string read(std::size_t count) {
    std::string out;
    char buffer[65536];
    while (out.size() < count) {
      // Capped at what is still missing, so bytes beyond `count` stay in the socket for the next
      // read.
      ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
      if (n <= 0) {
        // True only for an orderly end, not for a timeout or a reset. The end is seen only if the
        // loop gets to it, so a test that wants to check it asks for more bytes than it expects.
        ended_ = n == 0;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // True when the relay ended the stream (orderly or by reset) within 5 s.
  bool read_ends() {
    // One waiting byte of data makes this false, so everything expected must have been read
    // before. EAGAIN and EWOULDBLOCK are the receive timeout, meaning that the stream is still
    // open.
    char byte;
    ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  bool ended() const { return ended_; }

 private:
  int fd_;
  bool connected_ = false;
  bool ended_ = false;
};

// Tries a real connection and closes it at once; if the port is open, the relay may see it as one
// more client that sends nothing.
bool refuses(std::uint16_t port) { return !Client(port).connected(); }

// Polls for about 5 s (500 tries, 10 ms apart), for a port that closes some time after the event
// the test waited for.
bool comes_to_refuse(std::uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    if (refuses(port)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// ---- the relay's log records

[[maybe_unused]] const bool kProxyLogCapturable = testing::capturable(proxy_log());

// Ties the general capture to the relay's own logger, so records of other loggers stay out of the
// compared lines.
struct LogCapture : testing::LogCapture {
  LogCapture() : testing::LogCapture(proxy_log()) {}
};

// ---- an acceptor whose accepts fail when the test says so

class FailingListener : public Listener {
 public:
  // Shared by the test and the listener: the relay owns the listener, while the test keeps
  // changing the script as the accept loop runs, hence the mutex and the shared_ptr.
  struct Script {
    std::mutex mutex;
    std::deque<bool> fail_next;  // true: fail this accept; false: a real accept
    int error = EBADF;           // what a failing accept answers
  };
  FailingListener(std::unique_ptr<Listener> real, std::shared_ptr<Script> script)
      : real_(std::move(real)), script_(std::move(script)) {}

  Result<std::uint16_t> local_port() const override { return real_->local_port(); }
  // Each call uses up one script entry; with no entry left it is a real accept. An entry is read
  // when accept is called, so a script set while a real accept is waiting takes effect from the
  // next call on.
  asio::awaitable<std::pair<boost::system::error_code, tcp::socket>> accept(asio::any_io_executor executor) override {
    bool fails = false;
    int error = 0;
    {
      // The lock ends with this block, before the co_await. Held across the suspension, it would
      // block a test that wants to change the script while the loop waits for a connection.
      std::lock_guard lock(script_->mutex);
      error = script_->error;
      if (!script_->fail_next.empty()) {
        fails = script_->fail_next.front();
        script_->fail_next.pop_front();
      }
    }
    if (fails)
      co_return std::pair{boost::system::error_code(error, boost::system::system_category()), tcp::socket(executor)};
    co_return co_await real_->accept(executor);
  }
  void close() override { real_->close(); }

 private:
  std::unique_ptr<Listener> real_;
  std::shared_ptr<Script> script_;
};

// ---- the relay under test

// Every relay of these tests takes its requests under this path; the client's own
// secrets are random (RelayDeps's default).
const std::string kPathPrefix = "/test-secret";

// Everything one test needs to run a relay: the app, the relay's state and its dependencies. A
// test changes `deps` before it calls start() and reads `state` afterwards.
struct Relay {
  Relay() : deps(client_relay_deps(app)) {
    // The secret is the path without its leading slash; the relay puts the slash in front itself.
    deps.new_secret = [] { return kPathPrefix.substr(1); };
  }
  ~Relay() {
    // stop() runs a coroutine on the app's runtime, so it is left out when the test has already
    // stopped that runtime.
    if (!runtime_stopped) stop();
  }

  void pin(const std::string& key, const std::string& fingerprint) {
    // A failed ASSERT leaves only this function; the test itself goes on with the failure
    // recorded.
    ASSERT_TRUE(trust::store_cert_fingerprint(app, key, fingerprint));
  }
  Result<Json> start(const std::string& remote_host) { return app.run(start_livekit_proxy(state, deps, remote_host)); }
  // Returns 0 when the start failed, after recording the error, so a test that carries on does so
  // with a port no relay has.
  std::uint16_t started(const std::string& remote_host) {
    auto r = start(remote_host);
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["port"].get<std::uint16_t>() : 0;
  }
  // Pins the server's certificate under its host and starts a relay to it.
  std::uint16_t serve(const TlsServer& server) {
    // The pin comes first because the start looks it up and fails without one.
    pin(server.host(), server_cert().fingerprint);
    return started(server.host());
  }
  // The answer is a JSON null whether or not a relay was running, so calling this twice is fine.
  void stop() { ASSERT_EQ(app.run(stop_livekit_proxy(state)).value(), Json(nullptr)); }

  // Declared before `deps` because the constructor builds the dependencies from it; members are
  // initialised in the order of declaration and destroyed in reverse.
  FakeApp app;
  LiveKitProxyState state;
  RelayDeps deps;
  bool runtime_stopped = false;
};

// What the page sends: the secret path, the relay's local address as Host and the app's own
// Origin. The port in Host is not the relay's real one. It must stay below kPathPrefix, since both
// are initialised at start-up in the order of the file.
const std::string kUpgrade =
    "GET " + kPathPrefix +
    "/rtc?access_token=t HTTP/1.1\r\nHost: 127.0.0.1:1\r\nOrigin: app://main\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\n\r\n";

// What the remote should get for kUpgrade: the secret path is gone, Host and Origin name the
// remote, and the Upgrade and Connection lines are as they were.
std::string rewritten_upgrade(const std::string& remote_host) {
  return "GET /rtc?access_token=t HTTP/1.1\r\nHost: " + remote_host + "\r\nOrigin: https://" + remote_host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
}

// ---- relayed connections

TEST(VoiceRelay, OnlyTheFirstHeadIsRewrittenAndBytesBehindItFollow) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  Client client(relay.serve(server));
  const std::string behind = "\x81\x05hello";  // a frame sent in the same packet as the head
  // Sent without the secret path and with the page's own Host. It comes back unchanged only if the
  // relay merely copies bytes once the first head is through.
  const std::string second = "GET /again HTTP/1.1\r\nHost: 127.0.0.1:1\r\nOrigin: app://main\r\n\r\n";
  client.send(kUpgrade + behind);
  const std::string expected = rewritten_upgrade(server.host()) + behind;
  EXPECT_EQ(client.read(expected.size()), expected);
  client.send(second);
  EXPECT_EQ(client.read(second.size()), second);
  EXPECT_EQ(server.wait(0, [](auto&) { return true; }).server_name, std::nullopt);  // no SNI for an address
}

// Any local program can reach the port: only a first request under the relay's
// secret path is carried on (the path taken off), whatever its Origin says.
TEST(VoiceRelay, OnlyARequestUnderTheRelaysPathIsCarriedOn) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  LogCapture log;
  auto port = relay.serve(server);
  // The path must match exactly and be followed by a slash, a question mark or nothing.
  // "/test-secretx/rtc" starts with the right characters but goes on with an x, so it is refused,
  // as are a path one character short, one with a letter in another case and the absolute form.
  const struct {
    std::string target;
    std::optional<std::string> forwarded;  // none: refused
  } cases[] = {
      {kPathPrefix + "/rtc?access_token=t", "/rtc?access_token=t"},
      {kPathPrefix, "/"},
      {kPathPrefix + "?x=1", "/?x=1"},
      {"/rtc?access_token=t", std::nullopt},
      {"/", std::nullopt},
      {kPathPrefix + "x/rtc", std::nullopt},
      {"/test-secreT/rtc", std::nullopt},
      {kPathPrefix.substr(0, kPathPrefix.size() - 1) + "/rtc", std::nullopt},
      {"http://127.0.0.1" + kPathPrefix + "/rtc", std::nullopt},
  };
  std::size_t carried = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // The foreign Origin is the same in every case, so it cannot be what separates the carried
    // requests from the refused ones.
    const std::string rest =
        " HTTP/1.1\r\nHost: 127.0.0.1:1\r\nOrigin: https://evil.example\r\n"
        "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    Client client(port);
    client.send("GET " + c.target + rest);
    if (!c.forwarded) {
      const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // Asking for one byte more than the refusal makes the read run on to the end of the stream,
      // which sets ended() and shows that nothing follows.
      EXPECT_EQ(client.read(refusal.size() + 1), refusal);
      EXPECT_TRUE(client.ended());
      continue;
    }
    const std::string expected = "GET " + *c.forwarded + " HTTP/1.1\r\nHost: " + server.host() +
                                 "\r\nOrigin: https://" + server.host() +
                                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    EXPECT_EQ(client.read(expected.size()), expected);
    ++carried;
  }
  // The refused ones never reached the remote host, not even as a connection.
  EXPECT_EQ(server.accepted(), carried);
  // Nine targets less the three carried ones leaves six refusals, each logged once.
  EXPECT_EQ(log.lines_with("connection refused").size(), std::size(cases) - carried);
}

TEST(VoiceRelay, DnsNameGoesOutAsServerNameAndEachAddressIsTried) {
  TlsServer server(server_cert(), Serve::echo);  // on 127.0.0.1 only: "localhost" may resolve to ::1 first
  Relay relay;
  const std::string remote = "localhost:" + std::to_string(server.port());
  // Pinned under the name and port as given to the start, not under the address the name resolves
  // to.
  relay.pin(remote, server_cert().fingerprint);
  Client client(relay.started(remote));
  client.send(kUpgrade);
  EXPECT_EQ(client.read(rewritten_upgrade(remote).size()), rewritten_upgrade(remote));
  // The server name goes out without the port.
  EXPECT_EQ(server.wait(0, [](auto&) { return true; }).server_name, "localhost");
}

// Checks both sides of the limit: a head of exactly kMaxHeadBytes passes, one that grows past it
// without ending is dropped.
TEST(VoiceRelay, HeadLimitHoldsUntilTheEnd) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  LogCapture log;
  auto port = relay.serve(server);
  {
    std::string head = "GET " + kPathPrefix + "/ HTTP/1.1\r\nX-Pad: ";
    // The 4 bytes kept back are the closing "\r\n\r\n", so start, padding and ending together come
    // to exactly kMaxHeadBytes.
    head += std::string(kMaxHeadBytes - head.size() - 4, 'p') + "\r\n\r\n";
    Client client(port);
    client.send(head);
    std::string forwarded = "GET /" + head.substr(head.find(" HTTP/1.1"));
    // Inserted before the last two bytes, which are the blank line, so it becomes the last header.
    // Taking off the 12 bytes of "/test-secret" and adding these 19 makes the forwarded head 7
    // bytes longer than the limit; the limit applies to what the client sent.
    forwarded.insert(forwarded.size() - 2, "Connection: close\r\n");
    EXPECT_EQ(client.read(forwarded.size()), forwarded);
  }
  Client client(port);
  // No blank line ever comes, so the relay can only give up on the size. The target lacks the
  // secret path, yet the end comes without a 403: read_ends() would be false if a byte of an
  // answer arrived.
  client.send("GET / HTTP/1.1\r\nX-Pad: " + std::string(kMaxHeadBytes, 'p'));
  EXPECT_TRUE(client.read_ends());
  EXPECT_TRUE(log.wait_for("failed: HTTP request headers too large"));
  EXPECT_EQ(log.lines_with("warning [livekit_proxy] connection to " + server.host() +
                           " failed: HTTP request headers too large")
                .size(),
            1u);
  EXPECT_EQ(server.accepted(), 1u);  // the refused head never caused a connect
}

TEST(VoiceRelay, CertificateIsJudgedByItsPinAlone) {
  // One certificate and how it is pinned. Without pin_own_fingerprint the relay gets the
  // fingerprint of a freshly made certificate that the server does not have, which is the one case
  // that must fail.
  struct Case {
    const char* what;
    TestCert cert;
    bool pin_own_fingerprint;
    bool upper_case_pin;
  };
  const Case cases[] = {
      {"self-signed", server_cert(), true, false},
      {"expired", testing::make_self_signed("EC", "localhost", true), true, false},
      {"another name, RSA", testing::make_self_signed("RSA", "elsewhere.example"), true, false},
      {"pin stored in upper case", server_cert(), true, true},
      {"another certificate", server_cert(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TlsServer server(c.cert, Serve::echo);
    Relay relay;
    const std::string pin = c.pin_own_fingerprint ? c.cert.fingerprint : testing::make_self_signed().fingerprint;
    relay.pin(server.host(), pin);
    if (c.upper_case_pin) {  // the store lower-cases today; a file written earlier may not have
      // Replaces the lookup before the relay starts, so the relay meets an upper-case pin and has
      // to match it against a fingerprint in another case.
      relay.deps.lookup_fingerprint = [pin](const std::string&) {
        return Result<std::optional<std::string>>(upper(pin));
      };
    }
    LogCapture log;
    Client client(relay.started(server.host()));
    client.send(kUpgrade);
    if (c.pin_own_fingerprint) {
      EXPECT_EQ(client.read(rewritten_upgrade(server.host()).size()), rewritten_upgrade(server.host()));
      continue;
    }
    EXPECT_TRUE(client.read_ends());
    ASSERT_TRUE(log.wait_for("failed:"));
    auto line = log.lines_with("failed:").at(0);
    EXPECT_EQ(line.rfind("warning [livekit_proxy] connection to " + server.host() + " failed: ", 0), 0u) << line;
    EXPECT_NE(line.find("certificate fingerprint mismatch: expected " + pin + ", got " + c.cert.fingerprint),
              std::string::npos)
        << line;
    // Gives a head sent by mistake up to 200 ms to arrive. Whether the wait succeeds does not
    // matter; only the empty `received` is checked.
    EXPECT_EQ(server
                  .wait(
                      0, [](auto& s) { return s.ended; }, 200ms)
                  .received,
              "");  // the head was never sent
  }
}

TEST(VoiceRelay, RemoteClosingFirstHalfClosesTheClient) {
  TlsServer server(server_cert(), Serve::close_first);
  Relay relay;
  LogCapture log;
  Client client(relay.serve(server));
  client.send(kUpgrade);
  // Asks for far more than the 3 bytes, so the read goes on until the relay ends the stream.
  EXPECT_EQ(client.read(100), "bye");
  EXPECT_TRUE(client.ended());  // the relay shut its writing side
  // Sent after the remote closed its writing side: the other direction must still carry data until
  // the client ends it.
  client.send("still talking");
  client.shutdown_write();
  auto served = server.wait(0, [](auto& s) { return s.ended; });
  EXPECT_TRUE(served.ended);  // close_notify reached the remote
  EXPECT_EQ(served.received, rewritten_upgrade(server.host()) + "still talking");
  EXPECT_TRUE(log.wait_for("connection closed"));
  // "still talking" is 13 bytes and "bye" is 3. The request head is not counted as sent.
  EXPECT_EQ(log.lines_with("connection closed").at(0),
            "debug [livekit_proxy] connection closed: 13B sent, 3B received");
}

TEST(VoiceRelay, ClientClosingFirstReachesTheRemoteAsCloseNotify) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  LogCapture log;
  Client client(relay.serve(server));
  // "tail" goes out together with the head, so it has to be forwarded from what the relay read
  // while looking for the end of the head.
  client.send(kUpgrade + "tail");
  client.shutdown_write();
  const std::string expected = rewritten_upgrade(server.host()) + "tail";
  // The count is far beyond what can come, so the read ends only with the stream.
  EXPECT_EQ(client.read(1 << 20), expected);  // the echo, then the end the remote answered with
  EXPECT_TRUE(client.ended());
  // The two counts differ by design: the head is left out of the bytes sent, but its echo comes
  // back as ordinary data and counts as received.
  EXPECT_TRUE(log.wait_for("connection closed: 4B sent, " + std::to_string(expected.size()) + "B received"));
}

TEST(VoiceRelay, ParallelConnectionsCarryEveryByte) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  auto port = relay.serve(server);
  constexpr int kConnections = 20;
  constexpr std::size_t kBytes = 1 << 20;
  std::atomic<int> exact{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&, i] {
      std::string payload(kBytes, '\0');
      // Each connection gets a shifted pattern, for example 0, 31, 62 for the first and 1, 32, 63
      // for the second, so bytes that are lost, reordered or mixed up between connections show in
      // the comparison.
      for (std::size_t b = 0; b < kBytes; ++b) payload[b] = static_cast<char>((b * 31 + i) & 0xff);
      Client client(port);
      client.send("GET " + kPathPrefix + "/ HTTP/1.1\r\n\r\n");
      // Written from a second thread because the echo starts while the payload is still going out.
      // With one thread sending it all before reading, the buffers on both ways could fill up and
      // every side would wait for the other.
      std::thread writer([&] { client.send(payload); });
      const std::string head = "GET / HTTP/1.1\r\nConnection: close\r\n\r\n";
      std::string echoed = client.read(head.size() + kBytes);
      writer.join();
      // Only counted here and judged in the main thread, so a failure gives one number instead of
      // twenty messages of a megabyte.
      if (echoed == head + payload) ++exact;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(exact.load(), kConnections);
}

TEST(VoiceRelay, SlowPeersHitTheirLimits) {
  TlsServer silent(server_cert(), Serve::never_answer);
  Relay relay;
  // Set before the start so that the relay takes these short limits; 150 ms is what appears as
  // 0.15s in the messages.
  relay.deps.limits = ConnectionLimits{150ms, 150ms, 150ms};
  relay.pin(silent.host(), server_cert().fingerprint);
  LogCapture log;
  auto port = relay.started(silent.host());
  Client never_ends(port);
  // One header line and no blank line, so the limit for reading the head runs out before any
  // connection to the remote is tried.
  never_ends.send("GET / HTTP/1.1\r\n");
  EXPECT_TRUE(never_ends.read_ends());
  Client handshake_stalls(port);
  // The head is complete and the remote takes the TCP connection, but nobody answers the
  // handshake, so the second limit is the one that runs out.
  handshake_stalls.send(kUpgrade);
  EXPECT_TRUE(handshake_stalls.read_ends());
  EXPECT_TRUE(log.wait_for("TLS handshake timed out"));
  const std::string prefix = "warning [livekit_proxy] connection to " + silent.host() + " failed: ";
  EXPECT_TRUE(log.wait_for("timed out", 2));
  auto lines = log.lines_with("timed out");
  // Sorted so that the comparison does not depend on which line was written first; "TLS" sorts
  // before "reading" because capitals come first.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{prefix + "TLS handshake timed out after 0.15s",
                                             prefix + "reading the request head timed out after 0.15s"}));
}

TEST(VoiceRelay, UnreachableRemoteFailsTheConnectionOnly) {
  std::uint16_t closed_port;
  {
    TlsServer gone(server_cert(), Serve::echo);
    // A server is started and destroyed just to learn a port on which nothing listens any more.
    closed_port = gone.port();
  }
  Relay relay;
  const std::string remote = "127.0.0.1:" + std::to_string(closed_port);
  relay.pin(remote, server_cert().fingerprint);
  LogCapture log;
  auto port = relay.started(remote);
  Client client(port);
  client.send(kUpgrade);
  EXPECT_TRUE(client.read_ends());
  EXPECT_TRUE(log.wait_for("connection to " + remote + " failed: Connection refused"));
  // The attempt to connect is itself the check: the port still takes connections after one of them
  // has failed.
  EXPECT_FALSE(refuses(port));  // the relay itself runs on
}

// ---- relay control

TEST(VoiceRelayControl, SameHostReusesTheRelay) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  LogCapture log;
  auto first = relay.serve(server);
  auto second = relay.started(server.host());
  EXPECT_EQ(first, second);
  const std::string host = server.host(), port = std::to_string(first);
  // The whole log is compared, so the second start may add only its request and the reuse line,
  // and no second "proxy started".
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "info [livekit_proxy] start requested for " + host,
                             "info [livekit_proxy] proxy started on 127.0.0.1:" + port + " \u2192 " + host,
                             "info [livekit_proxy] start requested for " + host,
                             "debug [livekit_proxy] reusing existing proxy on port " + port + " for " + host,
                         }));
}

// Each relay has a secret of its own, from the system's random source; a reuse
// answers the running relay's.
TEST(VoiceRelayControl, EachRelayHasASecretPathOfItsOwn) {
  TlsServer a(server_cert(), Serve::echo), b(server_cert(), Serve::echo);
  Relay relay;
  // Puts the real generator back in place of the fixed secret that the Relay fixture sets.
  relay.deps.new_secret = random_secret;
  relay.pin(a.host(), server_cert().fingerprint);
  relay.pin(b.host(), server_cert().fingerprint);
  auto first = relay.start(a.host()).value();
  // The complete answer must be equal: a reuse gives the running relay's port and its secret path,
  // not a newly made one.
  EXPECT_EQ(relay.start(a.host()).value(), first);
  auto second = relay.start(b.host()).value();
  for (const auto& answer : {first, second}) {
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_EQ(answer.size(), 2u);
    const std::string prefix = answer["pathPrefix"].get<std::string>();
    // One slash and 32 hexadecimal digits; the search in the next check starts at index 1 to skip
    // the slash.
    EXPECT_EQ(prefix.size(), 33u) << prefix;
    EXPECT_EQ(prefix.find_first_not_of("0123456789abcdef", 1), std::string::npos) << prefix;
  }
  EXPECT_NE(first["pathPrefix"], second["pathPrefix"]);
  Client client(second["port"].get<std::uint16_t>());
  // A request that asks for no upgrade is answered once: a second one on the
  // connection would go on without its path taken off.
  client.send("GET " + second["pathPrefix"].get<std::string>() +
              "/rtc HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n");
  // The client's keep-alive is replaced by close, Host is rewritten, and no Origin is added where
  // the request had none.
  const std::string expected = "GET /rtc HTTP/1.1\r\nHost: " + b.host() + "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(client.read(expected.size()), expected);
}

// A certificate accepted after the relay started reaches voice at the next start
// for the same host, whoever accepted it: the relay pinned to the old one is
// replaced (its open connections run on, as with a switch of host).
TEST(VoiceRelayControl, AnAcceptedCertificateStartsANewRelayForItsHost) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  relay.pin(server.host(), testing::make_self_signed().fingerprint);  // the certificate before its renewal
  LogCapture log;
  auto old_port = relay.started(server.host());
  {
    Client refused(old_port);
    refused.send(kUpgrade);
    EXPECT_TRUE(refused.read_ends());
    ASSERT_TRUE(log.wait_for("certificate fingerprint mismatch"));
  }
  // Changes only the store and does not touch the relay. The running relay keeps its old pin until
  // the next start compares it with the stored one.
  ASSERT_TRUE(trust::accept_cert_fingerprint(relay.app, server.host(), server_cert().fingerprint));
  auto new_port = relay.started(server.host());
  EXPECT_NE(new_port, old_port);
  EXPECT_TRUE(refuses(old_port));
  EXPECT_EQ(log.lines_with("stopping old proxy"),
            (std::vector<std::string>{"info [livekit_proxy] stopping old proxy for " + server.host() +
                                      " (its certificate changed)"}));
  Client client(new_port);
  client.send(kUpgrade);
  EXPECT_EQ(client.read(rewritten_upgrade(server.host()).size()), rewritten_upgrade(server.host()));
  // Unchanged since: the same relay again.
  EXPECT_EQ(relay.started(server.host()), new_port);

  // A pin that went (or a store that cannot be read) leaves no relay on the old one.
  relay.deps.lookup_fingerprint = [](const std::string&) {
    return Result<std::optional<std::string>>(std::optional<std::string>());
  };
  // The lookup succeeds but finds no pin. The start must fail and still stop the running relay,
  // rather than leave it serving with a pin that is no longer stored.
  EXPECT_FALSE(relay.start(server.host()));
  EXPECT_FALSE(relay.state.port);
  EXPECT_TRUE(refuses(new_port));
}

TEST(VoiceRelayControl, AnotherHostReplacesTheRelayButNotItsConnections) {
  TlsServer a(server_cert(), Serve::echo), b(server_cert(), Serve::echo);
  Relay relay;
  relay.pin(a.host(), server_cert().fingerprint);
  relay.pin(b.host(), server_cert().fingerprint);
  LogCapture log;
  auto port_a = relay.started(a.host());
  Client open_through_a(port_a);
  open_through_a.send(kUpgrade);
  // Waits for the echoed head, so the connection is fully relayed before the switch, and leaves no
  // unread bytes to mix with the later check.
  ASSERT_EQ(open_through_a.read(rewritten_upgrade(a.host()).size()), rewritten_upgrade(a.host()));

  auto port_b = relay.started(b.host());
  EXPECT_NE(port_a, port_b);
  EXPECT_EQ(log.lines_with("stopping old proxy"),
            (std::vector<std::string>{"info [livekit_proxy] stopping old proxy for " + a.host() + " (switching to " +
                                      b.host() + ")"}));
  EXPECT_TRUE(refuses(port_a));
  open_through_a.send("still relayed");
  // "still relayed" is 13 bytes. It goes through the relay whose port has just been shown to
  // refuse new connections.
  EXPECT_EQ(open_through_a.read(13), "still relayed");
  EXPECT_EQ(relay.state.remote_host, b.host());
}

// Two connections the relay accepted: one carried through to the remote, one
// still sending its head.
struct AcceptedPair {
  // On return both connections are known to the relay. The echoed head is read completely, so that
  // both_end() finds the end of the stream and not a leftover byte.
  AcceptedPair(std::uint16_t port, const std::string& remote_host, const LogCapture& log)
      : relayed(port), waiting_for_head(port) {
    relayed.send(kUpgrade);
    EXPECT_EQ(relayed.read(rewritten_upgrade(remote_host).size()), rewritten_upgrade(remote_host));
    waiting_for_head.send("GET");
    // Connecting succeeds as soon as the kernel queues the connection, so only the second log
    // record shows that the relay has taken it.
    EXPECT_TRUE(log.wait_for("accepted connection", 2));
  }
  bool both_end() { return relayed.read_ends() && waiting_for_head.read_ends(); }

  Client relayed;
  Client waiting_for_head;
};

TEST(VoiceRelayControl, StopClosesThePortAndItsConnections) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  relay.stop();  // nothing running: still null
  LogCapture log;
  auto port = relay.serve(server);
  AcceptedPair open(port, server.host(), log);
  relay.stop();
  EXPECT_TRUE(refuses(port));
  EXPECT_TRUE(open.both_end());
  EXPECT_FALSE(relay.state.port);
  EXPECT_EQ(relay.state.remote_host, "");
  // Each connection ends with a message of its own: this one for the client still sending its
  // head, the next one for the pair that was already copying.
  EXPECT_TRUE(log.wait_for("failed: relay stopped"));
  EXPECT_TRUE(log.wait_for("bidirectional copy ended: relay stopped"));
}

TEST(VoiceRelayControl, RuntimeShutdownEndsTheRelayQuietly) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  LogCapture log;
  auto port = relay.serve(server);
  AcceptedPair open(port, server.host(), log);
  relay.app.runtime().stop();  // cancels the scope's tasks and waits for them
  // Without this the destructor would try to run stop_livekit_proxy on the stopped runtime.
  relay.runtime_stopped = true;
  EXPECT_EQ(relay.app.runtime().tasks().running(), 0u);
  EXPECT_TRUE(open.both_end());
  EXPECT_TRUE(refuses(port));
  // A cancelled accept is the normal end here and must not be logged or counted as an error.
  EXPECT_TRUE(log.lines_with("accept error").empty());
}

TEST(VoiceRelayControl, StartNeedsAPinUnderTheHostKey) {
  Relay relay;
  const std::string fp = server_cert().fingerprint;
  // A pin for one port does not count for another: 8443 is pinned and 443 is still refused.
  relay.pin("media.example:8443", fp);
  auto refused = relay.start("media.example:443");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "no trusted certificate fingerprint for media.example:443. Connect via WebSocket first to establish TOFU "
            "trust.");
  // "host:443" and "host" are one key, however the pin was written.
  relay.pin("Media.Example:443", fp);
  // The start succeeds although nothing is set up behind this name: it only needs the pin and a
  // local port, and the remote is dialled per connection.
  EXPECT_TRUE(relay.start("media.example:443"));
  EXPECT_TRUE(relay.start("media.example:8443"));

  Relay unreadable;
  // A directory in place of the file makes the store unreadable. The start must report that, and
  // not the message for a missing pin.
  std::filesystem::create_directory(unreadable.app.data_dir() / "certs.json");
  auto failed = unreadable.start("media.example:443");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to open certs store: certs.json is not a file");
}

TEST(VoiceRelayControl, FailedSwitchLeavesNoRelayRunning) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  LogCapture log;
  auto port = relay.serve(server);
  ASSERT_FALSE(relay.start("unpinned.example:443"));
  // The running relay is stopped before the new host's pin turns out to be missing. The port is
  // cleared while remote_host still names the old host, so it is the port that tells whether a
  // relay runs.
  EXPECT_FALSE(relay.state.port);
  EXPECT_EQ(relay.state.remote_host, server.host());
  EXPECT_TRUE(refuses(port));
  // The same host as the one left in the state, yet nothing runs, so this must start a relay and
  // not answer with the old port.
  auto again = relay.started(server.host());
  EXPECT_NE(again, 0);
  EXPECT_EQ(log.lines_with("proxy started").size(), 2u);
  EXPECT_EQ(log.lines_with("stopping old proxy").size(), 1u);  // only the failed switch's
}

TEST(VoiceRelayControl, ListenerFailuresAreAnswered) {
  Relay relay;
  // Pinned without a port and started with ":443": both lead to the same key, so the start gets
  // past the pin and reaches the listener.
  relay.pin("media.example", server_cert().fingerprint);
  relay.deps.open_listener = [](asio::any_io_executor) -> Result<std::unique_ptr<Listener>> {
    return fail("Address already in use");
  };
  EXPECT_EQ(relay.start("media.example:443").error(), "livekit proxy bind failed: Address already in use");

  // A listener that opens but cannot tell its port, to reach the second failure, which has an
  // error prefix of its own.
  struct NoAddress : Listener {
    Result<std::uint16_t> local_port() const override { return fail("Bad file descriptor"); }
    asio::awaitable<std::pair<boost::system::error_code, tcp::socket>> accept(asio::any_io_executor e) override {
      co_return std::pair{boost::system::error_code(asio::error::bad_descriptor), tcp::socket(e)};
    }
    void close() override {}
  };
  relay.deps.open_listener = [](asio::any_io_executor) -> Result<std::unique_ptr<Listener>> {
    return std::unique_ptr<Listener>(std::make_unique<NoAddress>());
  };
  EXPECT_EQ(relay.start("media.example:443").error(), "livekit proxy local_addr: Bad file descriptor");
  EXPECT_FALSE(relay.state.port);
}

TEST(VoiceRelayControl, FiveAcceptErrorsInARowEndTheRelay) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  relay.pin(server.host(), server_cert().fingerprint);
  auto script = std::make_shared<FailingListener::Script>();
  // Four failures count up to 4/5, the real accept sets the count back, and the next failure is
  // 1/5 again. After that the script is empty and the loop waits in a real accept.
  script->fail_next = {true, true, true, true, false, true};
  relay.deps.open_listener = [script](asio::any_io_executor e) -> Result<std::unique_ptr<Listener>> {
    auto real = open_loopback_listener(e);
    if (!real) return real;
    return std::unique_ptr<Listener>(std::make_unique<FailingListener>(std::move(*real), script));
  };
  LogCapture log;
  auto port = relay.started(server.host());
  ASSERT_TRUE(log.wait_for("(4/5)"));
  {
    Client client(port);
    client.send(kUpgrade);
    EXPECT_EQ(client.read(rewritten_upgrade(server.host()).size()), rewritten_upgrade(server.host()));
  }
  ASSERT_TRUE(log.wait_for("accepted connection from 127.0.0.1:"));
  // Five records in all: four before the successful accept and one after it.
  ASSERT_TRUE(log.wait_for("accept error (", 5));
  const std::string error = "error [livekit_proxy] accept error ";
  const std::string cause = ": " + boost::system::error_code(EBADF, boost::system::system_category()).message();
  EXPECT_EQ(log.lines_with("accept error ("),
            (std::vector<std::string>{error + "(1/5)" + cause, error + "(2/5)" + cause, error + "(3/5)" + cause,
                                      error + "(4/5)" + cause, error + "(1/5)" + cause}));

  {
    // The loop is already waiting in a real accept and reads the script again only after that one
    // returns, so a connection is needed to set the five failures off.
    std::lock_guard lock(script->mutex);
    script->fail_next = {true, true, true, true, true};
  }
  Client wakes_the_loop(port);  // the error after the success waits for no one; the next accept does
  wakes_the_loop.send(kUpgrade);
  ASSERT_TRUE(log.wait_for("stopping proxy loop"));
  EXPECT_EQ(log.lines_with("accept error (").back(), error + "(5/5)" + cause);
  EXPECT_EQ(log.lines_with("stopping proxy loop"),
            (std::vector<std::string>{"error [livekit_proxy] 5 consecutive accept errors, stopping proxy loop"}));
  // Polled, because the log record may be written before the port is closed.
  EXPECT_TRUE(comes_to_refuse(port));

  // The loop ended by itself, without a stop. The next start for the same host must notice that
  // and open a new relay instead of reusing the dead one.
  auto fresh = relay.started(server.host());
  EXPECT_NE(fresh, port);
  EXPECT_EQ(log.lines_with("proxy started").size(), 2u);
  EXPECT_TRUE(log.lines_with("reusing").empty());
}

// Errors another program can cause by opening connections never end the loop.
TEST(VoiceRelayControl, AcceptErrorsOfAShortageDoNotEndTheRelay) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  relay.pin(server.host(), server_cert().fingerprint);
  auto script = std::make_shared<FailingListener::Script>();
  relay.deps.open_listener = [script](asio::any_io_executor e) -> Result<std::unique_ptr<Listener>> {
    auto real = open_loopback_listener(e);
    if (!real) return real;
    return std::unique_ptr<Listener>(std::make_unique<FailingListener>(std::move(*real), script));
  };
  LogCapture log;
  auto port = relay.started(server.host());
  std::size_t errors = 0;
  for (int error : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED}) {
    SCOPED_TRACE(error);
    {
      std::lock_guard lock(script->mutex);
      script->error = error;
      // Seven failures are more than the five that end a relay for other errors, so the loop lives
      // on only if these are not counted. The last entry lets the loop return to a real accept.
      script->fail_next = {true, true, true, true, true, true, true, false};
    }
    // The accept under way takes this one; seven failures follow, then the next real accept.
    Client client(port);
    client.send(kUpgrade);
    EXPECT_EQ(client.read(rewritten_upgrade(server.host()).size()), rewritten_upgrade(server.host()));
    // Said once per run of them.
    ++errors;
    // With a colon this is the record for a shortage; the counted errors are written as "accept
    // error (n/5)". The test relies on this difference again at its end.
    ASSERT_TRUE(log.wait_for("accept error: ", errors));
    EXPECT_NE(log.lines_with("accept error: ").back().find(std::strerror(error)), std::string::npos);
    // The script used up: the loop waits in a real accept again.
    const auto until = std::chrono::steady_clock::now() + testing::kWaitLimit;
    for (;;) {
      {
        std::lock_guard lock(script->mutex);
        // Waits until the last entry has been taken, so that the next round does not overwrite a
        // script still in use.
        if (script->fail_next.empty()) break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      std::this_thread::sleep_for(5ms);
    }
  }
  Client after(port);
  after.send(kUpgrade);
  EXPECT_EQ(after.read(rewritten_upgrade(server.host()).size()), rewritten_upgrade(server.host()));
  EXPECT_TRUE(log.lines_with("stopping proxy loop").empty());
  EXPECT_TRUE(log.lines_with("accept error (").empty());
}

// ---- the voice addresses the page may dial itself

TEST(VoiceAddress, OnlyAHostOfPublicAddressesIsDialledDirectly) {
  const std::map<std::string, std::vector<std::string>> names = {
      {"media.example", {"8.8.8.8", "2606:4700::1111"}},
      {"here.example", {"127.0.0.1"}},
      {"lan.example", {"10.0.0.5"}},
      {"mixed.example", {"8.8.8.8", "192.168.1.1"}},
  };
  // Records every lookup in order. "media.example" is in two cases but is expected here once: the
  // port "44x" is refused before the name is resolved.
  std::vector<std::string> looked_up;
  net::Resolver resolve = [&](const std::string& name, const std::string&) -> Result<std::vector<sockaddr_storage>> {
    looked_up.push_back(name);
    auto found = names.find(name);
    if (found == names.end()) return fail("Name or service not known");
    std::vector<sockaddr_storage> out;
    // The literal is dereferenced unchecked, so each address in `names` has to be a valid one.
    for (const auto& text : found->second) out.push_back(*net::address_literal(text));
    return out;
  };
  // One bad address is enough to refuse a name: "mixed.example" has a public address first and is
  // still turned down for 192.168.1.1. IPv6 addresses appear in brackets in the message.
  const struct {
    std::string host, port;
    std::optional<std::string> refusal;  // none: dialled
  } cases[] = {
      {"media.example", "443", std::nullopt},
      {"8.8.8.8", "7880", std::nullopt},
      {"here.example", "7880",
       "refused to connect to here.example: its address 127.0.0.1 is local, private or reserved"},
      {"lan.example", "443", "refused to connect to lan.example: its address 10.0.0.5 is local, private or reserved"},
      {"mixed.example", "443",
       "refused to connect to mixed.example: its address 192.168.1.1 is local, private or reserved"},
      {"127.0.0.1", "443", "refused to connect to 127.0.0.1: its address 127.0.0.1 is local, private or reserved"},
      {"fd00::5", "443", "refused to connect to [fd00::5]: its address [fd00::5] is local, private or reserved"},
      {"gone.example", "443", "cannot resolve gone.example: Name or service not known"},
      {"media.example", "44x", "voice address with a bad port: 44x"},
      {"", "443", "voice address without a host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + c.port);
    auto checked = check_voice_address(c.host, c.port, resolve);
    if (c.refusal) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.refusal);
    } else {
      EXPECT_TRUE(checked) << checked.error();
    }
  }
  // Address literals are judged as written, without a lookup.
  EXPECT_EQ(looked_up, (std::vector<std::string>{"media.example", "here.example", "lan.example", "mixed.example",
                                                 "gone.example"}));
}

// ---- a flood of idle connections from another program, under a low file limit

// The process's limit of open files, lowered for a test's lifetime.
class FileLimit {
 public:
  explicit FileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one back without special rights.
    rlimit lowered = before_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  bool ok() const { return ok_; }

 private:
  rlimit before_{};
  bool ok_ = false;
};

// Linux only, through /proc. The count includes the descriptor that the directory iterator itself
// holds while counting.
std::size_t open_files() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Another process that opens `count` connections to the port, sends nothing and
// holds them until it is ended. Only system calls after the fork.
class IdleFlood {
 public:
  IdleFlood(std::uint16_t port, int count) {
    // The child writes one byte when its connections are under way, and the constructor waits for
    // that byte before it returns.
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      rlimit raised{};
      ::getrlimit(RLIMIT_NOFILE, &raised);
      // The child inherits the lowered soft limit and would run out early, so it goes up to the
      // hard limit. This changes the child's limit alone.
      raised.rlim_cur = raised.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &raised);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      for (int i = 0; i < count; ++i) {
        // Non-blocking, so connect returns at once even when the relay is slow to accept. The
        // descriptors are not kept anywhere: they stay open until the process is killed.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      }
      char done = 1;
      [[maybe_unused]] auto n = ::write(ready[1], &done, 1);
      // The child must never return from here, or it would run on as a second copy of the test.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char done = 0;
    // The parent has closed its own writing end, so if the child dies early or the fork failed,
    // this read returns at the end of the pipe instead of waiting forever.
    [[maybe_unused]] auto n = ::read(ready[0], &done, 1);
    ::close(ready[0]);
  }
  ~IdleFlood() {
    // After a failed pipe or fork pid_ is -1, and kill with -1 would signal every process the user
    // may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(VoiceRelayControl, AFloodOfIdleConnectionsLeavesThePagesDialThrough) {
  TlsServer server(server_cert(), Serve::echo);
  Relay relay;
  // At most this many connections may wait for their head; the bound must stay below the 40 spare
  // descriptors set further down, or the relay would run out of files first.
  relay.deps.limits.waiting_for_head = 16;
  LogCapture log;
  auto port = relay.serve(server);
  // Room for the bound and the page's connection, far from room for the flood.
  FileLimit limit(open_files() + 40);
  ASSERT_TRUE(limit.ok());
  constexpr int kFlood = 400;
  IdleFlood flood(port, kFlood);
  ASSERT_TRUE(flood.started());
  // 200 accepted connections are far more than the 40 spare descriptors, so the relay can have
  // come this far only by ending earlier ones.
  ASSERT_TRUE(log.wait_for("accepted connection from", 200));
  // Dialled more than once while the flooding process still holds its sockets, so one lucky moment
  // is not enough.
  for (int dial = 0; dial < 3; ++dial) {
    SCOPED_TRACE(dial);
    Client client(port);
    ASSERT_TRUE(client.connected());
    client.send(kUpgrade);
    EXPECT_EQ(client.read(rewritten_upgrade(server.host()).size()), rewritten_upgrade(server.host()));
  }
  EXPECT_TRUE(log.lines_with("stopping proxy loop").empty());
  // Shows how the room was made: the connection that had waited longest without a request was
  // ended.
  EXPECT_FALSE(log.lines_with("sent no request: the oldest ended").empty());
}

}  // namespace
}  // namespace zorvane::livekit_proxy
