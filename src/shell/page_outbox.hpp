#pragma once
// What the shell sends the page, in the order it was sent. Messages go through the
// window thread's queue, a burst of them in one post (one wake-up); an answer given while its call is still being
// handled on the window thread rides on the call's own reply instead, but only when nothing sent before it is still
// queued, so it never overtakes an earlier event.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

  // `post` runs a function on the window thread, in posting order.
  explicit PageOutbox(Post post) : post_(std::move(post)) {}
  // The thread that handles calls and runs what is posted.
  void set_window_thread(std::thread::id id) { window_thread_ = id; }

  // Runs `deliver` on the window thread after everything sent before it.
  void send(std::function<void()> deliver) {
    bool first;
    {
      std::lock_guard lock(mutex_);
      first = waiting_.empty();
      waiting_.push_back(std::move(deliver));
      ++queued_;
    }
    if (first) post_([this] { deliver_waiting(); });
  }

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
  void deliver_waiting() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(waiting_);
    }
    for (auto& deliver : batch) {
      queued_.fetch_sub(1);
      deliver();
    }
  }

  Post post_;
  std::thread::id window_thread_;
  std::mutex mutex_;
  std::vector<std::function<void()>> waiting_;  // sent, not yet posted
  std::atomic<int> queued_{0};                  // sent, not yet delivered
};

}  // namespace zorvane::shell
