#pragma once
// The tasks started on the runtime: each one runs on a strand of its own (or the
// executor it is given) and can be cancelled. close() cancels every task and waits
// until each has ended, so nothing a task uses has to outlive the scope by luck.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

namespace zorvane::shell {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

class TaskScope {
 public:
  explicit TaskScope(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ~TaskScope() { close(); }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // Starts `task` on a new strand, or on `executor`, which must run one handler at
  // a time (a strand, or a context served by one thread). False once the scope is
  // closing: the task is then dropped without having run.
  bool spawn(boost::asio::awaitable<void> task);
  bool spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task);

  // Cancels every task (its pending operation ends with operation_aborted, a later
  // one throws; one not started yet never starts) and blocks until each has ended.
  // Never call it from a task.
  void close();

  std::size_t running() const;

 private:
  struct Entry;
  void finished(std::uint64_t id);

  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  std::condition_variable all_ended_;
  std::map<std::uint64_t, std::shared_ptr<Entry>> tasks_;
  std::uint64_t next_id_ = 1;
  bool closing_ = false;
};

}  // namespace zorvane::shell
