// Text frames through the relay (ws_send → relay → loopback echo server → relay →
// ws-message) beside a direct Beast client to the same server, in the same run.
// Prints frames per second and round-trip p50/p99 for 200 B and 64 KiB frames. The
// relay is driven as the page drives it: sends start without waiting for each
// other, and a round trip ends when the echo's event is emitted. "relay" sends as
// the dispatch does (answered at once while nothing holds the state), "tasks" with
// a task for every send. "switches/f" counts the process's context switches per
// frame while pipelined, a figure the machine's load moves little.
// ZORVANE_WS_RELAY_ONLY=tasks|relay|direct and ZORVANE_WS_RELAY_BYTES=200|65536
// run one path and one size alone (for perf or strace).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <spdlog/spdlog.h>

#include "loopback_tls_server.hpp"
#include "run_task.hpp"
#include "shell/app_config.hpp"
#include "shell/app_handle.hpp"
#include "workload.hpp"
#include "ws_proxy/relay.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace zorvane;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kWindow = 64;  // frames in flight while measuring throughput

class EchoServer {
 public:
  explicit EchoServer(const ::testing::TestCert& cert)
      : server_(cert, [this](tcp::socket socket) { return echo(std::move(socket)); }) {}
  unsigned short port() const { return server_.port(); }

 private:
  asio::awaitable<void> echo(tcp::socket socket) {
    // As the relay and the direct client: no echo waits for the peer's acknowledgement.
    boost::system::error_code no_delay_ignored;
    socket.set_option(tcp::no_delay(true), no_delay_ignored);
    websocket::stream<ssl::stream<tcp::socket>> ws(std::move(socket), server_.tls());
    auto [tls_ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::server, kTuple);
    if (tls_ec) co_return;
    auto [ws_ec] = co_await ws.async_accept(kTuple);
    if (ws_ec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws.async_read(buffer, kTuple);
      if (ec) co_return;
      ws.text(ws.got_text());
      auto [wec, m] = co_await ws.async_write(buffer.data(), kTuple);
      if (wec) co_return;
      buffer.consume(buffer.size());
    }
  }

  ::testing::LoopbackTlsServer server_;
};

asio::awaitable<void> send_or_abort(ws_proxy::WsState& state, std::string frame) {
  auto sent = co_await ws_proxy::ws_send(state, std::move(frame));
  if (!sent) std::abort();
  co_return;
}

// The shell's side as the relay sees it: counts the ws-message events.
class BenchApp : public shell::AppHandle {
 public:
  BenchApp() : config_{.assets = shell::EmbeddedFiles(nullptr, 0, nullptr, 0)}, runtime_(2) {}
  void emit(const std::string& event, const Json&) override { count(event); }
  void emit_text(const std::string& event, std::string) override { count(event); }
  Result<std::filesystem::path> app_data_dir() const override { return dir_; }
  Result<std::filesystem::path> app_log_dir() const override { return dir_; }
  shell::Runtime& runtime() override { return runtime_; }
  const shell::AppConfig& config() const override { return config_; }
  void exit(int) override {}
  void restart() override {}

  // Wakes once the count is past `count`, not at every echo before that.
  std::uint64_t wait_messages_above(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    wanted_ = count;
    changed_.wait(lock, [&] { return messages_ > count; });
    return messages_;
  }
  std::uint64_t messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  Clock::time_point arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return ::testing::run_task(runtime_.executor(), std::move(task));
  }

  // Starts a send without waiting for it, as the page's calls do: answered at
  // once on the calling thread as the dispatch does while nothing holds the state
  // (`at_once`), or always through a task, as before that.
  void send_pipelined(ws_proxy::WsState& state, const std::string& frame, bool at_once) {
    std::string text = frame;
    if (at_once) {
      if (auto now = ws_proxy::ws_send_now(state, text)) {
        if (!*now) std::abort();
        return;
      }
    }
    asio::co_spawn(runtime_.executor(), send_or_abort(state, std::move(text)), asio::detached);
  }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ("zorvane-bench-" + std::to_string(getpid()));

 private:
  void count(const std::string& event) {
    if (event != "ws-message") return;
    bool reached;
    {
      std::lock_guard lock(mutex_);
      ++messages_;
      arrived_ = Clock::now();
      reached = messages_ > wanted_;
    }
    if (reached) changed_.notify_all();
  }

  shell::AppConfig config_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t messages_ = 0;
  std::uint64_t wanted_ = 0;
  Clock::time_point arrived_;  // when the last echo reached the shell's side
  shell::Runtime runtime_;
};

struct Figures {
  double frames_per_second;
  double p50_us;
  double p99_us;
  double switches_per_frame;  // the whole process's, server included: a count the load moves little
};

// Context switches of every thread of the process so far, voluntary or not.
long context_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

