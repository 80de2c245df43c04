#include "shell/audio_threads.hpp"

#include <sched.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <spdlog/spdlog.h>
#include <system_error>

namespace zorvane::shell {

const std::set<std::string> kAudioThreadNames = {"AudioOutputDevi", "AudioInputDevic", "threaded-ml"};

namespace {

// The real-time priority browsers give these threads: low among real-time ones.
constexpr int kRealtimePriority = 8;

bool is_number(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

std::string read_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The parent's id from a stat line; the name before it may hold spaces and brackets.
int parent_of(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  int ppid = -1;
  char state = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

std::vector<int> numbered_entries(const std::filesystem::path& dir) {
  std::vector<int> ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_number(name)) ids.push_back(std::stoi(name));
  }
  return ids;
}

}  // namespace

std::vector<int> find_threads(const std::filesystem::path& proc, int root, const std::set<std::string>& names) {
  std::multimap<int, int> children;
  for (int pid : numbered_entries(proc))
    children.emplace(parent_of(read_line(proc / std::to_string(pid) / "stat")), pid);
  std::vector<int> found;
  std::vector<int> pending{root};
  std::set<int> visited;
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    if (!visited.insert(pid).second) continue;
    const auto tasks = proc / std::to_string(pid) / "task";
    for (int tid : numbered_entries(tasks))
      if (names.count(read_line(tasks / std::to_string(tid) / "comm"))) found.push_back(tid);
    for (auto [it, end] = children.equal_range(pid); it != end; ++it) pending.push_back(it->second);
  }
  return found;
}

bool make_realtime(int tid) {
  sched_param param{};
  param.sched_priority = kRealtimePriority;
  // Threads the engine starts from these do not inherit the class.
  return sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

AudioThreadRaiser::AudioThreadRaiser(std::filesystem::path proc, int root, Raise raise)
    : proc_(std::move(proc)), root_(root), raise_(std::move(raise)) {}

int AudioThreadRaiser::scan() {
  const std::vector<int> threads = find_threads(proc_, root_, kAudioThreadNames);
  // Only the threads there now: an id the system hands out again is a new thread.
  std::set<int> now(threads.begin(), threads.end());
  int raised = 0;
  for (int tid : now) {
    if (seen_.count(tid)) continue;
    if (raise_(tid)) {
      ++raised;
    } else if (!refusal_logged_) {
      refusal_logged_ = true;
      spdlog::info("the system keeps the engine's audio threads at the normal priority");
    }
  }
  seen_ = std::move(now);
  return raised;
}

}  // namespace zorvane::shell
