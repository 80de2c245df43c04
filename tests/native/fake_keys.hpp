#pragma once
// A keyboard the test holds keys on, the key states that read it, and two
// clocks: a virtual one whose sleep only advances its time, and a fast real one
// that shortens every sleep to a millisecond.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "platform/key_state.hpp"

namespace testing {

class VirtualClock : public zorvane::platform::PollClock {
 public:
  time_point now() override { return origin_ + elapsed_; }
  void sleep(std::chrono::milliseconds d) override { elapsed_ += d; }
  std::chrono::milliseconds elapsed() const { return elapsed_; }

 private:
  time_point origin_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds elapsed_{0};
};

class FastClock : public zorvane::platform::PollClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

class FakeKeyboard {
 public:
  // Keys held over a stretch of the virtual clock's time: [from, to).
  struct Hold {
    int vk;
    std::chrono::milliseconds from, to;
  };
  explicit FakeKeyboard(VirtualClock* clock = nullptr) : clock_(clock) {}

  void press(int vk) {
    std::lock_guard lock(mutex_);
    held_.insert(vk);
  }
  void release(int vk) {
    std::lock_guard lock(mutex_);
    held_.erase(vk);
  }
  void hold(Hold h) {
    std::lock_guard lock(mutex_);
    holds_.push_back(h);
  }

  // A key state reading this keyboard.
  zorvane::Result<std::unique_ptr<zorvane::platform::KeyState>> open() {
    std::lock_guard lock(mutex_);
    ++open_states_;
    auto state = std::make_unique<State>(*this);
    refreshes_[state.get()] = 0;
    return std::unique_ptr<zorvane::platform::KeyState>(std::move(state));
  }
  int open_states() const {
    std::lock_guard lock(mutex_);
    return open_states_;
  }

  // Waits until every change made so far has been through a whole poll of
  // every open key state: two refreshes of each after the call began, the first
  // of them after the change.
  bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    std::map<const void*, long> targets;
    for (const auto& [state, count] : refreshes_) targets[state] = count + 2;
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& [state, target] : targets) {
        auto it = refreshes_.find(state);
        if (it != refreshes_.end() && it->second < target) return false;
      }
      return true;
    });
  }

 private:
  class State : public zorvane::platform::KeyState {
   public:
    explicit State(FakeKeyboard& k) : keyboard_(k) {}
    ~State() override {
      std::lock_guard lock(keyboard_.mutex_);
      --keyboard_.open_states_;
      keyboard_.refreshes_.erase(this);
    }
    void refresh() override { snapshot_ = keyboard_.read(this); }
    bool is_down(int vk) const override {
      if (snapshot_.count(vk)) return true;
      if (vk == 16) return snapshot_.count(160) || snapshot_.count(161);
      if (vk == 17) return snapshot_.count(162) || snapshot_.count(163);
      if (vk == 18) return snapshot_.count(164) || snapshot_.count(165);
      return false;
    }

   private:
    FakeKeyboard& keyboard_;
    std::set<int> snapshot_;
  };

  std::set<int> read(const void* state) {
    std::set<int> out;
    {
      std::lock_guard lock(mutex_);
      out = held_;
      if (clock_) {
        for (const Hold& h : holds_)
          if (clock_->elapsed() >= h.from && clock_->elapsed() < h.to) out.insert(h.vk);
      }
      ++refreshes_[state];
    }
    changed_.notify_all();
    return out;
  }

  VirtualClock* clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> held_;
  std::vector<Hold> holds_;
  std::map<const void*, long> refreshes_;  // per open key state
  int open_states_ = 0;
};

}  // namespace testing
