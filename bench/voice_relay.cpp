// The voice relay (plain TCP to the loopback port → relay → TLS → echo server)
// beside a direct TLS client of the same loopback echo server, in the same run.
// Prints the throughput of one 64 MiB stream and of 10 parallel streams, the
// round trip p50/p99 of 2 KiB messages, the time from connecting to the first
// relayed byte (2 KB head), each with its ratio to the direct figure, and the
// resident memory before and after 1,000 connect/close cycles through the relay.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <spdlog/spdlog.h>

#include "livekit_proxy/relay_control.hpp"
#include "loopback_tls_server.hpp"
#include "shell/runtime.hpp"
#include "workload.hpp"

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace zorvane;
// Awaiting with this token gives the error code as a value instead of throwing, so a client that
// hangs up simply ends the echo coroutine.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMiB = 1 << 20;
const std::size_t kStreamMiB = bench::sized<std::size_t>(64, 1);
const std::size_t kParallelMiB = bench::sized<std::size_t>(16, 1);
const int kRoundTrips = bench::sized(2000, 20);
const int kConnects = bench::sized(50, 3);
const int kCycles = bench::sized(1000, 10);
// The secret path the relay under test takes its requests under; the direct server ignores it.
const std::string kRelayPath = "/bench-secret";
// An upgrade head, which the relay passes on as it is but for the path.
const std::string kHead = "GET " + kRelayPath + "/ HTTP/1.1\r\nUpgrade: bench\r\n\r\n";

class EchoServer {
 public:
  explicit EchoServer(const ::testing::TestCert& cert)
      : server_(
            cert, [this](tcp::socket socket) { return echo(std::move(socket)); }, 2) {}
  std::string host() const { return server_.host(); }
  unsigned short port() const { return server_.port(); }

 private:
  // Writes each piece back before reading the next, so one connection holds at most 64 KiB here.
  // When the client stops reading, the write stalls and so does the reading, which is why the
  // clients below must send and receive at the same time.
  asio::awaitable<void> echo(tcp::socket socket) {
    // Without this, Nagle's algorithm could hold a small echo back until an earlier one is
    // acknowledged, and the round trips would measure that wait.
    socket.set_option(tcp::no_delay(true));
    ssl::stream<tcp::socket> stream(std::move(socket), server_.tls());
    auto [hs] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
    if (hs) co_return;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), kTuple);
      if (ec) co_return;
      // `n` bounds the write to what was just read; the rest of the buffer holds older bytes.
      auto [wec, w] = co_await asio::async_write(stream, asio::buffer(buffer.data(), n), kTuple);
      if (wec) co_return;
    }
  }

  ::testing::LoopbackTlsServer server_;
};

// The page's side of one connection: plain TCP to the relay, or TLS straight to
// the server. Both directions run at once on the connection's strand.
using Strand = asio::strand<asio::any_io_executor>;

struct Relayed {
  tcp::socket stream;
  Relayed(Strand strand, unsigned short port) : stream(strand) {
    stream.connect({asio::ip::make_address("127.0.0.1"), port});
    stream.set_option(tcp::no_delay(true));
  }
  // What the echo server sends back of a head: the relay took its path off.
  std::size_t echoed(const std::string& head) const { return head.size() - kRelayPath.size(); }
};

// The constructor connects and finishes the TLS handshake before it returns, blocking the caller
// and throwing on failure. Where the clock starts before the opening, the handshake is therefore
// part of the figure.
struct Direct {
  ssl::stream<tcp::socket> stream;
  Direct(Strand strand, ssl::context& tls, unsigned short port) : stream(strand, tls) {
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    stream.next_layer().set_option(tcp::no_delay(true));
    stream.handshake(ssl::stream_base::client);
  }
  // The server returns the head unchanged. kHead has 47 bytes, so 47 come back here, against 34
  // through the relay, which takes off the 13 of kRelayPath.
  std::size_t echoed(const std::string& head) const { return head.size(); }
};

