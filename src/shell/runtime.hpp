#pragma once
// The shared asynchronous runtime: one io_context served by a small worker pool.
// Asynchronous commands and the relay tasks run here as C++20 coroutines, each
// in the runtime's task scope.
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "shell/task_scope.hpp"

namespace zorvane::shell {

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
  // Where tasks are started: nothing of a task outlives stop().
  TaskScope& tasks() { return tasks_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  TaskScope tasks_;
  std::vector<std::thread> threads_;
};

}  // namespace zorvane::shell
