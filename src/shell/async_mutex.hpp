#pragma once
// A mutex for coroutines: waiting suspends the task, it never blocks a thread.
#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvane::shell {

class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() { unlock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->release();
    }

   private:
    AsyncMutex* m_;
  };

  // The mutex if it is free, taken without suspending; none while it is held.
  std::optional<Guard> try_lock() {
    std::lock_guard l(m_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return std::optional<Guard>(std::in_place, this);
  }

  // co_await mutex.lock() → a guard that releases the mutex when it goes out of scope.
  boost::asio::awaitable<Guard> lock() {
    {
      // A free mutex is taken at once: no trip through the executor's queue.
      std::lock_guard l(m_);
      if (!locked_) {
        locked_ = true;
        co_return Guard(this);
      }
    }
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock l(m_);
          boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
          if (!locked_) {
            locked_ = true;
            l.unlock();
            boost::asio::post(ex, std::move(handler));
            return;
          }
          waiters_.push_back(Waiter{ex, std::move(handler)});
        },
        boost::asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  void release() {
    std::unique_lock l(m_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    l.unlock();
    // Ownership passes straight to the next waiter, resumed on its own executor.
    boost::asio::post(next.executor, std::move(next.handler));
  }

  std::mutex m_;
  bool locked_ = false;
  struct Waiter {
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void()> handler;
  };
  std::deque<Waiter> waiters_;
};

}  // namespace zorvane::shell
