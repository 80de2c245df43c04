#include "shell/task_scope.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

namespace zorvane::shell {

namespace asio = boost::asio;

struct TaskScope::Entry {
  explicit Entry(asio::any_io_executor e) : executor(std::move(e)) {}
  asio::any_io_executor executor;    // runs one handler at a time
  asio::cancellation_signal cancel;  // used on `executor` only
  bool cancelled = false;            // on `executor` only
};

bool TaskScope::spawn(asio::awaitable<void> task) { return spawn(asio::make_strand(executor_), std::move(task)); }

bool TaskScope::spawn(asio::any_io_executor executor, asio::awaitable<void> task) {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  std::uint64_t id = next_id_++;
  auto entry = std::make_shared<Entry>(std::move(executor));
  tasks_.emplace(id, entry);
  // Started from the executor, where close()'s cancel runs too. The cancel can
  // still come first: a post made from inside a context served by one thread
  // waits until the running handler returns, behind posts from other threads.
  // A task cancelled before it started is then never started.
  asio::post(entry->executor, [this, id, entry, task = std::move(task)]() mutable {
    if (entry->cancelled) {
      { auto dropped = std::move(task); }  // its frame goes before close() may return
      finished(id);
      return;
    }
    asio::co_spawn(
        entry->executor, std::move(task),
        asio::bind_cancellation_slot(entry->cancel.slot(), [this, id, executor = entry->executor](std::exception_ptr) {
          // The spawn's own frame still uses the slot's signal until this
          // handler has returned: the entry goes in the next turn of the executor.
          asio::post(executor, [this, id] { finished(id); });
        }));
  });
  return true;
}

void TaskScope::finished(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  tasks_.erase(id);
  if (tasks_.empty()) all_ended_.notify_all();
}

void TaskScope::close() {
  std::unique_lock lock(mutex_);
  if (!closing_) {
    closing_ = true;
    for (auto& [id, entry] : tasks_) {
      asio::post(entry->executor, [entry = entry] {
        entry->cancelled = true;
        entry->cancel.emit(asio::cancellation_type::terminal);
      });
    }
  }
  all_ended_.wait(lock, [&] { return tasks_.empty(); });
}

std::size_t TaskScope::running() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace zorvane::shell
