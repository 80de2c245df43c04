// Connections to pinned hosts kept open between transfers, against a real TLS
// server on loopback that keeps its connections open and counts the connections it accepted.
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
#include "minisign_signer.hpp"
#include "net/https_transfer.hpp"
#include "net/pinned_connections.hpp"
#include "shell/plugins/http_plugin.hpp"
#include "test_tls.hpp"
#include "trust/cert_store.hpp"
#include "trust/http_trust.hpp"
#include "update_commands/commands.hpp"

namespace zorvane::net {
namespace {

using namespace std::chrono_literals;

// Serves each connection on a thread of its own and keeps it open for more
// requests; counts the connections it accepted. "/hold" is answered only after release(); "/api/v1/client-update/..."
// with 204; anything else with "ok".
class KeepAliveServer {
 public:
  explicit KeepAliveServer(const ::testing::TestCert& cert) : ctx_(::testing::new_server_context(cert)) {
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~KeepAliveServer() {
    stop_ = true;
    release();
    acceptor_.join();
    for (auto& t : handlers_) t.join();
    SSL_CTX_free(ctx_);
  }
  std::string host() const { return listener_.host(); }
  std::string url(const std::string& path) const { return "https://" + host() + path; }
  int connections() const { return connections_; }
  // Waits until no more than `n` connections are still open.
  bool wait_open_at_most(int n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_ <= n; });
  }
  // The number of the connection (1, 2, ...) each request came on, in order.
  std::vector<int> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Later handshakes show `cert`.
  void swap_certificate(const ::testing::TestCert& cert) {
    std::lock_guard lock(mutex_);
    ::testing::use_cert(ctx_, cert);
  }
  // Waits until `n` requests for "/hold" have come.
  bool wait_holds(int n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return holds_ >= n; });
  }
  // Answers the requests held so far.
  void release() {
    std::lock_guard lock(mutex_);
    ++releases_;
    changed_.notify_all();
  }

 private:
  void accept_loop() {
    while (!stop_) {
      int client = listener_.accept_within(20ms);
      if (client >= 0) handlers_.emplace_back([this, client, number = ++connections_] { serve(client, number); });
    }
  }

  void serve(int client, int number) {
    SSL* ssl = nullptr;
    {
      std::lock_guard lock(mutex_);
      ssl = SSL_new(ctx_);
    }
    SSL_set_fd(ssl, client);
    {
      std::lock_guard lock(mutex_);
      ++open_;
    }
    if (SSL_accept(ssl) == 1) {
      while (!stop_) {
        pollfd readable{client, POLLIN, 0};
        if (SSL_pending(ssl) == 0 && poll(&readable, 1, 20) == 0) continue;
        std::string head = ::testing::read_request_head(ssl);
        if (head.empty()) break;
        std::string path = head.substr(head.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        {
          std::unique_lock lock(mutex_);
          requests_.push_back(number);
          if (path == "/hold") {
            ++holds_;
            changed_.notify_all();
            const int before = releases_;
            changed_.wait(lock, [&] { return releases_ != before || stop_; });
          }
        }
        std::string answer = path.starts_with("/api/v1/client-update/")
                                 ? "HTTP/1.1 204 No Content\r\n\r\n"
                                 : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0) break;
      }
    }
    SSL_free(ssl);
    close(client);
    std::lock_guard lock(mutex_);
    --open_;
    changed_.notify_all();
  }

  ::testing::LoopbackListener listener_;
  SSL_CTX* ctx_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  int open_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> requests_;
  int holds_ = 0;
  int releases_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> handlers_;  // touched by the acceptor only, until it has ended
};

class PinnedConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::bypass_proxies_for_loopback();
  }

  // One GET as the HTTP service and the updater make it: pinned when the policy says so.
  Result<TransferAnswer> get(const std::string& url, std::optional<TransferLimits> limits = std::nullopt,
                             const std::atomic<bool>* cancelled = nullptr) {
    HttpsTransfer transfer(url);
    transfer.certificates(&policy, policy.pins(transfer.host_key()), std::nullopt)
        .addresses(&anywhere)
        .reuse(&pool)
        .cancel(cancelled ? cancelled : &never, "request cancelled");
    if (limits) transfer.limits(*limits);
    return transfer.perform();
  }

  ::testing::FakeApp app{1};
  ::testing::TestCert cert = ::testing::make_self_signed();
  KeepAliveServer server{cert};
  trust::CertificateStorePolicy policy{app, server.host()};
  AddressFilter anywhere = [](const sockaddr&) { return true; };
  std::atomic<bool> never{false};
  PinnedConnections pool;
};

TEST_F(PinnedConnectionsTest, TransfersToThePinnedHostShareOneConnection) {
  for (int i = 0; i < 3; ++i) {
    auto answer = get(server.url("/api/v1/health"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
  }
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.requests(), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(trust::get_cert_fingerprint(app, server.host()).value(), Json(cert.fingerprint));
}

// The update check, then the page's login: one handshake for both.
TEST_F(PinnedConnectionsTest, TheUpdateCheckAndThePagesRequestsShareTheirConnections) {
  ::testing::MinisignSigner signer;
  app.mutable_config().version = "1.1.9";
  app.mutable_config().updater.public_key = signer.public_key_base64();
  auto connections = std::make_shared<PinnedConnections>();
  update_commands::UpdateOptions updates;
  updates.service_host = server.host();
  updates.connections = connections;
  std::atomic<bool> cancelled{false};
  auto checked = update_commands::check_client_update(app, server.url(""), updates, cancelled);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)["available"], false);

  shell::HttpPluginOptions options;
  options.certificates = std::make_shared<trust::CertificateStorePolicy>(app, server.host());
  options.connections = connections;
  shell::HttpPlugin plugin(std::move(options));
  Json args = {{"url", server.url("/api/v1/auth/login")}, {"method", "GET"}, {"headers", Json::object()}};
  auto future = ::testing::start_plugin_call(plugin, "fetch", args, shell::Scope{{"https://*:*"}, {}});
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto login = future.get();
  ASSERT_TRUE(login.ok) << login.value.dump();
  EXPECT_EQ(login.value["status"], 200);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.requests(), (std::vector<int>{1, 1}));
}

