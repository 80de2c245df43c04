#pragma once
// One key watcher: a poll loop on a thread of its own that runs while its
// running flag is set.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "core/result.hpp"
#include "platform/key_state.hpp"
#include "shell/runtime.hpp"

namespace zorvane::keys {

inline constexpr std::chrono::milliseconds kPollPeriod{20};

// The flag alone decides whether a start starts a loop. A stop followed by a
// start before the old loop has seen the cleared flag must not leave two loops
// polling: every loop belongs to one start and ends when a newer start exists,
// and a new loop waits for the previous one to end before its first poll.
// The threads belong to the runtime's task scope (start_scoped_thread).
class PollThread {
 public:
  // One watcher's work: `read` reads the keys once and acts on what it saw;
  // between reads the loop waits on `keys`, which may wake it at the next press
  // or release instead of every 20 ms.
  struct Poll {
    std::function<void()> read;
    std::shared_ptr<platform::KeyState> keys;
  };

  // `name`: the threads' name, at most 15 characters. `running` and `clock`
  // outlive the runtime the loops run beside.
  PollThread(const char* name, std::atomic<bool>& running, platform::PollClock& clock)
      : name_(name), running_(running), clock_(clock) {}

  // Sets the flag. When it was set already, answers false. Otherwise makes the
  // poll and starts a loop that reads at once and then after each wait (at
  // most 20 ms for a key state that cannot tell when keys change): answers
  // true. A poll that cannot be made, or a thread that cannot be started,
  // clears the flag again and gives the error.
  Result<bool> start(shell::Runtime& runtime, const std::function<Result<Poll>()>& make_poll);

 private:
  const char* name_;
  std::atomic<bool>& running_;
  platform::PollClock& clock_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex mutex_;
  std::shared_future<void> last_ended_;  // of the newest loop
};

}  // namespace zorvane::keys
