// The relay against real TLS WebSocket servers on loopback.
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include "command_call.hpp"
#include "fake_app.hpp"
#include "log_capture.hpp"
#include "loopback_tls_server.hpp"
#include "trust/cert_store.hpp"
#include "wait_limit.hpp"
#include "ws_proxy/commands.hpp"
#include "ws_proxy/log.hpp"
#include "ws_proxy/relay.hpp"

namespace zorvane::ws_proxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;
using ::testing::FakeApp;
using ::testing::TestCert;
// Awaits made with this token yield a tuple that starts with the error code instead of throwing,
// so the server coroutines end quietly through `if (ec) co_return` when a client drops the
// connection.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

enum class Behaviour {
  record,          // reads and keeps every text
  echo,            // reads and answers every text with itself
  silent_tcp,      // accepts TCP and never answers
  stop_reading,    // completes the handshakes, then never reads
  scripted_close,  // ping, pong, a binary frame, the text "hello", then a close frame
  chatty,          // records every text while sending a short text every 200 µs, as presence does
  sized_texts,     // sends one text of each of `sizes`, then records
};

// Each accepted connection runs its own serve() coroutine, whose course is set by the one
// Behaviour given at construction. Texts and upgrade requests add up over all connections to the
// same object, so a test that reconnects compares against the whole history. The test thread reads
// these results under the mutex while the server's thread adds to them.
class WssServer {
 public:
  // The connection callback captures `this`, so the object has to stay where it was built. Every
  // field that serve() uses is initialised before server_, the last member.
  WssServer(const TestCert& cert, Behaviour behaviour, std::vector<std::size_t> sizes = {})
      : behaviour_(behaviour),
        sizes_(std::move(sizes)),
        server_(cert, [this](tcp::socket socket) { return serve(std::move(socket)); }) {}
  std::string url() const { return "wss://" + server_.host() + "/api/v1/ws"; }
  std::string host_key() const { return trust::host_key_from_url(url()); }
  // Returns a copy made under the lock, so the caller can compare it while further texts are still
  // being appended.
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The upgrade requests that reached the server after a TLS handshake.
  int upgrade_requests() const {
    std::lock_guard lock(mutex_);
    return upgrade_requests_;
  }
  // `count` is the total since the server was built, not since this call, and texts already
  // received satisfy it at once. Returns false if the total is still too small at the timeout.
  bool wait_received(std::size_t count, std::chrono::milliseconds timeout = testing::kWaitLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
  }

 private:
  // Suspends its caller on a one-hour timer, which keeps the caller's socket or stream alive: the
  // client sees an open connection that does nothing, not a closed one.
  static asio::awaitable<void> hold_forever() {
    asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
    co_await forever.async_wait(kTuple);
  }

  using ServerStream = websocket::stream<ssl::stream<tcp::socket>>;

