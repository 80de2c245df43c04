#pragma once
// Blocking work (a transfer, a file copy) run on a thread of its own and awaited by
// a task, so that it holds none of the runtime's workers. When the runtime's context
// goes, the work still running is told to stop and waited for: nothing it touches
// (the app handle above all) goes before it has ended.
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/result.hpp"

namespace zorvane::shell {

// The threads started for the tasks of one execution context.
class ThreadTasks : public boost::asio::execution_context::service {
 public:
  using key_type = ThreadTasks;
  static boost::asio::execution_context::id id;

  explicit ThreadTasks(boost::asio::execution_context& context);
  ~ThreadTasks() override;

  // Runs `work` on a new thread; `stop` turns true when the context shuts down.
  // Fails when the context is shutting down or no thread can be started.
  Result<void> start(std::shared_ptr<std::atomic<bool>> stop, std::function<void()> work);

  struct State;

 private:
  void shutdown() override;
  std::shared_ptr<State> state_;
};

// co_await run_on_thread<T>(work): work(cancelled) runs on a thread of its own; the
// task resumes on its own executor with the value. `cancelled` turns true when the
// task is cancelled (its scope closing) or the context shuts down; the work should
// then end soon, and the task waits for it either way.
template <class T>
boost::asio::awaitable<Result<T>> run_on_thread(std::function<Result<T>(const std::atomic<bool>& cancelled)> work) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto& tasks = boost::asio::use_service<ThreadTasks>(
      boost::asio::query(executor, boost::asio::execution::context_as<boost::asio::execution_context&>));
  // Locals, not temporaries of the co_await expression (g++ 12 may destroy those twice).
  auto initiate = [&tasks, executor](auto handler, auto work) {
    using Handler = decltype(handler);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.assign([stop](boost::asio::cancellation_type) { stop->store(true); });
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto complete = [shared](Result<T> value) {
      // On the task's executor: the slot is let go before the task resumes.
      auto own_slot = boost::asio::get_associated_cancellation_slot(*shared);
      if (own_slot.is_connected()) own_slot.clear();
      std::move (*shared)(std::move(value));
    };
    auto started = tasks.start(stop, [stop, executor, complete, work = std::move(work)]() {
      Result<T> value = work(*stop);
      boost::asio::post(executor, [complete, value = std::move(value)]() mutable { complete(std::move(value)); });
    });
    if (!started) {
      boost::asio::post(executor, [complete, error = started.error()]() {
        complete(Result<T>(fail("cannot start a thread: " + error)));
      });
    }
  };
  Result<T> result = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result<T>)>(
      initiate, boost::asio::use_awaitable, std::move(work));
  co_return result;
}

}  // namespace zorvane::shell