// Higher is better for the two throughputs, lower for the three times.
struct Figures {
  double stream_mib_s = 0;
  double parallel_mib_s = 0;
  double rtt_p50_us = 0;
  double rtt_p99_us = 0;
  double first_byte_us = 0;
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The last chunk is cut to what is left: 600 KiB go out as 256, 256 and 88. `sent` may then pass
// `bytes`, which just ends the loop.
template <class S>
asio::awaitable<void> send_all(S& s, std::size_t bytes) {
  std::vector<char> chunk(256 * 1024, 'v');
  for (std::size_t sent = 0; sent < bytes; sent += chunk.size())
    co_await asio::async_write(s, asio::buffer(chunk.data(), std::min(chunk.size(), bytes - sent)),
                               asio::use_awaitable);
}

// Each read asks for no more than is still due. async_read waits until its buffer is full, so
// asking for a whole buffer at the end would wait for bytes that do not come.
template <class S>
asio::awaitable<void> receive_all(S& s, std::size_t bytes) {
  std::vector<char> in(256 * 1024);
  for (std::size_t got = 0; got < bytes;) {
    std::size_t n = std::min(in.size(), bytes - got);
    co_await asio::async_read(s, asio::buffer(in.data(), n), asio::use_awaitable);
    got += n;
  }
}

// Head first, then `bytes` sent while they come back.
template <class C>
asio::awaitable<void> stream_through(C& c, const std::string& head, std::size_t bytes) {
  using namespace asio::experimental::awaitable_operators;
  co_await asio::async_write(c.stream, asio::buffer(head), asio::use_awaitable);
  // && runs both coroutines together and finishes when both have. Sending everything first would
  // lock up: with nobody reading, the echo fills the socket buffers, the server stops reading, and
  // the sender stalls. The head's echo arrives ahead of the payload, so its length is added to the
  // bytes to receive.
  co_await (send_all(c.stream, bytes) && receive_all(c.stream, c.echoed(head) + bytes));
}

template <class C>
asio::awaitable<std::vector<double>> round_trips(C& c, const std::string& head) {
  co_await asio::async_write(c.stream, asio::buffer(head), asio::use_awaitable);
  std::vector<char> echoed(c.echoed(head)), message(2048, 'm'), back(2048);
  // The head's echo is read in full before the first message; left in the stream, it would be
  // taken for the start of the first reply and shorten that round trip.
  co_await asio::async_read(c.stream, asio::buffer(echoed), asio::use_awaitable);
  std::vector<double> rtts;
  for (int i = 0; i < kRoundTrips; ++i) {
    auto start = Clock::now();
    co_await asio::async_write(c.stream, asio::buffer(message), asio::use_awaitable);
    co_await asio::async_read(c.stream, asio::buffer(back), asio::use_awaitable);
    rtts.push_back(micros(Clock::now() - start));
  }
  co_return rtts;
}

// Reads a single byte of the echo and leaves the rest unread, so the connection is of no further
// use afterwards.
template <class C>
asio::awaitable<void> first_byte(C& c, const std::string& head) {
  co_await asio::async_write(c.stream, asio::buffer(head), asio::use_awaitable);
  char byte;
  co_await asio::async_read(c.stream, asio::buffer(&byte, 1), asio::use_awaitable);
}

// Blocks the calling thread until the task is done and rethrows what it threw. Call it from
// outside the executor's own threads, or the task may be waiting for the very thread that waits
// for it.
template <class T>
T wait(asio::any_io_executor ex, asio::awaitable<T> task) {
  return asio::co_spawn(ex, std::move(task), asio::use_future).get();
}
inline void wait(asio::any_io_executor ex, asio::awaitable<void> task) {
  asio::co_spawn(ex, std::move(task), asio::use_future).get();
}

// `open` makes a connection on the strand it is given (connecting, for the direct
// client its handshake too).
template <class Open>
Figures measure(asio::any_io_executor ex, Open open) {
  const std::string head = kHead;
  // A strand for each connection: the handlers of its two directions do not run at once, which an
  // SSL stream requires, while separate connections can still run in parallel.
  auto strand = [&] { return asio::make_strand(ex); };
  Figures f;
  {
    auto s = strand();
    auto c = open(s);
    // The clock starts once the connection is open, so this figure has no connecting in it. Bytes
    // are counted one way: 64 MiB sent and echoed in 0.5 s is 128 MiB/s.
    auto start = Clock::now();
    wait(s, stream_through(*c, head, kStreamMiB * kMiB));
    f.stream_mib_s = static_cast<double>(kStreamMiB) / seconds_since(start);
  }
  {
    constexpr int kStreams = 10;
    std::vector<std::future<void>> done;
    // Here the clock also covers opening the ten connections, one after the other, each starting
    // to stream as soon as it is open.
    auto start = Clock::now();
    // The coroutines keep references to the connections, so `open` has to return a pointer: the
    // vector may move its elements as it grows, but not what they point to. All futures are waited
    // for before it goes out of scope.
    std::vector<decltype(open(strand()))> conns;
    for (int i = 0; i < kStreams; ++i) {
      auto s = strand();
      conns.push_back(open(s));
      done.push_back(asio::co_spawn(s, stream_through(*conns.back(), head, kParallelMiB * kMiB), asio::use_future));
    }
    for (auto& d : done) d.get();
    f.parallel_mib_s = kStreams * static_cast<double>(kParallelMiB) / seconds_since(start);
  }
  {
    auto s = strand();
    auto c = open(s);
    auto rtts = wait(s, round_trips(*c, head));
    std::sort(rtts.begin(), rtts.end());
    // Positions in the sorted list: of 2,000 round trips, entry 1000 is the p50 and entry 1980 the
    // p99. The tiny run's 20 give entries 10 and 19.
    f.rtt_p50_us = rtts[rtts.size() / 2];
    f.rtt_p99_us = rtts[rtts.size() * 99 / 100];
  }
  {
    // Comes to 1,957 bytes, 1,900 of them the token.
    const std::string big_head =
        "GET " + kRelayPath + "/rtc?access_token=" + std::string(1900, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<double> times;
    for (int i = 0; i < kConnects; ++i) {
      auto s = strand();
      // Started before `open`, so the time runs from connecting to the first echoed byte, with the
      // direct client's handshake inside it. Closing happens after the time is taken. The median
      // is reported, so a few slow connects do not shift it.
      auto start = Clock::now();
      auto c = open(s);
      wait(s, first_byte(*c, big_head));
      times.push_back(micros(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    f.first_byte_us = times[times.size() / 2];
  }
  return f;
}

// VmRSS is what the process holds right now, not its peak, and it covers the server, the relay and
// the clients alike. Answers -1 if the line is missing.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Hands the task's result to a promise that a thread outside the executor can wait on. The promise
// is taken by reference and must outlive this coroutine's use of it.
asio::awaitable<void> answer(std::promise<Result<Json>>& promise, asio::awaitable<Result<Json>> task) {
  promise.set_value(co_await std::move(task));
}

// Starts the task on the runtime and blocks for its result, which also keeps the promise on this
// stack alive until it is set. Meant for the main thread, not one of the runtime's.
Result<Json> run_on(shell::Runtime& runtime, asio::awaitable<Result<Json>> task) {
  std::promise<Result<Json>> promise;
  auto future = promise.get_future();
  asio::co_spawn(runtime.executor(), answer(promise, std::move(task)), asio::detached);
  return future.get();
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  const auto cert = ::testing::make_self_signed();
  EchoServer server(cert);
  shell::Runtime runtime(2);
  livekit_proxy::LiveKitProxyState state;
  livekit_proxy::RelayDeps deps;
  deps.executor = runtime.executor();
  deps.tasks = &runtime.tasks();
  // Answers the fingerprint of the self-signed certificate made above, whatever host is asked for.
  deps.lookup_fingerprint = [&](const std::string&) { return Result<std::optional<std::string>>(cert.fingerprint); };
  deps.open_listener = livekit_proxy::open_loopback_listener;
  // The path without its slash, "bench-secret". Being fixed, it lets the clients build their
  // request heads before the relay runs.
  deps.new_secret = [] { return kRelayPath.substr(1); };
  auto started = run_on(runtime, livekit_proxy::start_livekit_proxy(state, deps, server.host()));
  if (!started) {
    std::fprintf(stderr, "the relay did not start: %s\n", started.error().c_str());
    return 1;
  }
  const auto relay_port = (*started)["port"].get<unsigned short>();

  // The clients get a runtime of their own, so their work does not take turns with the relay's on
  // the same threads.
  shell::Runtime clients(2);
  // Each direct connection is built from this context through a reference, so it has to outlive
  // the measurement. Peer verification is off because the server's certificate is self-signed.
  ssl::context client_tls(ssl::context::tls_client);
  client_tls.set_verify_mode(ssl::verify_none);
  // The direct run is complete before the relayed one starts, so the two do not compete for the
  // processor.
  Figures direct =
      measure(clients.executor(), [&](Strand s) { return std::make_unique<Direct>(s, client_tls, server.port()); });
  Figures relayed = measure(clients.executor(), [&](Strand s) { return std::make_unique<Relayed>(s, relay_port); });

  // The ratio is relay over direct, so it reads two ways: 450 against 900 MiB/s prints 0.50, a
  // slower relay, while for the times a slower relay is above 1.
  auto row = [](const char* what, double d, double r, const char* unit) {
    std::printf("%-36s direct %10.1f %-6s relay %10.1f %-6s ratio %.2f\n", what, d, unit, r, unit, r / d);
  };
  row("one 64 MiB stream", direct.stream_mib_s, relayed.stream_mib_s, "MiB/s");
  row("10 parallel 16 MiB streams", direct.parallel_mib_s, relayed.parallel_mib_s, "MiB/s");
  row("2 KiB round trip p50", direct.rtt_p50_us, relayed.rtt_p50_us, "us");
  row("2 KiB round trip p99", direct.rtt_p99_us, relayed.rtt_p99_us, "us");
  row("connect to first byte (2 KB head)", direct.first_byte_us, relayed.first_byte_us, "us");

  // Read after the measurements, so memory they left behind is already in the first figure and
  // does not count as growth of the cycles.
  long before = resident_kib();
  const std::string head = kHead;
  for (int i = 0; i < kCycles; ++i) {
    auto s = asio::make_strand(clients.executor());
    // Lives for one pass of the loop: its destructor closes the socket, so the cycles run one
    // after another and each ends with the client hanging up.
    Relayed c(s, relay_port);
    wait(s, first_byte(c, head));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last connections end
  long after = resident_kib();
  std::printf("resident memory around %d relayed connect/close cycles: %ld KiB before, %ld KiB after (%+ld KiB)\n",
              kCycles, before, after, after - before);
  (void)run_on(runtime, livekit_proxy::stop_livekit_proxy(state));
  return 0;
}