  // Until the connection fails or closes; the server's one thread serialises it with the reads.
  static asio::awaitable<void> chatter(std::shared_ptr<ServerStream> ws) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    const std::string presence = R"({"type":"presence_update","payload":{"user_id":7,"status":"online"}})";
    for (;;) {
      auto [ec, n] = co_await ws->async_write(asio::buffer(presence), kTuple);
      if (ec) co_return;
      // The pause is counted from the end of the previous write, so a slow write does not cause a
      // burst of catch-up messages.
      pause.expires_after(200us);
      co_await pause.async_wait(kTuple);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    if (behaviour_ == Behaviour::silent_tcp) {
      // The local owns the socket while the coroutine is suspended. If it were released, the
      // client would see the connection end rather than wait in its TLS handshake.
      tcp::socket held = std::move(socket);
      co_await hold_forever();
      co_return;
    }
    // Shared because chatter() is spawned detached and may still be inside a write when this
    // coroutine returns; its own pointer keeps the stream alive until that write has failed.
    auto stream = std::make_shared<ServerStream>(std::move(socket), server_.tls());
    ServerStream& ws = *stream;
    auto [tls_ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::server, kTuple);
    if (tls_ec) co_return;
    beast::flat_buffer head;
    beast::http::request<beast::http::string_body> request;
    // The upgrade request is read here and passed to async_accept() below, so it can be counted as
    // soon as it arrives, whatever becomes of the WebSocket handshake. A client that gives up
    // after TLS leaves the count unchanged.
    auto [read_ec, read_bytes] = co_await beast::http::async_read(ws.next_layer(), head, request, kTuple);
    if (read_ec) co_return;
    {
      std::lock_guard lock(mutex_);
      ++upgrade_requests_;
    }
    auto [ws_ec] = co_await ws.async_accept(request, kTuple);
    if (ws_ec) co_return;
    // By now the client considers the connection open. As nothing is read from here on, its data
    // fills the socket buffers and its writes stall.
    if (behaviour_ == Behaviour::stop_reading) {
      co_await hold_forever();
      co_return;
    }
    if (behaviour_ == Behaviour::scripted_close) {
      // The control frames and the binary frame go out ahead of "hello", so a relay that surfaced
      // any of them would show additional events before that text. After the close, control falls
      // through to the read loop, where the first read fails and ends the coroutine.
      co_await ws.async_ping({}, kTuple);
      co_await ws.async_pong({}, kTuple);
      ws.binary(true);
      co_await ws.async_write(asio::buffer(std::string("binary")), kTuple);
      ws.text(true);
      co_await ws.async_write(asio::buffer(std::string("hello")), kTuple);
      co_await ws.async_close(websocket::close_code::normal, kTuple);
    }
    if (behaviour_ == Behaviour::sized_texts) {
      // Write errors are not looked at here: a client that gives up on an oversized text breaks
      // the connection, and the read loop below then ends on its own error.
      for (std::size_t size : sizes_) co_await ws.async_write(asio::buffer(std::string(size, 'x')), kTuple);
    }
    if (behaviour_ == Behaviour::chatty)
      asio::co_spawn(co_await asio::this_coro::executor, chatter(stream), asio::detached);
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws.async_read(buffer, kTuple);
      if (ec) co_return;
      std::string text = beast::buffers_to_string(buffer.data());
      // async_read() appends to the buffer, so without this each text would begin with all the
      // earlier ones.
      buffer.consume(buffer.size());
      {
        std::lock_guard lock(mutex_);
        received_.push_back(text);
      }
      // Signalled after the lock's scope has ended, so a woken test thread can take the mutex
      // straight away. The text is recorded before it is echoed, so a client that has its echo
      // will also find it in received().
      changed_.notify_all();
      if (behaviour_ == Behaviour::echo) co_await ws.async_write(asio::buffer(text), kTuple);
    }
  }

  Behaviour behaviour_;
  std::vector<std::size_t> sizes_;
  // Guards received_ and upgrade_requests_; mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
  int upgrade_requests_ = 0;
  testing::LoopbackTlsServer server_;  // last: its threads stop before the rest goes
};

// Made on first use and shared by the whole test program, so servers built with it present the
// same fingerprint. Tests that need a differing pin call make_self_signed() again.
const TestCert& server_cert() {
  static const TestCert cert = testing::make_self_signed();
  return cert;
}

// Folds the payload into the name for ws-state alone, so that one list comparison checks both
// event order and state: a ws-state event with payload "open" becomes "ws-state:open", while
// "cert-tofu" stays as it is. A ws-state payload must be a string.
std::vector<std::string> names(const std::vector<testing::RecordedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    out.push_back(e.name == "ws-state" ? "ws-state:" + e.payload.get<std::string>() : e.name);
  return out;
}

// Looks at the whole record, not just the last event. A "closed" left from an earlier connection
// would satisfy the wait, so tests that close several connections in turn clear the events between
// them.
bool has_closed(const std::vector<testing::RecordedEvent>& events) {
  for (const auto& e : events)
    if (e.name == "ws-state" && e.payload == "closed") return true;
  return false;
}

// The client side of a test. Each method runs one relay coroutine to its result on the app, all
// against the same WsState. Members are destroyed in reverse order, so the state goes before the
// app and its runtime.
struct Relay {
  FakeApp app;
  WsState state;
  // Passed along at each connect(), so a test has to change a limit before it connects.
  RelayLimits limits{std::chrono::milliseconds(5000), std::chrono::milliseconds(300)};

  Result<Json> connect(const std::string& url) { return app.run(ws_connect(app, state, url, limits)); }
  Result<Json> send(const std::string& text) { return app.run(ws_send(state, text)); }
  Result<Json> disconnect() { return app.run(ws_disconnect(state)); }
  bool wait_closed() { return app.wait_until(has_closed); }
};

