/*
 * Turns start requests into a single polling loop. The running flag admits one caller, which makes
 * the poll and takes the next generation number; its loop polls until stop, a cleared flag or a
 * newer generation ends it. A start that fails clears the flag, so that a later one can try again.
 */
#include "keys/poll_thread.hpp"

#include "keys/scoped_thread.hpp"

namespace zorvane::keys {

Result<bool> PollThread::start(shell::Runtime& runtime, const std::function<Result<Poll>()>& make_poll) {
  if (running_.exchange(true)) return false;
  auto made = make_poll();
  if (!made) {
    running_.store(false);
    return fail(made.error());
  }
  std::lock_guard lock(mutex_);
  const std::uint64_t generation = ++*generation_;
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> ended_future = ended->get_future().share();
  auto loop = [generation, current = generation_, &running = running_, &clock = clock_, previous = last_ended_, ended,
               poll = std::move(*made)](const std::atomic<bool>& stop) {
    // After a stop and a start within one 20 ms wait, loop 1 finds the flag set again but the
    // generation at 2, and ends; loop 2 waits here until it has.
    if (previous.valid()) previous.wait();
    try {
      while (!stop.load() && running.load() && current->load() == generation) {
        poll.read();
        poll.keys->wait(clock, kPollPeriod);
      }
    } catch (...) {
      // A poll that throws ends its watcher: the next start may start a new one.
      if (current->load() == generation) running.store(false);
    }
    ended->set_value();
  };
  if (auto started = start_scoped_thread(runtime, name_, std::move(loop)); !started) {
    running_.store(false);
    return fail(started.error());
  }
  last_ended_ = std::move(ended_future);
  return true;
}

}  // namespace zorvane::keys
