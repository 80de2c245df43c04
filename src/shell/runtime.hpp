#pragma once
// The shared asynchronous runtime: one io_context served by a small worker pool.
// Asynchronous commands and the relay tasks run here as C++20 coroutines.
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace zorvane::shell {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 2);
  ~Runtime();  // stops the loop and joins the workers
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Ends the workers; work still queued stays in the context until it is destroyed.
  void stop();

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& context() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace zorvane::shell
