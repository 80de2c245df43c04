/*
 * Runs blocking work on detached threads and tracks each by its stop flag in a shared set. start()
 * inserts the flag before the thread exists, and the thread erases it after the work and its
 * captures are gone. shutdown() refuses new work, raises the flags still in the set and blocks
 * until it is empty.
 */
#include "shell/thread_task.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace zorvane::shell {

boost::asio::execution_context::id ThreadTasks::id;

// Each thread shares ownership: the erase can let shutdown() return and the service go while that
// thread has yet to unlock the mutex.
struct ThreadTasks::State {
  std::mutex mutex;
  std::condition_variable all_finished;
  std::set<std::shared_ptr<std::atomic<bool>>> running;
  bool closing = false;
};

ThreadTasks::ThreadTasks(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context), state_(std::make_shared<State>()) {}

ThreadTasks::~ThreadTasks() { shutdown(); }

Result<void> ThreadTasks::start(std::shared_ptr<std::atomic<bool>> flag, std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closing) return fail("the runtime is shutting down");
    state_->running.insert(flag);
  }
  try {
    std::thread([state = state_, flag, work = std::move(work)]() mutable {
      {
        auto run = std::move(work);
        run();
      }  // what the work holds goes before the context may
      std::lock_guard lock(state->mutex);
      state->running.erase(flag);
      state->all_finished.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread exists to erase the flag, and shutdown() would wait for it forever.
    std::lock_guard lock(state_->mutex);
    state_->running.erase(flag);
    return fail(e.what());
  }
  return {};
}

// Runs before the context destroys its queued handlers, so results posted by the
// threads are still destroyed in order.
void ThreadTasks::shutdown() {
  std::unique_lock lock(state_->mutex);
  state_->closing = true;
  for (const auto& flag : state_->running) flag->store(true);
  state_->all_finished.wait(lock, [&] { return state_->running.empty(); });
}

}  // namespace zorvane::shell
