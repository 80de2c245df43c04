/*
 * Runs queued fetches on threads that are started on demand and kept until the pool closes. One
 * mutex guards the queue, the id map, the running set and the counters, while work and answers run
 * outside it. Whether a job has started decides who answers it: its thread, or the caller that
 * takes it out of the queue.
 */
#include "shell/plugins/http_pool.hpp"

#include <system_error>

namespace zorvane::shell {

void FetchPool::close() {
  std::deque<std::shared_ptr<FetchJob>> waiting;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    waiting.swap(queue_);
    for (const auto& job : running_) job->cancelled = true;
    wake_.notify_all();
  }
  for (const auto& job : waiting) job->responder.reject("request cancelled");
}

FetchPool::~FetchPool() {
  close();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Joined outside the lock, because a finishing thread needs the mutex to leave serve().
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void FetchPool::forget(const std::shared_ptr<FetchJob>& job) {
  if (!job->id) return;
  auto it = by_id_.find(*job->id);
  // When an id is reused, the map holds the newer job; the older one ending must not remove that
  // entry.
  if (it != by_id_.end() && it->second == job) by_id_.erase(it);
}

// A request thread: takes the oldest waiting fetch until the pool closes.
void FetchPool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    --idle_;
    if (closing_) return;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    job->started = true;
    running_.insert(job);
    lock.unlock();
    Result<Json> result = fail("request failed");
    try {
      result = work_(*job);
    } catch (const std::exception& e) {
      // An exception leaving a thread function would end the process, so it becomes this fetch's
      // error.
      result = fail(e.what());
    }
    if (result) {
      job->responder.resolve(std::move(result.value()));
    } else {
      job->responder.reject(result.error());
    }
    lock.lock();
    running_.erase(job);
    forget(job);
  }
}

Result<void> FetchPool::enqueue(const std::shared_ptr<FetchJob>& job) {
  std::lock_guard lock(mutex_);
  if (closing_) return fail("request cancelled");
  queue_.push_back(job);
  // With one idle thread, a second waiting fetch starts another thread. If that start fails while
  // others exist, the fetch stays queued for them.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error& e) {
      if (threads_.empty()) {
        queue_.pop_back();
        return fail(std::string("cannot start an HTTP request: ") + e.what());
      }
    }
  }
  if (job->id) by_id_[*job->id] = job;
  wake_.notify_one();
  return {};
}

void FetchPool::cancel(std::int64_t id) {
  std::shared_ptr<FetchJob> waiting;
  {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return;
    auto job = it->second;
    job->cancelled = true;
    // Taken out under the lock, so no thread can also answer it.
    if (!job->started) {
      std::erase(queue_, job);
      by_id_.erase(it);
      waiting = std::move(job);
    }
  }
  if (waiting) waiting->responder.reject("request cancelled");
}

}  // namespace zorvane::shell