TEST(WsRelay, FirstUseThenTrusted) {
  WssServer server(server_cert(), Behaviour::echo);
  Relay relay;
  auto opened = relay.connect(server.url());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(names(relay.app.events()), (std::vector<std::string>{"ws-state:connecting", "cert-tofu", "ws-state:open"}));
  Json tofu = relay.app.payloads("cert-tofu").at(0);
  EXPECT_EQ(tofu["host"], server.host_key());
  EXPECT_EQ(tofu["fingerprint"], server_cert().fingerprint);
  EXPECT_EQ(tofu["status"], "trusted_first_use");
  EXPECT_FALSE(tofu.contains("message"));
  EXPECT_EQ(trust::get_cert_fingerprint(relay.app, server.host_key()).value(), Json(server_cert().fingerprint));

  ASSERT_TRUE(relay.send(R"({"type":"ping"})"));
  EXPECT_TRUE(relay.app.wait_for_event("ws-message", Json(R"({"type":"ping"})")));
  ASSERT_TRUE(relay.disconnect());
  // The first connection's "closed" has to be recorded before the events are cleared, or it could
  // turn up among those of the second connect.
  ASSERT_TRUE(relay.wait_closed());

  relay.app.clear_events();
  ASSERT_TRUE(relay.connect(server.url()));
  EXPECT_EQ(relay.app.payloads("cert-tofu").at(0)["status"], "trusted");
}

TEST(WsRelay, ChangedCertificateIsRefusedUntilAccepted) {
  WssServer server(server_cert(), Behaviour::echo);
  Relay relay;
  // A second generated certificate supplies a fingerprint that differs from the server's. Stored
  // as the host's pin, it makes the server look as if its certificate had changed.
  const std::string recorded = testing::make_self_signed().fingerprint;
  ASSERT_TRUE(trust::store_cert_fingerprint(relay.app, server.host_key(), recorded));

  auto refused = relay.connect(server.url());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), trust::mismatch_text(server.host_key(), recorded, server_cert().fingerprint));
  // An event that should not come cannot be waited for, so this leaves time for a stray "closed"
  // or error to show up before the list is compared.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(names(relay.app.events()), (std::vector<std::string>{"ws-state:connecting", "cert-tofu"}));
  Json tofu = relay.app.payloads("cert-tofu").at(0);
  EXPECT_EQ(tofu["status"], "mismatch");
  EXPECT_EQ(tofu["fingerprint"], server_cert().fingerprint);
  EXPECT_EQ(tofu["message"], refused.error());
  EXPECT_EQ(relay.send("x").error(), "WebSocket not connected");
  // The pin is decided after the TLS handshake: not even the upgrade request reached the server.
  EXPECT_EQ(server.upgrade_requests(), 0);

  std::string upper = server_cert().fingerprint;
  // The fingerprint is accepted in upper case, and the connect below must still report "trusted",
  // so letter case must not decide the match. The cast to unsigned char is needed because
  // toupper() is undefined for negative values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(trust::accept_cert_fingerprint(relay.app, server.host_key(), upper));
  relay.app.clear_events();
  ASSERT_TRUE(relay.connect(server.url()));
  EXPECT_EQ(relay.app.payloads("cert-tofu").at(0)["status"], "trusted");
  // One, not two: the refused attempt added nothing to the count.
  EXPECT_EQ(server.upgrade_requests(), 1);
}

// A pinned host written another way (its path after a query or a fragment) is
// dialled as that host, so it meets that host's pin.
TEST(WsRelay, EverySpellingOfAPinnedHostMeetsItsPin) {
  WssServer server(server_cert(), Behaviour::echo);
  Relay relay;
  ASSERT_TRUE(trust::store_cert_fingerprint(relay.app, server.host_key(), testing::make_self_signed().fingerprint));
  std::string authority = server.url().substr(6, server.url().find('/', 6) - 6);
  for (const std::string& url : {"wss://" + authority + "?/api/v1/ws", "wss://" + authority + "#x/api/v1/ws"}) {
    relay.app.clear_events();
    auto refused = relay.connect(url);
    ASSERT_FALSE(refused) << url;
    auto tofu = relay.app.payloads("cert-tofu");
    ASSERT_EQ(tofu.size(), 1u) << url;
    EXPECT_EQ(tofu[0]["status"], "mismatch") << url;
    EXPECT_EQ(tofu[0]["host"], server.host_key()) << url;
  }
  EXPECT_EQ(server.upgrade_requests(), 0);
}

