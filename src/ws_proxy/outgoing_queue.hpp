#pragma once
// The bounded queue of texts between ws_send and a connection's writer task.
// Offering never waits: a full or closed queue refuses at once.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zorvane::ws_proxy {

inline constexpr std::size_t kOutgoingQueueCapacity = 256;

class OutgoingQueue {
 public:
  enum class Offer { accepted, full, closed };

  explicit OutgoingQueue(std::size_t capacity = kOutgoingQueueCapacity) : capacity_(capacity) {}

  Offer offer(std::string text);

  // Writer side: the next text, or nothing once the sending end is gone and every
  // queued text was taken, or once the receiving end was closed. For a coroutine
  // of either executor type (the relay's writer runs on the I/O thread's own).
  template <class Executor = boost::asio::any_io_executor>
  boost::asio::awaitable<std::optional<std::string>, Executor> next();

  // The sending end was dropped: queued texts are still handed out, then the end.
  void close_sending();
  // The writer is gone: later offers are refused as closed, a waiting next() ends.
  void close_receiving();

  // Runs once, on the thread that closes the sending end (the relay arms its drain limit).
  void on_sending_closed(std::function<void()> fn);

  // A later ws_connect replaced this connection: its end is not the page's news.
  void mark_superseded();
  // Runs `report` unless superseded; the two exclude each other, so an end reported
  // here always comes before the events of the connect that replaced it.
  void report_end(const std::function<void()>& report);
  std::size_t size() const;

 private:
  void wake_writer();  // with `mutex_` held

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::string> texts_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
  bool superseded_ = false;
  // The writer's wait is an asio timer, so a writer still waiting when the runtime
  // goes is dropped with the runtime, never woken on it afterwards.
  std::weak_ptr<boost::asio::steady_timer> waiter_;
  std::function<void()> on_sending_closed_;
};

// The one sending end of a queue. Move-only; destroying it closes the queue.
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<OutgoingQueue> queue) : queue_(std::move(queue)) {}
  QueueSender(QueueSender&& other) noexcept : queue_(std::move(other.queue_)) {}
  QueueSender& operator=(QueueSender&& other) noexcept {
    if (this != &other) {
      release();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  QueueSender(const QueueSender&) = delete;
  QueueSender& operator=(const QueueSender&) = delete;
  ~QueueSender() { release(); }

  OutgoingQueue::Offer offer(std::string text) const { return queue_->offer(std::move(text)); }
  void mark_superseded() const { queue_->mark_superseded(); }
  std::weak_ptr<OutgoingQueue> queue() const { return queue_; }

 private:
  void release() {
    if (queue_) std::exchange(queue_, nullptr)->close_sending();
  }
  std::shared_ptr<OutgoingQueue> queue_;
};

}  // namespace zorvane::ws_proxy
