#pragma once
// Runs a coroutine on an executor from a thread outside it and waits for its value.
#include <exception>
#include <future>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace testing {

// The task's exception, if it throws one, is thrown here.
template <class T>
T run_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  boost::asio::co_spawn(
      executor,
      [promise, task = std::move(task)]() mutable -> boost::asio::awaitable<void> {
        try {
          promise->set_value(co_await std::move(task));
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      },
      boost::asio::detached);
  return future.get();
}

}  // namespace testing
