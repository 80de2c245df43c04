// The shell's HTTP service against a real TLS server on loopback.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "command_call.hpp"
#include "fake_app.hpp"
#include "loopback_socket.hpp"
#include "net/address_policy.hpp"
#include "shell/plugins/http_plugin.hpp"
#include "test_tls.hpp"
#include "trust/cert_store.hpp"
#include "trust/http_trust.hpp"

namespace zorvane::shell {
namespace {

using namespace std::chrono_literals;

// Answers every request with "ok"; counts what it received after each handshake.
class HttpsServer {
 public:
  // Content-Length counts exactly the two bytes of "ok", and Connection: close matches serve(),
  // which handles one request per connection and then closes it.
  static std::string ok_answer() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  }
  // The thread starts in the constructor body, once every member exists, because serve() reads
  // ctx_, answer_, stop_ and the listener from its first pass on.
  explicit HttpsServer(const ::testing::TestCert& cert, std::string answer = ok_answer())
      : ctx_(::testing::new_server_context(cert)), answer_(std::move(answer)) {
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag lets serve() leave its loop, the join waits for the connection in
  // hand, and only then may the context go, since serve() makes each SSL object from it.
  ~HttpsServer() {
    stop_ = true;
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::string host() const { return listener_.host(); }
  // Counts decrypted request bytes, never handshake traffic, so zero means that no HTTP reached
  // this server even if clients connected.
  std::size_t bytes_received() const { return bytes_; }
  int connections() const { return connections_; }

 private:
  // Handles connections strictly one after another, so a slow client delays the next one. Tests
  // that need requests side by side use ConcurrentHttpsServer.
  void serve() {
    while (!stop_) {
      // The short wait bounds how long the destructor blocks: with no client the call returns a
      // negative value after about 20 ms and the loop looks at stop_ again.
      int client = listener_.accept_within(20ms);
      if (client < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) {
        std::string request = ::testing::read_request_head(ssl);
        bytes_ += request.size();
        // An empty head means the client finished the handshake but sent no request, so there is
        // nothing to answer.
        if (!request.empty()) SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
        SSL_shutdown(ssl);
      } else {
        // A refused handshake may still deliver what the client sent after it.
        char buffer[4096];
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n > 0) bytes_ += static_cast<std::size_t>(n);
      }
      SSL_free(ssl);
      close(client);
      // Raised last, after bytes_ is updated and the socket closed. A test that has seen the
      // connection counted can therefore rely on bytes_received() including it, but it may have to
      // wait for the count after its own request has failed.
      ++connections_;
    }
  }

  ::testing::LoopbackListener listener_;
  SSL_CTX* ctx_;
  std::string answer_;
  // The flag and the two counters are atomic because the test's thread and the serving thread use
  // them at the same time without a lock.
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> bytes_{0};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Serves each connection on a thread of its own. A path "/size/N" is answered with N
// bytes; "/hold" holds the connection without answering until release() (or the end).
class ConcurrentHttpsServer {
 public:
  // Started in the body so that the mutex, the condition variable and handlers_, declared after
  // acceptor_, are already built when the loop first uses them.
  explicit ConcurrentHttpsServer(const ::testing::TestCert& cert) : ctx_(::testing::new_server_context(cert)) {
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Held handlers must be released first or their joins would never return. The acceptor is joined
  // before handlers_ is walked, because it may still be adding to that vector, and the context is
  // freed once no thread can use it.
  ~ConcurrentHttpsServer() {
    release();
    stop_ = true;
    acceptor_.join();
    for (auto& t : handlers_) t.join();
    SSL_CTX_free(ctx_);
  }
  std::string host() const { return listener_.host(); }
  // The release is lasting: released_ is never set back, so a "/hold" request that arrives later
  // passes straight through its wait.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until `n` requests are held at once.
  bool wait_held(int n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_ >= n; });
  }
  int held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  // The most requests held at once (a held request ends before its answer is sent).
  int most_held() const {
    std::lock_guard lock(mutex_);
    return most_held_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      int client = listener_.accept_within(20ms);
      if (client >= 0) handlers_.emplace_back([this, client] { serve(client); });
    }
  }