// An unreadable store is its own fault, named by the file alone; a damaged one is
// set aside, and the host's certificate then waits for the user like a changed one.
TEST(WsRelay, UnusableStoreIsNotReportedAsAChangedCertificate) {
  WssServer server(server_cert(), Behaviour::record);
  for (bool unreadable : {false, true}) {
    Relay relay;
    const auto path = relay.app.data_dir() / "certs.json";
    if (unreadable) {
      std::filesystem::create_directory(path);  // cannot be read, even as root
    } else {
      std::ofstream(path) << "{ not json";
    }
    auto refused = relay.connect(server.url());
    ASSERT_FALSE(refused);
    if (unreadable) {
      EXPECT_EQ(refused.error(), "failed to open certs store: certs.json is not a file");
      // Without a readable store there is no verdict on the certificate, so no cert-tofu event may
      // appear.
      EXPECT_EQ(names(relay.app.events()), (std::vector<std::string>{"ws-state:connecting"}));
    } else {
      EXPECT_EQ(refused.error(), trust::unconfirmed_text(server.host_key(), server_cert().fingerprint));
      EXPECT_EQ(names(relay.app.events()), (std::vector<std::string>{"ws-state:connecting", "cert-tofu"}));
      // The status is the same as for a changed certificate, but the message is the unconfirmed
      // text, since no earlier fingerprint is left to compare with.
      EXPECT_EQ(relay.app.payloads("cert-tofu").at(0)["status"], "mismatch");
      EXPECT_EQ(relay.app.payloads("cert-tofu").at(0)["message"], refused.error());
    }
  }
}

TEST(WsRelay, OnlyLowerCaseWssIsAccepted) {
  WssServer server(server_cert(), Behaviour::record);
  Relay relay;
  // A working connection comes first, so that the "WebSocket not connected" further down shows
  // that even a refused URL ends the connection before it.
  ASSERT_TRUE(relay.connect(server.url()));
  const std::string rest = server.url().substr(6);
  for (const std::string& url : {"WSS://" + rest, "ws://" + rest}) {
    relay.app.clear_events();
    auto r = relay.connect(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "Only wss:// connections are permitted");
    EXPECT_TRUE(relay.app.events().empty());  // no "connecting"; the replaced connection's end is not news
  }
  EXPECT_EQ(relay.send("x").error(), "WebSocket not connected");
  // This passes the scheme check but names no host, so it fails later and with the other error
  // text.
  auto bare = relay.connect("wss://");
  ASSERT_FALSE(bare);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the rest of the message is left open.
  EXPECT_EQ(bare.error().rfind("ws connect failed: ", 0), 0u) << bare.error();
}

TEST(WsRelay, ServerThatNeverHandshakesHitsTheLimit) {
  WssServer server(server_cert(), Behaviour::silent_tcp);
  Relay relay;
  // 200 ms is what the error text below prints as "0.2s".
  relay.limits.connect = std::chrono::milliseconds(200);
  auto r = relay.connect(server.url());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ws connect timed out after 0.2s");
  EXPECT_EQ(names(relay.app.events()), (std::vector<std::string>{"ws-state:connecting"}));
}

TEST(WsRelay, UnverifiableSignatureSchemeFailsTheConnect) {
  WssServer server(testing::make_self_signed("ED448"), Behaviour::record);
  Relay relay;
  auto r = relay.connect(server.url());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("ws connect failed: ", 0), 0u) << r.error();
  // A connect that fails in the handshake must not pin the certificate: the store still answers
  // null for this host.
  EXPECT_EQ(trust::get_cert_fingerprint(relay.app, server.host_key()).value(), Json(nullptr));
}

