// The client's end on the real shell: quit, the event loop returns, the shell is
// destroyed. On two workers, with keyring-like calls waiting and logging on threads
// of their own, the shell must end every thread of its runtime before what those
// threads use goes, and destroy what may hold the runtime's strands (the plugins,
// the command table) while the runtime's contexts still exist: a strand that
// outlives its context locks a mutex of freed memory when it goes.
#include <QApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

#include <boost/asio/execution_context.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "shell/command_table.hpp"
#include "shell/runtime.hpp"
#include "shell/shell_qt.hpp"
#include "shell/thread_task.hpp"
#include "wait_limit.hpp"
#include "xvfb.hpp"

namespace zorvane::shell {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kCalls = 6;

// What the test sees of the end; outlives the shell.
struct Ends {
  std::atomic<bool> contexts_gone{false};  // the runtime's worker context was destroyed
  std::atomic<int> calls_waiting{0};       // keyring-like calls on their threads
  std::atomic<int> lines_logged{0};
  std::shared_ptr<spdlog::logger> log =
      std::make_shared<spdlog::logger>("teardown", std::make_shared<spdlog::sinks::null_sink_mt>());

  // What an owner of the runtime's strands saw when it went.
  struct Seen {
    bool contexts_gone;
    int calls_waiting;
    bool operator==(const Seen&) const = default;
    friend void PrintTo(const Seen& s, std::ostream* os) {
      *os << (s.contexts_gone ? "after" : "before") << " the runtime's contexts went, with " << s.calls_waiting
          << " calls still on their threads";
    }
  };
  std::optional<Seen> plugin_end, command_table_end;
  Seen now() const { return {contexts_gone.load(), calls_waiting.load()}; }
};

// A service of the worker context: destroyed with the context.
class ContextMark : public asio::execution_context::service {
 public:
  using key_type = ContextMark;
  static asio::execution_context::id id;
  ContextMark(asio::execution_context& context, std::shared_ptr<Ends> ends)
      : asio::execution_context::service(context), ends_(std::move(ends)) {}
  ~ContextMark() override { ends_->contexts_gone = true; }

 private:
  void shutdown() override {}
  std::shared_ptr<Ends> ends_;
};
asio::execution_context::id ContextMark::id;

// A call that waits, as an unanswered keyring prompt does, logging until it is let go.
asio::awaitable<void> keyring_like_call(std::shared_ptr<Ends> ends) {
  std::function<Result<Json>(const std::atomic<bool>&)> work = [ends](const std::atomic<bool>& cancelled) {
    ++ends->calls_waiting;
    while (!cancelled.load()) {
      ends->log->info("waiting for the keyring");
      ++ends->lines_logged;
      std::this_thread::sleep_for(1ms);
    }
    ends->log->info("the keyring call was let go");
    --ends->calls_waiting;
    return Result<Json>(Json(nullptr));
  };
  co_await run_on_thread<Json>(std::move(work));
}

// A service that starts the calls on a command lane's strand, as the credential
// commands do, and holds the lane.
class CallsPlugin : public Plugin {
 public:
  CallsPlugin(QtShell& shell, std::shared_ptr<Ends> ends, std::shared_ptr<TaskLane> lane)
      : ends_(std::move(ends)), lane_(std::move(lane)) {
    Runtime& runtime = shell.runtime();
    asio::make_service<ContextMark>(runtime.context(), ends_);
    for (int i = 0; i < kCalls; ++i) {
      bool started = runtime.tasks().spawn(lane_->strand(runtime), keyring_like_call(ends_));
      EXPECT_TRUE(started);
    }
  }
  ~CallsPlugin() override {
    ends_->plugin_end = ends_->now();
    lane_.reset();
  }
  std::string name() const override { return "calls"; }
  void handle(PluginCall call) override { call.responder.reject("no operations"); }

 private:
  std::shared_ptr<Ends> ends_;
  std::shared_ptr<TaskLane> lane_;
};

// Stands for the command table, which the invoke handler holds: it records its end
// and holds the lane last.
struct CommandTableWitness {
  std::shared_ptr<Ends> ends;
  std::shared_ptr<TaskLane> lane;
  ~CommandTableWitness() { ends->command_table_end = ends->now(); }
};

class ShellTeardownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    home = fs::temp_directory_path() / ("zorvane-teardown-" + std::to_string(::getpid()));
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    unsetenv("ZORVANE_DATA_DIR");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  ::testing::Xvfb display;
  fs::path home;
  int argc = 1;
  char name[8] = "zorvane";
  char* argv[2] = {name, nullptr};
};

TEST_F(ShellTeardownTest, AtQuitNoThreadOutlivesWhatItUsesAndNoStrandOutlivesTheRuntime) {
  auto ends = std::make_shared<Ends>();
  auto lane = std::make_shared<TaskLane>();
  AppConfig config{.assets = EmbeddedFiles(nullptr, 0, nullptr, 0)};
  config.product_name = "Zorvane";
  config.identifier = "com.zorvane.teardown-test";
  config.windows.push_back(WindowConfig{.label = "main", .url = "index.html", .title = "Zorvane"});

  ShellBuilder builder;
  builder.plugin([ends, lane](QtShell& s) { return std::make_unique<CallsPlugin>(s, ends, lane); });
  builder.invoke_handler([witness = std::make_shared<CommandTableWitness>(CommandTableWitness{ends, lane})](
                             Invocation, QtShell&) { return false; });
  lane.reset();
  auto built = builder.build(std::move(config), argc, argv);
  ASSERT_TRUE(built) << built.error();
  std::unique_ptr<QtShell> shell = std::move(*built);

  // Every call is on its thread and logging when the user quits.
  auto deadline = std::chrono::steady_clock::now() + testing::kWaitLimit;
  while (ends->calls_waiting.load() < kCalls && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(ends->calls_waiting.load(), kCalls);
  shell->exit(0);
  EXPECT_EQ(shell->run(), 0);
  EXPECT_FALSE(ends->contexts_gone);
  shell.reset();

  EXPECT_GT(ends->lines_logged.load(), 0);
  EXPECT_TRUE(ends->contexts_gone);
  const Ends::Seen threads_ended_runtime_there{.contexts_gone = false, .calls_waiting = 0};
  EXPECT_EQ(ends->plugin_end, threads_ended_runtime_there);
  EXPECT_EQ(ends->command_table_end, threads_ended_runtime_there);
}

}  // namespace
}  // namespace zorvane::shell