  // Runs on its own thread and owns the socket and the SSL object until it closes them. A failed
  // handshake leaves the request and the path empty, so such a connection is never counted as
  // held.
  void serve(int client) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, client);
    std::string request = SSL_accept(ssl) == 1 ? ::testing::read_request_head(ssl) : "";
    // For "GET /size/10 HTTP/1.1" the path starts at 4 and the next space is at 12, so 12 - 4 = 8
    // characters are taken: "/size/10". The length test keeps substr from throwing on an empty or
    // very short head.
    std::string path = request.size() > 4 ? request.substr(4, request.find(' ', 4) - 4) : "";  // after "GET "
    if (path == "/hold") {
      std::unique_lock lock(mutex_);
      most_held_ = std::max(most_held_, ++held_);
      changed_.notify_all();
      // Waiting gives up the mutex, so other requests can enter and be counted. It is held again
      // for the decrement, which comes before the answer: a client thread freed by this answer
      // cannot send its next request while this one still counts.
      changed_.wait(lock, [&] { return released_; });
      --held_;
    }
    // "/size/" is six characters, so "/size/1001" leaves "1001" for the number. Other paths,
    // "/hold" among them, get two bytes.
    std::size_t size = path.starts_with("/size/") ? std::stoul(path.substr(6)) : 2;
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                         "\r\nConnection: close\r\n\r\n" + std::string(size, 'x');
    // The client may have gone by now, for example after its time limit ran out during a hold.
    // With SIGPIPE ignored by the fixture, that only makes this write fail and the handler goes on
    // to clean up.
    SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(client);
  }

  ::testing::LoopbackListener listener_;
  SSL_CTX* ctx_;
  std::atomic<bool> stop_{false};
  // Guards held_, most_held_ and released_; mutable so that the const getters can lock it.
  // changed_ signals both a new held request and the release, hence notify_all: the waiters wait
  // for different things.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  int most_held_ = 0;
  bool released_ = false;
  std::thread acceptor_;
  std::vector<std::thread> handlers_;  // touched by the acceptor only, until it has ended
};

// Relays one connection to a TLS server, but ends it after the server's first two
// encrypted records (in TLS 1.3 its extensions, then its certificate): the client
// sees the certificate, and never the signature that proves the server holds its key.
class CertificateOnlyRelay {
 public:
  // The thread starts in the initializer list, which works because listener_ is declared before
  // thread_ and so exists already. The target is a port in host byte order.
  explicit CertificateOnlyRelay(std::uint16_t target) : thread_([this, target] { relay(target); }) {}
  // The join ends even if the test never connects: relay() gives up waiting for a client after
  // about 5 s, and pump() after 5 s without traffic.
  ~CertificateOnlyRelay() { thread_.join(); }
  std::string host() const { return listener_.host(); }

 private:
  void relay(std::uint16_t target) {
    int client = -1;
    // At most 250 waits of 20 ms, about 5 s, for the single client this relay serves.
    for (int i = 0; i < 250 && client < 0; ++i) client = listener_.accept_within(20ms);
    if (client < 0) return;
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(target);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) pump(client, server);
    close(server);
    close(client);
  }

  // Client bytes pass through as they come, while server bytes are collected and passed on by
  // whole record, so that the cut falls exactly on a record boundary. Returning from here, for
  // whatever reason, makes relay() close both sockets.
  static void pump(int client, int server) {
    std::string from_server;
    int encrypted = 0;
    char buffer[16384];
    for (;;) {
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(ends, 2, 5000) <= 0) return;
      // Any event counts, not just readable data: a hangup or an error also leads to the read,
      // which then returns zero or less and ends the relay.
      if (ends[0].revents) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0 || write(server, buffer, static_cast<std::size_t>(n)) != n) return;
      }
      if (ends[1].revents) {
        ssize_t n = read(server, buffer, sizeof buffer);
        if (n <= 0) return;
        // One read may bring part of a record or several at once, so the bytes gather here and an
        // incomplete tail stays for the next round.
        from_server.append(buffer, static_cast<std::size_t>(n));
        // Whole records only, each a 5-byte header (type 23: encrypted) and its body.
        while (from_server.size() >= 5) {
          // The body length is in bytes 3 and 4, high byte first: 0x01 and 0x2C give 300, so the
          // whole record is 305 bytes. The casts keep a byte of 0x80 or more from being read as a
          // negative number.
          std::size_t length =
              5 + ((static_cast<unsigned char>(from_server[3]) << 8) | static_cast<unsigned char>(from_server[4]));
          if (from_server.size() < length) break;
          if (write(client, from_server.data(), length) != static_cast<ssize_t>(length)) return;
          // The second encrypted record has already been written to the client when this returns.
          // The server's hello and other records sent in the clear have different types and pass
          // without being counted.
          if (from_server[0] == 23 && ++encrypted == 2) return;
          from_server.erase(0, length);
        }
      }
    }
  }

  ::testing::LoopbackListener listener_;
  std::thread thread_;
};

// The first list allows and the second denies. Between them the two patterns cover https hosts
// with and without an explicit port; plain http matches neither.
const Scope kGrantedScope{{"https://*:*", "https://*"}, {}};

using Answer = ::testing::CommandAnswer;

// Each test gets a fresh app and a fresh certificate, so no fingerprint recorded by one test is
// seen by another. Plugins are locals of the test bodies and end before the app their policy
// refers to.
class HttpPluginTest : public ::testing::Test {
 protected:
  // With the signal ignored, writing to a closed connection returns an error in the server's
  // thread; by default it would end the whole test process.
  void SetUp() override {
    // The test server's TLS writes go to a client that may have stopped reading at its cap.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::bypass_proxies_for_loopback();
  }