TEST(WsRelay, OnlyTextFramesSurfaceThenClosed) {
  WssServer server(server_cert(), Behaviour::scripted_close);
  Relay relay;
  EXPECT_EQ(relay.send("early").error(), "WebSocket not connected");
  ASSERT_TRUE(relay.connect(server.url()));
  ASSERT_TRUE(relay.wait_closed());
  EXPECT_EQ(names(relay.app.events()), (std::vector<std::string>{"ws-state:connecting", "cert-tofu", "ws-state:open",
                                                                 "ws-message", "ws-state:closed"}));
  EXPECT_EQ(relay.app.payloads("ws-message").at(0), "hello");

  // The server's close ends the queue but leaves the sender in the state, hence "channel closed"
  // here. Only disconnect() removes the sender, after which a send reports "WebSocket not
  // connected" as it did before the first connect. A second disconnect still succeeds.
  EXPECT_EQ(relay.send("late").error(), "ws send failed: channel closed");
  EXPECT_TRUE(relay.disconnect());
  EXPECT_EQ(relay.send("later").error(), "WebSocket not connected");
  EXPECT_TRUE(relay.disconnect());
}

TEST(WsRelay, QueueHolds256Texts) {
  Relay relay;
  auto queue = std::make_shared<OutgoingQueue>();  // no writer: nothing leaves the queue
  // Placing a sender in the state by hand makes send() work without any connection.
  relay.state.sender.emplace(queue);
  // Texts 0 to 255 fill the 256 places. The next one is refused and must not be stored, so the
  // size checked below stays at 256.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(relay.send(std::to_string(i))) << i;
  EXPECT_EQ(relay.send("257").error(), "ws send failed: no available capacity");
  EXPECT_EQ(queue->size(), 256u);
}

// The writer waits and wakes many times while texts arrive from another thread:
// none is lost or reordered, and the texts queued before the close come first.
TEST(OutgoingQueueTest, WriterTakesEveryTextInOrderThenTheEnd) {
  shell::Runtime runtime(2);
  auto queue = std::make_shared<OutgoingQueue>();
  std::vector<std::string> taken;
  std::promise<void> ended;
  // Everything the coroutine needs comes in as a parameter, because parameters are kept in the
  // coroutine frame while captures would stay in the lambda object. The loop ends when next()
  // yields an empty optional, and only then is the promise set.
  auto writer = [](std::shared_ptr<OutgoingQueue> q, std::vector<std::string>& out,
                   std::promise<void>& done) -> asio::awaitable<void> {
    while (auto text = co_await q->next()) out.push_back(std::move(*text));
    done.set_value();
  };
  // The strand keeps the writer's steps from overlapping although the runtime has two threads to
  // run them on.
  asio::co_spawn(asio::make_strand(runtime.executor()), writer(queue, taken, ended), asio::detached);
  std::vector<std::string> sent;
  QueueSender sender(queue);
  // Far more texts than the queue holds, so the sender can run into a full queue and retry while
  // the writer drains it.
  for (int i = 0; i < 5000; ++i) {
    sent.push_back(std::to_string(i));
    while (sender.offer(sent.back()) == OutgoingQueue::Offer::full) std::this_thread::yield();
  }
  sender = QueueSender(nullptr);  // closes the sending end
  auto done = ended.get_future();
  // The promise is set after the last push_back, so once this wait succeeds `taken` can be read
  // without a lock.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(taken, sent);
}

TEST(WsRelay, TextsSentBeforeDisconnectReachTheServer) {
  WssServer server(server_cert(), Behaviour::record);
  Relay relay;
  ASSERT_TRUE(relay.connect(server.url()));
  std::vector<std::string> sent;
  // Fifty texts stay below the queue's 256 places, so no send can be refused even if the writer
  // has not started yet.
  for (int i = 0; i < 50; ++i) {
    sent.push_back("frame " + std::to_string(i));
    ASSERT_TRUE(relay.send(sent.back()));
  }
  ASSERT_TRUE(relay.disconnect());
  // A finished disconnect() does not mean that the server has read everything, so its side is
  // waited for separately.
  ASSERT_TRUE(server.wait_received(50));
  EXPECT_EQ(server.received(), sent);
  EXPECT_TRUE(relay.wait_closed());
}

