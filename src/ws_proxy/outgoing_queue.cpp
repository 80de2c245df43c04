/*
 * Hands texts from offering threads to one waiting writer coroutine. A single mutex guards the
 * texts, the closing flags and the weak reference to the writer's timer. next() takes a text or
 * waits on that timer, which offers and closes cancel. Closing the sending end lets queued texts
 * drain; closing the receiving end discards them.
 */
#include "ws_proxy/outgoing_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvane::ws_proxy {
namespace asio = boost::asio;

OutgoingQueue::Offer OutgoingQueue::offer(std::string text) {
  std::lock_guard lock(mutex_);
  if (receiving_closed_ || sending_closed_) return Offer::closed;
  // With the default capacity of 256, a 257th waiting text is refused.
  if (texts_.size() >= capacity_) return Offer::full;
  texts_.push_back(std::move(text));
  wake_writer();
  return Offer::accepted;
}

void OutgoingQueue::wake_writer() {
  // The wait was started under `mutex_` (see next()), so the cancel cannot come
  // before it; the writer resumes on its own executor, never inside offer().
  if (auto timer = std::exchange(waiter_, {}).lock()) timer->cancel();
}

template <class Executor>
asio::awaitable<std::optional<std::string>, Executor> OutgoingQueue::next() {
  constexpr auto kTuple = asio::as_tuple(asio::use_awaitable_t<Executor>{});
  // Made only when the writer has to wait: a burst of texts costs no timer each.
  std::shared_ptr<asio::steady_timer> wake;
  // A wake-up carries no text, so each one leads back to checking the state under the lock.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (receiving_closed_) co_return std::nullopt;
      if (!texts_.empty()) {
        std::string text = std::move(texts_.front());
        texts_.pop_front();
        co_return text;
      }
      // Tested after the texts, so those queued before close_sending() still go out.
      if (sending_closed_) co_return std::nullopt;
    }
    if (!wake) wake = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    co_await asio::async_initiate<decltype(kTuple), void(boost::system::error_code)>(
        [this, &wake](auto handler) {
          // The first lock was released before this one: an offer in between found no waiter_ to
          // cancel, hence the second look at the state.
          std::lock_guard lock(mutex_);
          wake->expires_at(asio::steady_timer::time_point::max());
          // Something came meanwhile: the wait ends as soon as it starts.
          if (receiving_closed_ || sending_closed_ || !texts_.empty())
            wake->expires_at(asio::steady_timer::time_point::min());
          wake->async_wait(std::move(handler));
          waiter_ = wake;
        },
        kTuple);
  }
}

// The template's body is visible only here, so another executor type needs its own instantiation.
template asio::awaitable<std::optional<std::string>, asio::any_io_executor>
OutgoingQueue::next<asio::any_io_executor>();
template asio::awaitable<std::optional<std::string>, asio::io_context::executor_type>
OutgoingQueue::next<asio::io_context::executor_type>();

void OutgoingQueue::close_sending() {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    if (sending_closed_) return;
    sending_closed_ = true;
    // Moved out and run after unlocking, so the callback may use this queue without deadlocking.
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
  // Set this before close_sending(): a callback stored later never runs.
  on_sending_closed_ = std::move(fn);
}

void OutgoingQueue::mark_superseded() {
  std::lock_guard lock(mutex_);
  superseded_ = true;
}

void OutgoingQueue::report_end(const std::function<void()>& report) {
  std::lock_guard lock(mutex_);
  // Runs with the mutex held, so `report` must not call back into this queue.
  if (!superseded_) report();
}

std::size_t OutgoingQueue::size() const {
  std::lock_guard lock(mutex_);
  return texts_.size();
}

}  // namespace zorvane::ws_proxy