  // The service host given here is the one that is pinned; every other host falls under the
  // address filter and the system's roots. The resolver is left at its default, so tests that need
  // another one fill in HttpPluginOptions themselves.
  HttpPlugin plugin_for(const std::string& service_host, net::AddressFilter allowed = net::is_public_address,
                        HttpLimits limits = {}) {
    HttpPluginOptions options;
    options.certificates = std::make_shared<trust::CertificateStorePolicy>(app, service_host);
    options.address_allowed = std::move(allowed);
    options.limits = limits;
    return HttpPlugin(std::move(options));
  }

  // Sends a fetch; its answer arrives in the future.
  std::future<Answer> start(HttpPlugin& plugin, const std::string& url, Json extra = Json::object(),
                            const Scope& scope = kGrantedScope) {
    Json args = Json::object();
    args["requestId"] = 1;
    args["url"] = url;
    args["method"] = "GET";
    args["headers"] = Json::object();
    args["body"] = nullptr;
    // Applied last, so the caller's values replace the defaults: Json{{"requestId", 4}} overrides
    // the 1 above, and new keys such as timeoutMs are added.
    args.update(extra);
    return ::testing::start_plugin_call(plugin, "fetch", args, scope);
  }

  // The blocking form of start(); note that scope and extra come in the opposite order. The check
  // is an EXPECT because an ASSERT cannot be used in a function that returns a value, so after a
  // missed deadline get() still waits for the answer.
  Answer fetch(HttpPlugin& plugin, const std::string& url, const Scope& scope = kGrantedScope,
               Json extra = Json::object()) {
    auto future = start(plugin, url, std::move(extra), scope);
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }

  ::testing::FakeApp app{1};
  ::testing::TestCert cert = ::testing::make_self_signed();
};

// The first round meets an empty store and records the certificate; the second must match that
// record. Both have to give the same answer, so recording is invisible to the page.
TEST_F(HttpPluginTest, ServiceHostIsTrustedOnFirstUseThenByFingerprint) {
  HttpsServer server(cert);
  auto plugin = plugin_for(server.host());
  for (int round = 0; round < 2; ++round) {
    Answer a = fetch(plugin, "https://" + server.host() + "/api/v1/health");
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["status"], 200);
    EXPECT_EQ(a.value["statusText"], "OK");
    // The server writes "Content-Type", while the answer's header names are in lower case.
    EXPECT_EQ(a.value["headers"]["content-type"], "text/plain");
    EXPECT_EQ(a.value["url"], "https://" + server.host() + "/api/v1/health");
    EXPECT_EQ(a.value["body"], "b2s=");  // "ok"
  }
  EXPECT_EQ(trust::get_cert_fingerprint(app, server.host()).value(), Json(cert.fingerprint));
}

TEST_F(HttpPluginTest, ChangedCertificateFailsBeforeAnythingIsSent) {
  HttpsServer server(cert);
  // The fingerprint of a second, unrelated certificate, so the one the server presents cannot
  // match the record.
  const std::string recorded = ::testing::make_self_signed().fingerprint;
  ASSERT_TRUE(trust::store_cert_fingerprint(app, server.host(), recorded));
  auto plugin = plugin_for(server.host());
  Answer a = fetch(plugin, "https://" + server.host() + "/api/v1/auth/login");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>(),
            "certificate mismatch: " + trust::mismatch_text(server.host(), recorded, cert.fingerprint));
  // The client's failure can arrive before the server's thread has closed and counted the
  // connection, so the count gets up to a second to appear.
  for (int i = 0; i < 100 && server.connections() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.bytes_received(), 0u);
  // A mismatch must leave the record alone; if it were overwritten, the next attempt would accept
  // the changed certificate.
  EXPECT_EQ(trust::get_cert_fingerprint(app, server.host()).value(), Json(recorded));
}

// The service host's pin holds however a URL spells the host: each spelling is
// judged under the one key the relay records, international forms mapped as the
// page's URL parser maps them (a trailing dot and the default port, which loopback
// cannot serve here, are in the trust policy's table of spellings).
TEST_F(HttpPluginTest, EverySpellingOfTheServiceHostIsHeldToItsPin) {
  HttpsServer server(cert);
  // Only the port is taken from the listener, so that the same server can be addressed by the name
  // localhost in its various spellings.
  const std::string port = server.host().substr(server.host().find(':') + 1);
  const std::string key = "localhost:" + port;
  const std::string recorded = ::testing::make_self_signed().fingerprint;
  ASSERT_TRUE(trust::store_cert_fingerprint(app, key, recorded));
  auto plugin = plugin_for(key);
  // Built from the key and not from the spelling, so the loop also checks that each refusal names
  // the host in its one recorded form.
  const std::string refused = "certificate mismatch: " + trust::mismatch_text(key, recorded, cert.fingerprint);
  const std::string spellings[] = {"localhost:" + port, "LOCALHOST:" + port, "LocalHost:" + port,
                                   "\u24dbocalhost:" + port,                                           // ⓛ
                                   "\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54:" + port};  // fullwidth
  for (const auto& spelling : spellings) {
    Answer a = fetch(plugin, "https://" + spelling + "/api/v1/users/@me");
    EXPECT_FALSE(a.ok) << spelling;
    EXPECT_EQ(a.value, refused) << spelling;
    // Compares the whole store, so a second entry under another spelling would fail here even
    // though the original record is intact.
    EXPECT_EQ((*trust::open_cert_store(app))->entries(), Json({{key, recorded}})) << spelling;
  }
  EXPECT_EQ(server.bytes_received(), 0u);

  // With its own fingerprint recorded, every spelling reaches it.
  ASSERT_TRUE(trust::accept_cert_fingerprint(app, key, cert.fingerprint));
  // The plugin is not rebuilt: a fingerprint accepted in the store has to count for requests of a
  // plugin that is already running.
  for (const auto& spelling : spellings) {
    Answer a = fetch(plugin, "https://" + spelling + "/api/v1/health");
    EXPECT_TRUE(a.ok) << spelling << " " << a.value.dump();
  }
}

