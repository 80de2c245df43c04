#pragma once
// The request threads of the HTTP service: a bounded pool that takes fetches in
// order of arrival, cancels them by the page's request id, and at its end cancels
// everything and waits for its threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "shell/invocation.hpp"
#include "shell/json.hpp"
#include "shell/plugins/http_request.hpp"
#include "shell/scope.hpp"

namespace zorvane::shell {

// One fetch from its arrival to its answer.
struct FetchJob {
  Scope scope;
  Responder responder{[](bool, Json) {}};
  HttpRequest request;
  std::optional<std::int64_t> id;
  std::chrono::milliseconds limit{0};  // the request's whole time limit
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> cancelled{false};
  bool started = false;  // a thread took it (under the pool's mutex)
  // "download": where the body goes instead of the answer.
  std::optional<std::filesystem::path> download_path;
};

class FetchPool {
 public:
  using Work = std::function<Result<Json>(FetchJob&)>;
  FetchPool(unsigned max_threads, Work work) : max_threads_(std::max(1u, max_threads)), work_(std::move(work)) {}
  // close(), then waits for the running fetches (curl stops within about a second).
  ~FetchPool();

  // Answers the waiting fetches "request cancelled", cancels the running ones and
  // takes no more; returns at once.
  void close();

  // A fetch joins the queue; a thread is added while the waiting fetches outnumber
  // the idle threads and the pool has room.
  Result<void> enqueue(const std::shared_ptr<FetchJob>& job);
  // A waiting fetch is answered at once, a running one as soon as curl stops.
  void cancel(std::int64_t id);

 private:
  void serve();
  void forget(const std::shared_ptr<FetchJob>& job);

  const unsigned max_threads_;
  const Work work_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<FetchJob>> queue_;
  std::map<std::int64_t, std::shared_ptr<FetchJob>> by_id_;  // queued or running
  std::set<std::shared_ptr<FetchJob>> running_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;
  bool closing_ = false;
};

}  // namespace zorvane::shell
