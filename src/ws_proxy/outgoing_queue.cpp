#include "ws_proxy/outgoing_queue.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvane::ws_proxy {
namespace asio = boost::asio;

OutgoingQueue::Offer OutgoingQueue::offer(std::string text) {
  std::unique_lock lock(mutex_);
  if (receiving_closed_ || sending_closed_) return Offer::closed;
  if (texts_.size() >= capacity_) return Offer::full;
  texts_.push_back(std::move(text));
  wake(lock);
  return Offer::accepted;
}

// Hands the waiting writer its next text (or its end). Releases the lock.
void OutgoingQueue::wake(std::unique_lock<std::mutex>& lock) {
  if (!waiter_) return;
  std::optional<std::string> value;
  if (!receiving_closed_ && !texts_.empty()) {
    value = std::move(texts_.front());
    texts_.pop_front();
  } else if (!receiving_closed_ && !sending_closed_) {
    return;  // nothing to hand out yet
  }
  Waiter waiter = std::move(*waiter_);
  waiter_.reset();
  lock.unlock();
  waiter(std::move(value));
}

asio::awaitable<std::optional<std::string>> OutgoingQueue::next() {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
      [this](auto handler) {
        // Resumed on the writer's own executor, never inside the caller of offer().
        asio::any_io_executor ex = asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        std::unique_lock lock(mutex_);
        waiter_.emplace([ex, shared](std::optional<std::string> value) {
          asio::post(ex, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
        });
        wake(lock);
      },
      asio::use_awaitable);
}

void OutgoingQueue::close_sending() {
  std::function<void()> notify;
  {
    std::unique_lock lock(mutex_);
    if (sending_closed_) return;
    sending_closed_ = true;
    notify = std::move(on_sending_closed_);
    wake(lock);
  }
  if (notify) notify();
}

void OutgoingQueue::close_receiving() {
  std::unique_lock lock(mutex_);
  receiving_closed_ = true;
  texts_.clear();
  wake(lock);
}

void OutgoingQueue::on_sending_closed(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  on_sending_closed_ = std::move(fn);
}

void OutgoingQueue::mark_superseded() {
  std::lock_guard lock(mutex_);
  superseded_ = true;
}

bool OutgoingQueue::superseded() const {
  std::lock_guard lock(mutex_);
  return superseded_;
}

std::size_t OutgoingQueue::size() const {
  std::lock_guard lock(mutex_);
  return texts_.size();
}

}  // namespace zorvane::ws_proxy
