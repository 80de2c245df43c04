#pragma once
// Records what a logger writes during a test while the runtime's threads go on
// logging through it. A logger's own list of sinks must not change while another
// thread writes: a sink removed then is still called, after it was freed. So each
// logger gets one fan-out sink for good, before any thread logs (capturable()),
// and a capture joins and leaves that sink's list, which is locked.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "wait_limit.hpp"

namespace testing {

namespace log_capture_detail {

inline std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out_of(const spdlog::logger& log) {
  for (const auto& sink : log.sinks())
    if (auto fan_out = std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(sink)) return fan_out;
  return nullptr;
}

}  // namespace log_capture_detail

// Gives `log` its fan-out sink. Call it while no other thread logs, e.g. from a
// namespace-scope initializer of the test file: `const bool x = capturable(log());`.
inline bool capturable(const std::shared_ptr<spdlog::logger>& log) {
  if (!log_capture_detail::fan_out_of(*log)) log->sinks().push_back(std::make_shared<spdlog::sinks::dist_sink_mt>());
  return true;
}

class LogCapture {
 public:
  // Lowers the logger's level to debug for the capture's lifetime.
  explicit LogCapture(std::shared_ptr<spdlog::logger> log)
      : log_(std::move(log)),
        fan_out_(log_capture_detail::fan_out_of(*log_)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)),
        level_(log_->level()) {
    if (!fan_out_) throw std::logic_error("logger " + log_->name() + " was not made capturable before the tests");
    sink_->set_pattern("%l %v");
    fan_out_->add_sink(sink_);
    log_->set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    log_->set_level(level_);
    fan_out_->remove_sink(sink_);  // once it returns, no thread is writing into sink_
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "level text" per record, e.g. "warning [livekit_proxy] …".
  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& line : out)
      if (!line.empty() && line.back() == '\n') line.pop_back();
    return out;
  }
  std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> out;
    for (auto& line : lines())
      if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
  }
  bool wait_for(const std::string& part, std::size_t count = 1, std::chrono::milliseconds timeout = kWaitLimit) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (lines_with(part).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::logger> log_;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

}  // namespace testing
