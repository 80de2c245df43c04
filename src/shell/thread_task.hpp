#pragma once
// Blocking work (a transfer, a file copy) run on a thread of its own and awaited by
// a task, so that it holds none of the runtime's workers. When the runtime's context
// goes, the work still running is told to stop and waited for: nothing it touches
// (the app handle above all) goes before it has ended.
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "shell/result.hpp"

namespace zorvane::shell {

// The threads started for the tasks of one execution context.
class ThreadTasks : public boost::asio::execution_context::service {
 public:
  using key_type = ThreadTasks;
  static boost::asio::execution_context::id id;

  explicit ThreadTasks(boost::asio::execution_context& context);
  ~ThreadTasks() override;

  // Runs `work` on a new thread; its flag turns true when the context shuts down.
  // Fails when the context is shutting down or no thread can be started.
  Result<void> start(std::function<void(const std::atomic<bool>& cancelled)> work);

  struct State;

 private:
  void shutdown() override;
  std::shared_ptr<State> state_;
};

// co_await run_on_thread<T>(work): work(cancelled) runs on a thread of its own; the
// task resumes on its own executor with the value.
template <class T>
boost::asio::awaitable<Result<T>> run_on_thread(std::function<Result<T>(const std::atomic<bool>& cancelled)> work) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto& tasks = boost::asio::use_service<ThreadTasks>(
      boost::asio::query(executor, boost::asio::execution::context_as<boost::asio::execution_context&>));
  // Locals, not temporaries of the co_await expression (g++ 12 may destroy those twice).
  auto initiate = [&tasks, executor](auto handler, auto work) {
    using Handler = decltype(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto started = tasks.start([shared, executor, work = std::move(work)](const std::atomic<bool>& cancelled) {
      Result<T> value = work(cancelled);
      boost::asio::post(executor, [shared, value = std::move(value)]() mutable { std::move(*shared)(std::move(value)); });
    });
    if (!started) {
      boost::asio::post(executor, [shared, error = started.error()]() mutable {
        std::move(*shared)(Result<T>(fail("cannot start a thread: " + error)));
      });
    }
  };
  Result<T> result = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result<T>)>(
      initiate, boost::asio::use_awaitable, std::move(work));
  co_return result;
}

}  // namespace zorvane::shell