// A changed record (another certificate accepted, the pin removed) closes the
// connections made before: the next transfer shows its certificate anew.
TEST_F(PinnedConnectionsTest, AChangedRecordMakesTheNextTransferHandshakeAndBeJudgedByIt) {
  const ::testing::TestCert other = ::testing::make_self_signed();
  struct Case {
    const char* change;
    std::function<void()> apply;
    bool accepted;
    std::string recorded_after;
  };
  const Case cases[] = {
      {"another certificate accepted",
       [&] { ASSERT_TRUE(trust::accept_cert_fingerprint(app, server.host(), other.fingerprint)); }, false,
       other.fingerprint},
      {"the pin removed", [&] { ASSERT_TRUE((*trust::open_cert_store(app))->remove(server.host())); }, true,
       cert.fingerprint},
      {"the server's new certificate accepted",
       [&] {
         server.swap_certificate(other);
         ASSERT_TRUE(trust::accept_cert_fingerprint(app, server.host(), other.fingerprint));
       },
       true, other.fingerprint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    server.swap_certificate(cert);
    ASSERT_TRUE(trust::accept_cert_fingerprint(app, server.host(), cert.fingerprint));
    ASSERT_TRUE(get(server.url("/before")));
    ASSERT_TRUE(get(server.url("/before")));
    const int connections = server.connections();
    const std::size_t requests = server.requests().size();
    c.apply();
    auto after = get(server.url("/after"));
    EXPECT_EQ(server.connections(), connections + 1);
    EXPECT_EQ(after.ok(), c.accepted) << (after ? "" : after.error());
    if (!c.accepted) {
      EXPECT_EQ(after.error(),
                "certificate mismatch: " + trust::mismatch_text(server.host(), other.fingerprint, cert.fingerprint));
      EXPECT_EQ(server.requests().size(), requests);  // nothing was sent
    }
    EXPECT_EQ(trust::get_cert_fingerprint(app, server.host()).value(), Json(c.recorded_after));
    // The connection made under the old record was closed, not kept for later.
    EXPECT_TRUE(server.wait_open_at_most(c.accepted ? 1 : 0));
  }
}

// The pool asks the store nothing before a handshake has read it: a transfer that
// never reaches its host leaves the file unread, so a store spoiled later is found
// out (and set aside) by the next read.
TEST_F(PinnedConnectionsTest, TheStoreIsFirstReadByAHandshake) {
  std::string unreachable;
  {
    const ::testing::LoopbackListener closed;
    unreachable = closed.host();
  }
  trust::CertificateStorePolicy pins_unreachable(app, unreachable);
  HttpsTransfer transfer("https://" + unreachable + "/api/v1/health");
  transfer.certificates(&pins_unreachable, true, std::nullopt).reuse(&pool);
  ASSERT_FALSE(transfer.perform());
  const auto folder = *app.app_data_dir();
  std::ofstream(folder / "certs.json") << "{ not json";
  ASSERT_TRUE(trust::get_cert_fingerprint(app, unreachable));
  bool set_aside = false;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    set_aside = set_aside || e.path().filename().string().starts_with("certs.json.corrupt-");
  EXPECT_TRUE(set_aside);
}

// A host that is not pinned is judged by the system's roots in a handshake of its
// own: the pinned connection to the same address is not taken.
TEST_F(PinnedConnectionsTest, ATransferThatIsNotPinnedNeverTakesAPinnedConnection) {
  ASSERT_TRUE(get(server.url("/pinned")));
  trust::CertificateStorePolicy elsewhere(app, "service.invalid");
  HttpsTransfer transfer(server.url("/not-pinned"));
  transfer.certificates(&elsewhere, elsewhere.pins(transfer.host_key()), std::nullopt)
      .addresses(&anywhere)
      .reuse(&pool);
  auto answer = transfer.perform();
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.requests(), (std::vector<int>{1}));
  // And the pinned one is still there for the pinned host.
  ASSERT_TRUE(get(server.url("/pinned")));
  EXPECT_EQ(server.requests(), (std::vector<int>{1, 1}));
}

// A reused connection still ends at its transfer's time limit or cancel, and is
// then closed, not offered again.
TEST_F(PinnedConnectionsTest, AReusedConnectionKeepsTheLimitAndTheCancelOfItsTransfer) {
  ASSERT_TRUE(get(server.url("/first")));
  HttpsTransfer limited(server.url("/hold"));
  limited.certificates(&policy, true, std::nullopt).limits({200ms, 5s, std::nullopt}).reuse(&pool);
  auto timed_out = limited.perform();
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(limited.timed_out());
  server.release();

  ASSERT_TRUE(get(server.url("/again")));
  std::atomic<bool> cancelled{false};
  auto running = std::async(std::launch::async, [&] { return get(server.url("/hold"), std::nullopt, &cancelled); });
  ASSERT_TRUE(server.wait_holds(2));
  cancelled = true;
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  auto answer = running.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "request cancelled");
  server.release();

  ASSERT_TRUE(get(server.url("/after")));
  EXPECT_EQ(server.requests(), (std::vector<int>{1, 1, 2, 2, 3}));
  EXPECT_EQ(server.connections(), 3);
}

// Transfers on several threads at once: each connection serves one at a time.
TEST_F(PinnedConnectionsTest, ConcurrentTransfersEachHaveAConnectionOfTheirOwn) {
  constexpr int kThreads = 4, kEach = 5;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        if (auto answer = get(server.url("/api/v1/health")); answer && answer->status == 200) ++answered;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered, kThreads * kEach);
  EXPECT_LE(server.connections(), kThreads + 1);  // one first use, then at most one each
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace zorvane::net