// The page's word makes no host pinned: a request it marks pinned to a host other
// than the service host is judged as any other (the public-addresses rule, the
// system's roots) and records nothing, under no spelling.
TEST_F(HttpPluginTest, ThePagesPinnedFlagNeitherPinsNorLetsALocalAddressThrough) {
  HttpsServer server(cert);
  const std::string port = server.host().substr(server.host().find(':') + 1);
  // Names under .invalid are reserved and never resolve. Using one as the service host means that
  // none of the loopback URLs below can be the pinned host.
  auto plugin = plugin_for("service.invalid");
  for (const std::string host : {"127.0.0.1", "localhost", "\u24dbocalhost"}) {
    Answer a = fetch(plugin, "https://" + host + ":" + port + "/", kGrantedScope, Json{{"pinned", true}});
    ASSERT_FALSE(a.ok) << host;
    EXPECT_NE(a.value.get<std::string>().find("is local, private or reserved"), std::string::npos) << a.value.dump();
  }
  // The server is listening, so a count of zero shows that the address was refused before a
  // connection was opened.
  EXPECT_EQ(server.connections(), 0);
  // Letting every address through takes the first barrier away, so the request gets as far as TLS,
  // where the self-signed certificate has to fail against the system's roots.
  auto anywhere = plugin_for("service.invalid", [](const sockaddr&) { return true; });
  Answer a = fetch(anywhere, "https://" + server.host() + "/", kGrantedScope, Json{{"pinned", true}});
  ASSERT_FALSE(a.ok);
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(a.value.get<std::string>().rfind("error sending request for url (", 0), 0u) << a.value.dump();
  EXPECT_EQ((*trust::open_cert_store(app))->entries(), Json::object());

  // The service host spelled with ⓛ is the service host: its record, under its key.
  auto service = plugin_for("localhost:" + port);
  a = fetch(service, "https://\u24dbocalhost:" + port + "/api/v1/health");
  EXPECT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ((*trust::open_cert_store(app))->entries(), Json({{"localhost:" + port, cert.fingerprint}}));
}

TEST_F(HttpPluginTest, AFirstUseIsRecordedOnlyOnceTheHostProvedItHoldsItsKey) {
  HttpsServer server(cert);
  CertificateOnlyRelay relay(static_cast<std::uint16_t>(std::stoi(server.host().substr(server.host().find(':') + 1))));
  auto plugin = plugin_for(relay.host());
  // Through the relay the client receives the certificate but the handshake never completes. A
  // policy that recorded on sight of the certificate would leave an entry behind, which the null
  // below rules out.
  Answer a = fetch(plugin, "https://" + relay.host() + "/api/v1/health");
  EXPECT_FALSE(a.ok) << a.value.dump();
  EXPECT_EQ(trust::get_cert_fingerprint(app, relay.host()).value(), Json(nullptr));
}

TEST_F(HttpPluginTest, OtherHostsNeedTheSystemRoots) {
  HttpsServer server(cert);
  // The open filter makes sure that the failure comes from the certificate check and not from the
  // loopback address.
  auto plugin = plugin_for("service.invalid", [](const sockaddr&) { return true; });
  Answer a = fetch(plugin, "https://" + server.host() + "/image.png");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>().rfind("error sending request for url (", 0), 0u) << a.value.dump();
  EXPECT_EQ(trust::get_cert_fingerprint(app, server.host()).value(), Json(nullptr));
}

