#pragma once
// What the shell sends the page, in the order it was sent. Messages go through the
// window thread's queue, a burst of them in one post (one wake-up), and the events
// of a burst that follow each other reach the page as one batch (one message to the
// page); an answer given while its call is still being handled on the window thread
// rides on the call's own reply instead, but only when nothing sent before it is
// still queued, so it never overtakes an earlier event.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace zorvane::shell {

class PageOutbox {
 public:
  using Post = std::function<void(std::function<void()>)>;
  struct Answer {
    bool ok = false;
    std::string json;
  };
  // One call while it is handled; only the window thread touches it.
  class Call {
   public:
    // The answer given during the call, if it can go back with the call's reply.
    std::optional<Answer> close() {
      open_ = false;
      return std::move(answer_);
    }

   private:
    friend class PageOutbox;
    bool open_ = true;
    std::optional<Answer> answer_;
  };

  // An event for the page: its payload is JSON text, or (`text`) a text the page
  // takes as it is, not encoded again.
  struct Event {
    std::string name;
    std::string payload;
    bool text = false;
  };
  using DeliverEvents = std::function<void(std::vector<Event>)>;

  // `post` runs a function on the window thread, in posting order; `events` hands a
  // batch of events to the page, on the window thread.
  explicit PageOutbox(Post post, DeliverEvents events = {}) : post_(std::move(post)), events_(std::move(events)) {}
  // The thread that handles calls and runs what is posted.
  void set_window_thread(std::thread::id id) { window_thread_ = id; }

  // Runs `deliver` on the window thread after everything sent before it.
  void send(std::function<void()> deliver) { enqueue(std::move(deliver)); }
  // Hands `event` to the page after everything sent before it, batched with the
  // events next to it.
  void send_event(Event event) { enqueue(std::move(event)); }

  // A call's answer: kept for its reply when that is still possible, otherwise
  // sent as `deliver(ok, json)`.
  void answer(const std::shared_ptr<Call>& call, bool ok, std::string json,
              std::function<void(bool, std::string)> deliver) {
    if (std::this_thread::get_id() == window_thread_ && call->open_ && !call->answer_ && queued_.load() == 0) {
      call->answer_ = Answer{ok, std::move(json)};
      return;
    }
    send([deliver = std::move(deliver), ok, json = std::move(json)]() mutable { deliver(ok, std::move(json)); });
  }

 private:
  using Item = std::variant<std::function<void()>, Event>;

  void enqueue(Item item) {
    bool first;
    {
      std::lock_guard lock(mutex_);
      first = waiting_.empty();
      waiting_.push_back(std::move(item));
      ++queued_;
    }
    if (first) post_([this] { deliver_waiting(); });
  }

  void deliver_waiting() {
    std::vector<Item> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(waiting_);
    }
    std::vector<Event> events;
    auto hand_over = [&] {
      if (events.empty()) return;
      if (events_)
        events_(std::exchange(events, {}));
      else
        events.clear();
    };
    for (auto& item : batch) {
      queued_.fetch_sub(1);
      if (auto* event = std::get_if<Event>(&item)) {
        events.push_back(std::move(*event));
        continue;
      }
      hand_over();
      std::get<std::function<void()>>(item)();
    }
    hand_over();
  }

  Post post_;
  DeliverEvents events_;
  std::thread::id window_thread_;
  std::mutex mutex_;
  std::vector<Item> waiting_;   // sent, not yet posted
  std::atomic<int> queued_{0};  // sent, not yet delivered
};

}  // namespace zorvane::shell
