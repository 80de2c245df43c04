#pragma once
// The shared asynchronous runtime: one io_context served by a small worker pool,
// and one served by a thread of its own for connection I/O. Asynchronous commands
// and the relay tasks run here as C++20 coroutines, each in the runtime's task scope.
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "shell/task_scope.hpp"

namespace zorvane::shell {

// What holds a strand, socket or timer of its contexts goes after stop() and
// before the runtime: such an object's destructor uses its context's services.
class Runtime {
 public:
  explicit Runtime(unsigned workers = 2);
  ~Runtime();  // stop()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Cancels the tasks of the scope and waits for them, then ends the workers;
  // other work still queued stays in the context until it is destroyed. Call it
  // from outside the workers.
  void stop();

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& context() { return io_; }
  // For a connection's reader and writer: their completions, wake-ups and
  // hand-overs stay on one thread instead of bouncing between the workers (a
  // wake-up and a switch each), and posts made there need no lock or signal.
  // One thread runs it, so its handlers run one at a time, as on a strand.
  boost::asio::io_context::executor_type io_thread_executor() { return io_thread_context_.get_executor(); }
  // Where tasks are started: nothing of a task outlives stop().
  TaskScope& tasks() { return tasks_; }
  // The strand of a command lane, made on first use. Kept here, not by the lane:
  // a strand that outlives its context locks freed memory when it goes.
  Strand lane_strand(std::uint64_t lane);

 private:
  // Declared first, so destroyed last: handlers left in the workers' context may
  // still own objects bound to it.
  boost::asio::io_context io_thread_context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> io_thread_guard_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::mutex lanes_mutex_;
  std::unordered_map<std::uint64_t, Strand> lane_strands_;
  TaskScope tasks_;
  std::vector<std::thread> threads_;
  std::thread io_thread_;
};

}  // namespace zorvane::shell