// As the bridge dispatches: each call is handed over without waiting for the one
// before. Bursts of sends arrive in the order made, and the last send of each
// burst, made just before the disconnect, arrives too.
TEST(WsRelay, RowsCalledBackToBackReachTheServerInTheirOrder) {
  WssServer server(server_cert(), Behaviour::record);
  FakeApp app(4);  // workers enough for one call to overtake another
  shell::CommandTable table;
  add_ws_proxy_commands(table);
  std::vector<std::string> sent;
  for (int round = 0; round < 60; ++round) {
    ASSERT_EQ(testing::call_command(app, table, "ws_connect", Json{{"url", server.url()}}),
              (testing::CommandAnswer{true, Json(nullptr)}));
    std::vector<std::future<testing::CommandAnswer>> answers;
    // Burst lengths cycle from one to eight: round 0 sends one text, round 7 sends eight and round
    // 8 one again.
    for (int i = 0; i <= round % 8; ++i) {
      sent.push_back(std::to_string(round) + "." + std::to_string(i));
      answers.push_back(*testing::start_command(app, table, "ws_send", Json{{"message", sent.back()}}));
    }
    answers.push_back(*testing::start_command(app, table, "ws_disconnect"));
    // The answers are collected only after the disconnect has been handed over too; waiting any
    // earlier would take away the overlap under test.
    for (auto& answer : answers) {
      ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
      EXPECT_EQ(answer.get(), (testing::CommandAnswer{true, Json(nullptr)})) << "round " << round;
    }
    ASSERT_TRUE(server.wait_received(sent.size())) << "round " << round;  // before the next connection writes
  }
  EXPECT_EQ(server.received(), sent);
}

// A send answered at once never waits: while a connect or a disconnect holds the
// state it has no answer, and its text is left for its task.
TEST(WsRelay, ASendAtOnceHasNoAnswerWhileTheStateIsHeld) {
  WsState state;
  std::string text = "first";
  // While the state is free there is an answer at once, even if it is a failure: the outer
  // optional is set and the result inside holds the error.
  auto alone = ws_send_now(state, text);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->error(), "WebSocket not connected");
  // Takes the place of a connect or disconnect in progress. The lock lasts as long as `held`, that
  // is, to the end of the test.
  auto held = state.mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(state.mutex.try_lock());
  std::string kept = "kept";
  EXPECT_FALSE(ws_send_now(state, kept));
  EXPECT_EQ(kept, "kept");
}

// Closing with the server's texts unread would reset the connection and lose what
// the server's kernel had not delivered yet: a large text, or the tail of a burst.
TEST(WsRelay, TextsSentJustBeforeDisconnectArriveWhileTheServerKeepsSending) {
  WssServer server(server_cert(), Behaviour::chatty);
  Relay relay;
  // Each round queues about 1.2 MiB just before disconnecting, so the drain gets five seconds to
  // send it.
  relay.limits.drain = std::chrono::milliseconds(5000);
  std::vector<std::string> sent;
  for (int round = 0; round < 5; ++round) {
    relay.app.clear_events();
    ASSERT_TRUE(relay.connect(server.url()));
    ASSERT_TRUE(relay.app.wait_until([](const auto& events) {
      return std::any_of(events.begin(), events.end(), [](const auto& e) { return e.name == "ws-message"; });
    }));  // the server's texts are coming in
    // With the large text below, a round makes 101 sends, which fit in the queue even if the
    // writer takes none meanwhile.
    for (int i = 0; i < 100; ++i) {
      sent.push_back(std::to_string(round) + "." + std::to_string(i) + std::string(2048, 'b'));
      ASSERT_TRUE(relay.send(sent.back()));
    }
    sent.push_back(std::to_string(round) + std::string(1 << 20, 'm'));
    ASSERT_TRUE(relay.send(sent.back()));
    ASSERT_TRUE(relay.disconnect());
    ASSERT_TRUE(server.wait_received(sent.size()))
        << "round " << round << ": " << server.received().size() << " of " << sent.size();
    ASSERT_TRUE(relay.wait_closed()) << "round " << round;
    EXPECT_TRUE(relay.app.payloads("ws-error").empty()) << "round " << round;
  }
  EXPECT_EQ(server.received(), sent);
}