Figures via_relay(BenchApp& app, ws_proxy::WsState& state, const std::string& frame, int round_trips, int frames,
                  bool at_once) {
  std::uint64_t seen = app.messages();  // every earlier echo has arrived
  std::vector<double> rtt;
  // Timed from the send to the echo's event, not to this thread's wake-up.
  for (int i = 0; i < round_trips; ++i) {
    auto start = Clock::now();
    app.send_pipelined(state, frame, at_once);
    seen = app.wait_messages_above(seen);
    rtt.push_back(micros(app.arrived() - start));
  }
  long switches = context_switches();
  auto start = Clock::now();
  std::uint64_t base = seen;
  std::uint64_t sent = 0;
  while (seen < base + static_cast<std::uint64_t>(frames)) {
    while (sent < static_cast<std::uint64_t>(frames) && sent - (seen - base) < kWindow) {
      app.send_pipelined(state, frame, at_once);
      ++sent;
    }
    // The page sends in runs, not one send per echo it hears: refill once half
    // the window is back (or the rest), so the figure is the relay's and not
    // this thread's wake-up per frame.
    const std::uint64_t in_flight = sent - (seen - base);
    seen = app.wait_messages_above(seen + std::min<std::uint64_t>(in_flight, kWindow / 2) - 1);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double per_frame = static_cast<double>(context_switches() - switches) / frames;
  return {frames / seconds, percentile(rtt, 0.5), percentile(rtt, 0.99), per_frame};
}

Figures direct(unsigned short port, const std::string& frame, int round_trips, int frames) {
  asio::io_context io;
  ssl::context tls(ssl::context::tls_client);
  tls.set_verify_mode(ssl::verify_none);
  websocket::stream<ssl::stream<tcp::socket>> ws(io, tls);
  beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), port});
  beast::get_lowest_layer(ws).set_option(tcp::no_delay(true));  // as the relay's socket
  ws.next_layer().handshake(ssl::stream_base::client);
  ws.handshake("127.0.0.1:" + std::to_string(port), "/");
  ws.auto_fragment(false);
  ws.text(true);
  beast::flat_buffer buffer;
  std::vector<double> rtt;
  for (int i = 0; i < round_trips; ++i) {
    auto start = Clock::now();
    ws.write(asio::buffer(frame));
    ws.read(buffer);
    buffer.consume(buffer.size());
    rtt.push_back(micros(Clock::now() - start));
  }
  long switches = context_switches();
  auto start = Clock::now();
  int sent = 0;
  for (; sent < std::min<int>(frames, kWindow); ++sent) ws.write(asio::buffer(frame));
  for (int received = 0; received < frames; ++received) {
    ws.read(buffer);
    buffer.consume(buffer.size());
    if (sent < frames) {
      ws.write(asio::buffer(frame));
      ++sent;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double per_frame = static_cast<double>(context_switches() - switches) / frames;
  ws.next_layer().next_layer().close();
  return {frames / seconds, percentile(rtt, 0.5), percentile(rtt, 0.99), per_frame};
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  auto cert = ::testing::make_self_signed();
  EchoServer server(cert);
  BenchApp app;
  ws_proxy::WsState state;
  const std::string url = "wss://127.0.0.1:" + std::to_string(server.port()) + "/bench";
  auto opened = app.run(ws_proxy::ws_connect(app, state, url));
  if (!opened) {
    std::fprintf(stderr, "connect failed: %s\n", opened.error().c_str());
    return 1;
  }
  if (!app.run(ws_proxy::ws_send(state, std::string("warm-up")))) return 1;
  app.wait_messages_above(0);

  struct Size {
    const char* name;
    std::size_t bytes;
    int round_trips;
    int frames;
  };
  const Size sizes[] = {{"200 B", 200, bench::sized(2000, 20), bench::sized(20000, 200)},
                        {"64 KiB", 64 * 1024, bench::sized(500, 5), bench::sized(3000, 30)}};
  // One path (tasks, relay or direct) and one frame size alone, for a profiler or strace.
  const char* only_env = std::getenv("ZORVANE_WS_RELAY_ONLY");
  const std::string only = only_env ? only_env : "";
  const char* bytes_env = std::getenv("ZORVANE_WS_RELAY_BYTES");
  const std::size_t only_bytes = bytes_env ? std::strtoul(bytes_env, nullptr, 10) : 0;
  auto runs = [&](const char* path) { return only.empty() || only == path; };
  std::printf("%-7s %-7s %12s %10s %10s %12s\n", "frame", "path", "frames/s", "p50 us", "p99 us", "switches/f");
  auto print = [](const char* size, const char* path, const Figures& f) {
    std::printf("%-7s %-7s %12.0f %10.1f %10.1f %12.2f\n", size, path, f.frames_per_second, f.p50_us, f.p99_us,
                f.switches_per_frame);
  };
  for (const auto& size : sizes) {
    if (only_bytes != 0 && only_bytes != size.bytes) continue;
    const std::string frame(size.bytes, 'x');
    Figures tasks{}, relay{}, base{};
    if (runs("tasks")) {
      tasks = via_relay(app, state, frame, size.round_trips, size.frames, false);
      print(size.name, "tasks", tasks);
    }
    if (runs("relay")) {
      relay = via_relay(app, state, frame, size.round_trips, size.frames, true);
      print(size.name, "relay", relay);
    }
    if (runs("direct")) {
      base = direct(server.port(), frame, size.round_trips, size.frames);
      print(size.name, "direct", base);
    }
    if (!only.empty()) continue;
    std::printf("%-7s ratio relay/direct: throughput %.2f, p50 %.2f (%+.1f us), p99 %.2f\n", size.name,
                relay.frames_per_second / base.frames_per_second, relay.p50_us / base.p50_us,
                relay.p50_us - base.p50_us, relay.p99_us / base.p99_us);
  }
  if (!app.run(ws_proxy::ws_disconnect(state))) return 1;
  std::error_code ignored;
  std::filesystem::remove_all(app.dir_, ignored);
  return 0;
}
