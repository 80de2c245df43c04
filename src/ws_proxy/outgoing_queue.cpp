#include "ws_proxy/outgoing_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvane::ws_proxy {
namespace asio = boost::asio;

OutgoingQueue::Offer OutgoingQueue::offer(std::string text) {
  std::lock_guard lock(mutex_);
  if (receiving_closed_ || sending_closed_) return Offer::closed;
  if (texts_.size() >= capacity_) return Offer::full;
  texts_.push_back(std::move(text));
  wake_writer();
  return Offer::accepted;
}

void OutgoingQueue::wake_writer() {
  if (auto timer = std::exchange(waiter_, {}).lock()) {
    // On the timer's own executor: the writer is resumed there, never inside offer().
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
}

asio::awaitable<std::optional<std::string>> OutgoingQueue::next() {
  auto executor = co_await asio::this_coro::executor;
  // Made only when the writer has to wait: a burst of texts costs no timer each.
  std::shared_ptr<asio::steady_timer> wake;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (receiving_closed_) co_return std::nullopt;
      if (!texts_.empty()) {
        std::string text = std::move(texts_.front());
        texts_.pop_front();
        co_return text;
      }
      if (sending_closed_) co_return std::nullopt;
      if (!wake) wake = std::make_shared<asio::steady_timer>(executor);
      wake->expires_at(asio::steady_timer::time_point::max());
      waiter_ = wake;
    }
    co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void OutgoingQueue::close_sending() {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    if (sending_closed_) return;
    sending_closed_ = true;
    notify = std::move(on_sending_closed_);
    wake_writer();
  }
  if (notify) notify();
}

void OutgoingQueue::close_receiving() {
  std::lock_guard lock(mutex_);
  receiving_closed_ = true;
  texts_.clear();
  wake_writer();
}

void OutgoingQueue::on_sending_closed(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  on_sending_closed_ = std::move(fn);
}

void OutgoingQueue::mark_superseded() {
  std::lock_guard lock(mutex_);
  superseded_ = true;
}

void OutgoingQueue::report_end(const std::function<void()>& report) {
  std::lock_guard lock(mutex_);
  if (!superseded_) report();
}

std::size_t OutgoingQueue::size() const {
  std::lock_guard lock(mutex_);
  return texts_.size();
}

}  // namespace zorvane::ws_proxy