TEST_F(HttpPluginTest, OtherHostsReachOnlyPublicAddresses) {
  HttpsServer server(cert);
  const std::string port = server.host().substr(server.host().find(':') + 1);
  auto plugin = plugin_for("service.invalid");
  // The same machine by name, as IPv4, as IPv6 and as IPv4 mapped into IPv6; the last one would
  // slip past a filter that looked only for ::1.
  for (const std::string host : {"localhost", "127.0.0.1", "[::1]", "[::ffff:127.0.0.1]"}) {
    Answer a = fetch(plugin, "https://" + host + ":" + port + "/og");
    ASSERT_FALSE(a.ok) << host;
    EXPECT_NE(a.value.get<std::string>().find("is local, private or reserved"), std::string::npos) << a.value.dump();
  }
  // Numbers that only a lenient reader takes for 127.0.0.1 are no URL of ours at all.
  for (const std::string host : {"127.1", "2130706433"}) {
    Answer a = fetch(plugin, "https://" + host + ":" + port + "/og");
    EXPECT_FALSE(a.ok) << host;
  }
  EXPECT_EQ(server.connections(), 0);

  // The service host itself on loopback is pinned, and reachable.
  auto service = plugin_for(server.host());
  Answer a = fetch(service, "https://" + server.host() + "/api/v1/health");
  EXPECT_TRUE(a.ok) << a.value.dump();
}