// The limit is set, not inherited: 16 MiB + 1 passes by default; over a limit the
// page hears what happened, not a TLS error of the teardown.
TEST(WsRelay, ServerMessagesUpToTheLimitArriveALargerOneIsNamed) {
  // `sizes` are sent in order and `delivered` is how many should surface. An empty `error` means
  // that no limit is reached, so the test has to disconnect by itself.
  struct Case {
    std::size_t limit;
    std::vector<std::size_t> sizes;
    std::size_t delivered;
    std::string error;
  };
  const std::size_t mib = 1 << 20;
  // In the second case the first text equals the 1 MiB limit and passes, the next is one byte over
  // and ends the connection, and the 10-byte text is never delivered, which leaves one. A limit of
  // 1000 is not a whole number of MiB, so its message counts in bytes.
  const std::vector<Case> cases = {
      {RelayLimits{}.message_max, {16 * mib + 1}, 1, ""},
      {mib, {mib, mib + 1, 10}, 1, "a message from the server exceeds the 1 MiB limit"},
      {1000, {1000, 5 * mib}, 1, "a message from the server exceeds the 1000 bytes limit"},
  };
  for (const auto& c : cases) {
    WssServer server(server_cert(), Behaviour::sized_texts, c.sizes);
    Relay relay;
    relay.limits.message_max = c.limit;
    ASSERT_TRUE(relay.connect(server.url()));
    if (c.error.empty()) {
      ASSERT_TRUE(relay.app.wait_until([&](const auto& events) {
        return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "ws-message"; }) ==
               static_cast<long>(c.delivered);
      }));
      // Only the case without an error needs this; in the others the oversized text makes the
      // relay end the connection.
      ASSERT_TRUE(relay.disconnect());
    }
    ASSERT_TRUE(relay.wait_closed()) << c.limit;
    auto messages = relay.app.payloads("ws-message");
    ASSERT_EQ(messages.size(), c.delivered) << c.limit;
    EXPECT_EQ(messages.at(0).get<std::string>().size(), c.sizes.at(0));
    auto errors = relay.app.payloads("ws-error");
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_EQ(errors, std::vector<Json>{Json(c.error)}) << c.limit;
    }
  }
}

TEST(WsRelay, DisconnectClosesWhenThePeerStoppedReading) {
  WssServer server(server_cert(), Behaviour::stop_reading);
  Relay relay;
  ASSERT_TRUE(relay.connect(server.url()));
  const std::string big(1 << 20, 'x');
  // 48 texts of 1 MiB fit in the queue by count, so every send succeeds although the server reads
  // none of them.
  for (int i = 0; i < 48; ++i) ASSERT_TRUE(relay.send(big));  // far beyond the socket buffers
  ASSERT_TRUE(relay.disconnect());
  EXPECT_TRUE(relay.wait_closed());
  // Texts given up when the drain limit runs out after a requested disconnect are not reported as
  // an error.
  EXPECT_TRUE(relay.app.payloads("ws-error").empty());
}

TEST(WsRelay, ReplacedConnectionsCloseIsNotReported) {
  WssServer server(server_cert(), Behaviour::record);
  Relay relay;
  ASSERT_TRUE(relay.connect(server.url()));
  ASSERT_TRUE(relay.connect(server.url()));
  // Leaves time for the first connection to finish, so that a "closed" wrongly reported for it
  // would be in the list.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(names(relay.app.events()), (std::vector<std::string>{"ws-state:connecting", "cert-tofu", "ws-state:open",
                                                                 "ws-state:connecting", "cert-tofu", "ws-state:open"}));
  ASSERT_TRUE(relay.send("to the second"));
  ASSERT_TRUE(server.wait_received(1));
  ASSERT_TRUE(relay.disconnect());
  ASSERT_TRUE(relay.wait_closed());
  std::this_thread::sleep_for(100ms);
  auto seen = names(relay.app.events());
  EXPECT_EQ(seen.back(), "ws-state:closed");
  // Exactly one: the second connection's own close. The sleep above gives a late one from the
  // first connection the chance to be counted.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "ws-state:closed"), 1);
}

TEST(WsRelay, LateCloseOfADisconnectedConnectionDoesNotFollowTheNextOpen) {
  WssServer stalled(server_cert(), Behaviour::stop_reading);
  WssServer next(server_cert(), Behaviour::record);
  Relay relay;
  ASSERT_TRUE(relay.connect(stalled.url()));
  const std::string big(1 << 20, 'x');
  for (int i = 0; i < 48; ++i) ASSERT_TRUE(relay.send(big));  // its drain takes the whole limit
  ASSERT_TRUE(relay.disconnect());
  // Cleared while the stalled connection may still be draining, so from here the record should
  // hold only the next connection's events.
  relay.app.clear_events();
  ASSERT_TRUE(relay.connect(next.url()));
  // Twice the drain limit, so the stalled connection has reached its end by the time the events
  // are compared.
  std::this_thread::sleep_for(relay.limits.drain * 2);
  EXPECT_EQ(names(relay.app.events()), (std::vector<std::string>{"ws-state:connecting", "cert-tofu", "ws-state:open"}));
}

