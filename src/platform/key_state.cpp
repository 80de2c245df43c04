/*
 * Implements PollClock with the real steady clock and thread sleep, as one shared instance that is
 * created on first use.
 */
#include "platform/key_state.hpp"

#include <thread>

namespace zorvane::platform {

namespace {
class SteadyPollClock : public PollClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

PollClock& steady_poll_clock() {
  static SteadyPollClock clock;
  return clock;
}

}  // namespace zorvane::platform
