#pragma once
// A stand-in for the shell's application handle: records emitted events, keeps
// its data folder in a fresh temporary directory, runs its own Runtime.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "run_task.hpp"
#include "shell/app_config.hpp"
#include "shell/app_handle.hpp"
#include "wait_limit.hpp"

// In GoogleTest's namespace, so that `testing::FakeApp` also resolves in files that
// say `using namespace zorvane;`.
namespace testing {

struct RecordedEvent {
  std::string name;
  zorvane::Json payload;
};

class FakeApp : public zorvane::shell::AppHandle {
 public:
  explicit FakeApp(unsigned workers = 2)
      : config_{.assets = zorvane::shell::EmbeddedFiles(nullptr, 0, nullptr, 0)},
        runtime_(std::make_unique<zorvane::shell::Runtime>(workers)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    data_dir_ = pattern;
  }
  ~FakeApp() override {
    runtime_.reset();  // no task may still use the folder or the events
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
  }

  void emit(const std::string& event, const zorvane::Json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({event, payload});
    }
    changed_.notify_all();
  }
  zorvane::Result<std::filesystem::path> app_data_dir() const override { return data_dir_; }
  zorvane::Result<std::filesystem::path> app_log_dir() const override { return data_dir_ / "logs"; }
  zorvane::shell::Runtime& runtime() override { return *runtime_; }
  const zorvane::shell::AppConfig& config() const override { return config_; }
  zorvane::shell::AppConfig& mutable_config() { return config_; }
  void exit(int code) override { exit_code = code; }
  void restart() override { restarted = true; }

  const std::filesystem::path& data_dir() const { return data_dir_; }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads of one event name, in order.
  std::vector<zorvane::Json> payloads(const std::string& name) const {
    std::vector<zorvane::Json> out;
    for (const auto& e : events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits until `done` holds for the recorded events; false on timeout.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds timeout = kWaitLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }
  bool wait_for_event(const std::string& name, const zorvane::Json& payload,
                      std::chrono::milliseconds timeout = kWaitLimit) {
    return wait_until(
        [&](const std::vector<RecordedEvent>& events) {
          for (const auto& e : events)
            if (e.name == name && e.payload == payload) return true;
          return false;
        },
        timeout);
  }

  // Runs a task on the runtime and waits for its value.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_task(runtime_->executor(), std::move(task));
  }

  std::optional<int> exit_code;
  bool restarted = false;

 private:
  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  zorvane::shell::AppConfig config_;
  std::unique_ptr<zorvane::shell::Runtime> runtime_;  // declared last: stopped before the rest goes
};

}  // namespace testing