// The reader and writer of an open connection and a connect still waiting for its
// handshake all end when the runtime stops, long before any limit.
TEST(WsRelay, ConnectionsEndWhenTheRuntimeStops) {
  WssServer open_server(server_cert(), Behaviour::stop_reading);
  WssServer silent(server_cert(), Behaviour::silent_tcp);
  Relay relay;
  ASSERT_TRUE(relay.connect(open_server.url()));
  ASSERT_TRUE(relay.send("queued"));

  WsState second;
  std::promise<Result<Json>> connect_result;
  // With limits of an hour, neither a timeout nor a drain can end the pending connect during the
  // test, only the stop of the runtime.
  RelayLimits patient{std::chrono::hours(1), std::chrono::hours(1)};
  auto connect = [](shell::AppHandle& app, WsState& state, std::string url, RelayLimits limits,
                    std::promise<Result<Json>>& out) -> asio::awaitable<void> {
    try {
      // The promise is set on both paths, by a returned result here or by the exception below, so
      // the future becomes ready however the connect ends.
      out.set_value(co_await ws_connect(app, state, std::move(url), limits));
    } catch (const std::exception& e) {  // cancelled at a suspension
      out.set_value(fail(e.what()));
    }
  };
  ASSERT_TRUE(relay.app.runtime().tasks().spawn(connect(relay.app, second, silent.url(), patient, connect_result)));
  // Four events: "connecting", "cert-tofu" and "open" from the first connection, then "connecting"
  // from the second.
  ASSERT_TRUE(relay.app.wait_until([](const auto& events) { return events.size() >= 4; }));  // its "connecting"
  // The open connection's reader and writer, plus the spawned connect.
  EXPECT_EQ(relay.app.runtime().tasks().running(), 3u);

  auto started = std::chrono::steady_clock::now();
  relay.app.runtime().stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(relay.app.runtime().tasks().running(), 0u);
  auto future = connect_result.get_future();
  // A zero wait: stop() must already have seen the task through to its end, not just asked it to
  // finish.
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(future.get());
  EXPECT_TRUE(relay.app.payloads("ws-error").empty());
}

// As in the client, the shared state is released only after the runtime is gone.
// In rounds on two workers: the runtime's stop often comes before the reader and
// writer have started, which once left them running un-cancelled.
TEST(WsRelay, StateOutlivingTheRuntimeIsReleasedSafely) {
  WssServer server(server_cert(), Behaviour::record);
  for (int round = 0; round < 20; ++round) {
    WsState state;
    {
      FakeApp app(2);
      // The app goes out of scope right after the connect, which puts the stop as close as
      // possible to the start of the connection's tasks.
      ASSERT_TRUE(app.run(ws_connect(app, state, server.url())));
    }
    // The state still holds the sender of a connection whose runtime no longer exists; letting go
    // of it must not depend on that runtime.
    state.sender.reset();
  }
}

// Runs during static initialisation, so the relay's log has been passed to capturable() before a
// test creates its LogCapture.
[[maybe_unused]] const bool kRelayLogCapturable = testing::capturable(relay_log());

TEST(WsRelay, NoFrameOrTokenReachesTheLog) {
  WssServer server(server_cert(), Behaviour::echo);
  Relay relay;
  testing::LogCapture log(relay_log());
  // The token travels in the URL here and in a text below, so both the connect path and the send
  // path are covered.
  ASSERT_TRUE(relay.connect(server.url() + "?token=secret-token"));
  ASSERT_TRUE(relay.send(R"({"type":"auth","payload":{"token":"secret-token","password":"secret-pw"}})"));
  // The echo shows that the text has passed through the relay in both directions before the log is
  // examined.
  ASSERT_TRUE(relay.app.wait_until([](const auto& events) {
    return std::any_of(events.begin(), events.end(), [](const auto& e) { return e.name == "ws-message"; });
  }));
  ASSERT_TRUE(relay.disconnect());
  ASSERT_TRUE(relay.wait_closed());
  auto lines = log.lines();
  // Without this the loop below would also pass on an empty log. Searching for "secret" covers
  // both the token and the password.
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

}  // namespace
}  // namespace zorvane::ws_proxy