TEST_F(HttpPluginTest, ARedirectToALocalAddressIsRefused) {
  // Has to exist before the service, whose redirect carries this server's port.
  HttpsServer target(cert);
  const std::string target_port = target.host().substr(target.host().find(':') + 1);
  HttpsServer service(cert, "HTTP/1.1 302 Found\r\nLocation: https://localhost:" + target_port +
                                "/inside\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  auto plugin = plugin_for(service.host());
  Answer a = fetch(plugin, "https://" + service.host() + "/out");
  ASSERT_FALSE(a.ok);
  // The first request goes to the pinned host and is let through, so this error shows that a
  // redirect's target is judged anew as an ordinary host.
  EXPECT_EQ(a.value, "refused to connect to localhost: its address 127.0.0.1 is local, private or reserved");
  EXPECT_EQ(target.connections(), 0);
}

TEST_F(HttpPluginTest, TheBodyIsReadUpToItsCap) {
  const std::string body(100'000, 'x');
  HttpsServer server(cert, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  auto plugin = plugin_for(server.host());
  Json cap = Json::object();
  // This limit comes from the caller and shortens the body while the request still succeeds. The
  // service's own max_response_bytes makes the request fail, as
  // ABodyAboveTheCapFailsWithItsOwnError shows.
  cap["maxBodyBytes"] = 1000;
  Answer a = fetch(plugin, "https://" + server.host() + "/page", kGrantedScope, cap);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["status"], 200);
  // Base64 turns each started group of 3 bytes into 4 characters: (1000 + 2) / 3 = 334 groups, so
  // 1336 characters.
  EXPECT_EQ(a.value["body"].get<std::string>().size(), 4u * ((1000 + 2) / 3));  // Base64 of 1000 bytes
}

// The port stays zero. The test that connects through this address still expects to reach its
// server, so the port has to come from the URL.
sockaddr_storage loopback_v4() {
  sockaddr_storage storage{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return storage;
}

// A resolver that answers slowly keeps neither the request past its limit, nor a
// cancelled request, nor the service's end waiting for it.
TEST_F(HttpPluginTest, ASlowLookupKeepsTheRequestsLimitAndItsCancel) {
  // Shared ownership, because a lookup may still be running after the plugin, and even this test's
  // locals, are gone; the lambda's copy keeps the flag alive for it.
  auto answering = std::make_shared<std::atomic<bool>>(false);
  HttpPluginOptions options;
  options.certificates = std::make_shared<trust::CertificateStorePolicy>(app, "service.invalid");
  options.resolve = [answering](const std::string&, const std::string&) -> Result<std::vector<sockaddr_storage>> {
    // A lookup lasts up to 10 s unless the flag is set, far longer than any wait below, so none of
    // the three requests can end because its lookup did.
    for (int i = 0; i < 1000 && !*answering; ++i) std::this_thread::sleep_for(10ms);
    return std::vector<sockaddr_storage>{loopback_v4()};
  };
  const std::string url = "https://slow-lookup.test/og";
  std::future<Answer> at_close;
  std::chrono::steady_clock::time_point closing;
  {
    // The plugin lives in an inner block so that its destructor runs at a known point, between the
    // two clock readings.
    HttpPlugin plugin(std::move(options));
    auto limited = start(plugin, url, Json{{"requestId", 1}, {"timeoutMs", 200}});
    auto cancelled = start(plugin, url, Json{{"requestId", 2}});
    ASSERT_EQ(limited.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(limited.get().value, "request timed out after 0.2s: " + url);
    // Cancelling goes by requestId, so each request in this test has an id of its own. The
    // responder ignores its answer, since only the cancelled fetch matters.
    plugin.handle({"fetch_cancel", Json{{"requestId", 2}}, kGrantedScope, nullptr, Responder([](bool, Json) {})});
    ASSERT_EQ(cancelled.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(cancelled.get().value, "request cancelled");
    at_close = start(plugin, url, Json{{"requestId", 3}});
    // Gives the third request time to get into its lookup, so that closing meets a running one.
    std::this_thread::sleep_for(100ms);
    closing = std::chrono::steady_clock::now();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
  // A wait of zero only looks at the state: the answer must have been given before the destructor
  // returned.
  ASSERT_EQ(at_close.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(at_close.get().value, "request cancelled");
  *answering = true;
}

// Curl makes no lookup of its own: it connects to the address that was checked,
// however the URL spells the host.
TEST_F(HttpPluginTest, TheConnectionGoesToTheAddressThatWasChecked) {
  HttpsServer server(cert);
  const std::string port = server.host().substr(server.host().find(':') + 1);
  auto lookups = std::make_shared<std::atomic<int>>(0);
  HttpPluginOptions options;
  options.certificates = std::make_shared<trust::CertificateStorePolicy>(app, "service.invalid");
  // Allows exactly the address the resolver below hands out, so a connection to any other address
  // would be refused.
  options.address_allowed = [](const sockaddr& a) { return net::address_text(a) == "127.0.0.1"; };
  options.resolve = [lookups](const std::string&, const std::string&) -> Result<std::vector<sockaddr_storage>> {
    ++*lookups;
    return std::vector<sockaddr_storage>{loopback_v4()};
  };
  HttpPlugin plugin(std::move(options));
  // Names under .test have no public address, so a connection can reach the server only by way of
  // the resolver above. Capitals and a trailing dot are included because a pinned address that is
  // looked up by exact spelling would miss them.
  for (const std::string host : {"preview.test", "Preview.TEST", "preview.test."}) {
    Answer a = fetch(plugin, "https://" + host + ":" + port + "/og");
    EXPECT_FALSE(a.ok);  // its certificate is not under the system's roots
    // An error from TLS, not from name lookup or connecting, shows that the connection itself was
    // made.
    EXPECT_NE(a.value.get<std::string>().find("SSL"), std::string::npos) << a.value.dump();
  }
  // Three requests, three calls: one lookup per request, with no second one between the check and
  // the connection.
  EXPECT_EQ(lookups->load(), 3);
  for (int i = 0; i < 100 && server.connections() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.connections(), 3);
}

TEST(AddressPolicy, PublicAddressTable) {
  const std::pair<const char*, bool> cases[] = {
      {"8.8.8.8", true},
      {"172.15.255.255", true},
      {"172.16.0.0", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"100.63.255.255", true},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      {"169.254.1.1", false},
      {"198.18.0.1", false},
      {"198.19.255.255", false},
      {"198.20.0.0", true},
      {"0.1.2.3", false},
      {"10.0.0.1", false},
      {"127.0.0.1", false},
      {"192.168.1.1", false},
      {"192.0.0.8", false},
      {"192.0.2.1", false},
      {"198.51.100.1", false},
      {"203.0.113.9", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"fc00::1", false},
      {"fd12::1", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"64:ff9b::a00:1", false},
      {"2002:c0a8:101::1", false},
      {"2606:4700::1111", true},
      {"2001:4860::8888", true},
  };
  for (const auto& [text, expected] : cases) {
    sockaddr_storage storage{};
    if (std::string(text).find(':') == std::string::npos) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
      v4.sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, text, &v4.sin_addr), 1) << text;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
      v6.sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
    }
    EXPECT_EQ(net::is_public_address(reinterpret_cast<const sockaddr&>(storage)), expected) << text;
  }
}

TEST_F(HttpPluginTest, RefusesUrlsOutsideScopeAndPlainHttp) {
  auto plugin = plugin_for("127.0.0.1:1");
  // Each row isolates one rule: http falls outside the granted scope; a scope that allows
  // everything still leaves the https rule; and a denied pattern wins over an allowed one that
  // matches the same URL.
  const struct {
    Scope scope;
    std::string url;
    std::string error;
  } cases[] = {
      {kGrantedScope, "http://127.0.0.1:1/", "url not allowed on the configured scope: http://127.0.0.1:1/"},
      {Scope{{"*"}, {}}, "http://127.0.0.1:1/", "only https URLs are permitted: http://127.0.0.1:1/"},
      {Scope{{"https://*"}, {"https://127.0.0.1:1/*"}}, "https://127.0.0.1:1/x",
       "url not allowed on the configured scope: https://127.0.0.1:1/x"},
  };
  for (const auto& c : cases) {
    Answer a = fetch(plugin, c.url, c.scope);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.error);
  }
}

TEST_F(HttpPluginTest, ClosingCancelsRequestsInFlightAndWaitsForThem) {
  // A listener that never accepts: the request hangs in its handshake.
  const ::testing::LoopbackListener listener;
  // The system completes the TCP connection from the listen queue without an accept, so the client
  // connects and then waits for a handshake answer that never comes.
  const std::string host = listener.host();

  std::future<Answer> future;
  {
    auto plugin = plugin_for(host);
    Json args = Json::object();
    args["url"] = "https://" + host + "/api/v1/health";
    future = ::testing::start_plugin_call(plugin, "fetch", args, kGrantedScope);
    // Long enough for the request to reach its handshake, so that the end of the block cancels a
    // running request.
    std::this_thread::sleep_for(200ms);
  }  // as at exit, where the app handle goes right after the plugins
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(future.get().value, "request cancelled");
}

TEST_F(HttpPluginTest, TheWholeRequestHasATimeLimitThatTheCallerMayOnlyLower) {
  ConcurrentHttpsServer server(cert);
  // The smaller of the two limits holds: 300 ms alone gives 0.3s, one hour against the caller's
  // 200 gives 0.2s, and 250 ms against the caller's 3600000 stays at 0.25s.
  const struct {
    std::chrono::milliseconds service_limit;
    Json extra;
    std::string after;
  } cases[] = {
      {300ms, Json::object(), "0.3s"},
      {std::chrono::hours(1), Json{{"timeoutMs", 200}}, "0.2s"},
      {250ms, Json{{"timeoutMs", 3600000}}, "0.25s"},
  };
  for (const auto& c : cases) {
    auto plugin = plugin_for(server.host(), net::is_public_address, HttpLimits{.total = c.service_limit});
    // Nothing releases the hold before the server is destroyed, so only the time limit can end
    // these requests.
    const std::string url = "https://" + server.host() + "/hold";
    auto answer = start(plugin, url, c.extra);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << c.after;
    Answer a = answer.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "request timed out after " + c.after + ": " + url);
  }
  auto plugin = plugin_for(server.host());
  // A string, zero and a negative number are refused with an error; none of them falls back
  // silently to the service's limit.
  for (const Json& bad : {Json("100"), Json(0), Json(-5)}) {
    Answer a = start(plugin, "https://" + server.host() + "/size/2", Json{{"timeoutMs", bad}}).get();
    EXPECT_EQ(a.value, "timeoutMs must be a positive number of milliseconds") << bad.dump();
  }
}

TEST_F(HttpPluginTest, ABodyAboveTheCapFailsWithItsOwnError) {
  ConcurrentHttpsServer server(cert);
  auto plugin = plugin_for(server.host(), net::is_public_address, HttpLimits{.max_response_bytes = 1000});
  // The cap is inclusive: 1000 bytes pass whole, and one byte more fails the request without a
  // shortened body.
  Answer fits = fetch(plugin, "https://" + server.host() + "/size/1000");
  ASSERT_TRUE(fits.ok) << fits.value.dump();
  EXPECT_EQ(fits.value["body"].get<std::string>().size(), 1336u);  // Base64 of 1000 bytes
  const std::string url = "https://" + server.host() + "/size/1001";
  Answer over = fetch(plugin, url);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.value, "response too large: " + url + " sent more than 1000 bytes");
}

// A download streams into the file the save dialog returned: far above the cap that
// bounds what goes through the page, and nothing of it in the answer.
TEST_F(HttpPluginTest, ADownloadGoesToItsChosenFileOnly) {
  ConcurrentHttpsServer server(cert);
  HttpPluginOptions options;
  options.certificates = std::make_shared<trust::CertificateStorePolicy>(app, server.host());
  options.limits.max_response_bytes = 1000;
  auto chosen = std::make_shared<ChosenPaths>();
  options.chosen = chosen;
  HttpPlugin plugin(std::move(options));
  const auto target = app.data_dir() / "report.bin";
  const auto elsewhere = app.data_dir() / "elsewhere.bin";
  // Added after the plugin was built: both share the one ChosenPaths object, so a path chosen
  // later counts for the requests that follow.
  chosen->add(target);
  auto download = [&](const std::string& path, const std::filesystem::path& file) {
    Json args = {{"requestId", 1},  {"url", "https://" + server.host() + path},
                 {"method", "GET"}, {"headers", Json::object()},
                 {"body", nullptr}, {"path", file.string()}};
    auto future = ::testing::start_plugin_call(plugin, "download", args, kGrantedScope);
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  };
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  // Three thousand times the cap of 1000 bytes, so a download held to that cap would fail here.
  Answer got = download("/size/3000000", target);
  ASSERT_TRUE(got.ok) << got.value.dump();
  EXPECT_EQ(got.value["status"], 200);
  EXPECT_EQ(got.value["size"], 3000000);
  EXPECT_FALSE(got.value.contains("body"));
  EXPECT_EQ(read(target), std::string(3000000, 'x'));

  // This path was never added to the chosen ones. The check that no file exists afterwards shows
  // that the refusal comes before anything is created.
  Answer refused = download("/size/10", elsewhere);
  EXPECT_EQ(refused, (Answer{false, Json("forbidden path: " + elsewhere.string())}));
  EXPECT_FALSE(std::filesystem::exists(elsewhere));

  // An answer that is not a success fails with its status and leaves the file as
  // it was (a plugin whose service host is that server, the only loopback host it reaches).
  HttpsServer missing(cert, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
  HttpPluginOptions missing_options;
  missing_options.certificates = std::make_shared<trust::CertificateStorePolicy>(app, missing.host());
  // The same chosen paths again, so the target is permitted and only the status can make this
  // download fail.
  missing_options.chosen = chosen;
  HttpPlugin missing_plugin(std::move(missing_options));
  Json args = {{"requestId", 2},  {"url", "https://" + missing.host() + "/gone"},
               {"method", "GET"}, {"headers", Json::object()},
               {"body", nullptr}, {"path", target.string()}};
  Answer gone = ::testing::start_plugin_call(missing_plugin, "download", args, kGrantedScope).get();
  EXPECT_EQ(gone, (Answer{false, Json("HTTP 404")}));
  // The target still holds the earlier download, so the body of the failed answer was not written
  // over it.
  EXPECT_EQ(read(target), std::string(3000000, 'x'));
  for (const auto& e : std::filesystem::directory_iterator(app.data_dir()))  // no temporary file left
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(HttpPluginTest, RequestsBeyondThePoolWaitTheirTurnAndCanBeCancelledWhileWaiting) {
  ConcurrentHttpsServer server(cert);
  auto plugin = plugin_for(server.host(), net::is_public_address, HttpLimits{.threads = 2});
  const std::string hold = "https://" + server.host() + "/hold";
  std::vector<std::future<Answer>> answers;
  // Four requests for two threads: two reach the server and are held there, and two wait inside
  // the plugin.
  for (int id = 1; id <= 4; ++id) answers.push_back(start(plugin, hold, Json{{"requestId", id}}));
  ASSERT_TRUE(server.wait_held(2));
  // wait_held() returns as soon as two are held; the pause gives a third request the chance to
  // turn up if the pool let it through.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.held(), 2);

  plugin.handle({"fetch_cancel", Json{{"requestId", 4}}, kGrantedScope, nullptr, Responder([](bool, Json) {})});
  ASSERT_EQ(answers[3].wait_for(0s), std::future_status::ready);  // answered at once, never sent
  EXPECT_EQ(answers[3].get().value, "request cancelled");

  server.release();
  // Only the first three, as the fourth future was used up above. The third request is sent once a
  // thread is free and passes the lasting release without being held up.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(answers[i].wait_for(10s), std::future_status::ready);
    Answer a = answers[i].get();
    EXPECT_TRUE(a.ok) << a.value.dump();
  }
  EXPECT_EQ(server.most_held(), 2);
}

TEST_F(HttpPluginTest, SlowHostsNeverHoldUpTheServiceHost) {
  HttpsServer service(cert);
  // A link for every thread of the other hosts, to hosts that take the connection and
  // never answer the handshake.
  const unsigned threads = HttpLimits{}.threads;
  std::vector<std::unique_ptr<::testing::LoopbackListener>> slow;
  for (unsigned i = 0; i < threads; ++i) slow.push_back(std::make_unique<::testing::LoopbackListener>());
  // The filter lets the loopback listeners through, so the other hosts are reached and really
  // occupy their threads.
  auto plugin = plugin_for(service.host(), [](const sockaddr&) { return true; });
  std::vector<std::future<Answer>> previews;
  // Ids start at 10 so that none of them equals the id 1 of the service host's request.
  for (unsigned i = 0; i < threads; ++i)
    previews.push_back(start(plugin, "https://" + slow[i]->host() + "/og", Json{{"requestId", 10 + i}}));
  std::this_thread::sleep_for(200ms);  // every thread for other hosts is taken

  auto history = start(plugin, "https://" + service.host() + "/api/v1/channels/1/messages", Json{{"requestId", 1}});
  ASSERT_EQ(history.wait_for(3s), std::future_status::ready);
  Answer a = history.get();
  EXPECT_TRUE(a.ok) << a.value.dump();
  // The previews must still be unanswered at the end; otherwise a thread might have come free and
  // the service host's request would prove nothing.
  for (auto& preview : previews) EXPECT_EQ(preview.wait_for(0s), std::future_status::timeout);
}

TEST_F(HttpPluginTest, ClosingAnswersWaitingAndRunningRequests) {
  ConcurrentHttpsServer server(cert);
  std::vector<std::future<Answer>> answers;
  {
    // With a single thread, one request is held at the server and the other has not been sent, so
    // closing meets both states.
    auto plugin = plugin_for(server.host(), net::is_public_address, HttpLimits{.threads = 1});
    const std::string hold = "https://" + server.host() + "/hold";
    answers.push_back(start(plugin, hold));
    // Both requests carry the default requestId 1, and still each of them must get its own answer
    // on closing.
    answers.push_back(start(plugin, hold));
    ASSERT_TRUE(server.wait_held(1));
  }
  for (auto& answer : answers) {
    // The plugin is gone by now, so both answers must have been given before its destructor
    // returned.
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(answer.get().value, "request cancelled");
  }
}

}  // namespace
}  // namespace zorvane::shell
