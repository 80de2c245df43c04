#pragma once
// The engine's audio threads at a real-time priority. The engine asks for one
// on other systems, but here they run as ordinary threads: on a busy machine
// its playout and capture fall behind each other, the echo canceller loses the
// delay between them, and the other users hear themselves for half a second
// at every such stall.
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zorvane::shell {

// The names the engine gives its playout and capture threads, and the sound
// server library its loop thread (a thread's name is cut at 15 characters).
extern const std::set<std::string> kAudioThreadNames;

// The threads, named one of `names`, of `root` and of every process below it,
// read from `proc` (a /proc tree).
std::vector<int> find_threads(const std::filesystem::path& proc, int root, const std::set<std::string>& names);

// Gives a thread the real-time round-robin class; false when the system refuses.
bool make_realtime(int tid);

class AudioThreadRaiser {
 public:
  using Raise = std::function<bool(int tid)>;
  AudioThreadRaiser(std::filesystem::path proc, int root, Raise raise);

  // Raises the audio threads that are new since the last scan; returns how
  // many it raised now.
  int scan();

 private:
  std::filesystem::path proc_;
  int root_;
  Raise raise_;
  std::set<int> seen_;
  bool refusal_logged_ = false;
};

}  // namespace zorvane::shell
