#pragma once
// The native commands the page calls. Each subsystem adds its rows with an
// add_*_commands(CommandTable&, ...) function and keeps its own state in them;
// dispatch_command looks names up exactly.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/invocation.hpp"
#include "shell/json.hpp"
#include "shell/task_scope.hpp"

namespace zorvane::shell {

// Takes page-sent arguments with the shell's failure texts. Call them in the
// order of the command's row: the first failure is the answer.
class Args {
 public:
  Args(const Invocation& inv) : inv_(inv) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::int32_t> i32(std::string_view key) const;
  Result<Json> any(std::string_view key) const;
  // The raw member, for list types that a subsystem decodes itself; a decoding
  // failure should go through invalid() to keep the shell's prefix.
  Result<Json> member(std::string_view key) const;
  Error invalid(std::string_view key, const std::string& reason) const;

 private:
  const Invocation& inv_;
};

struct CommandContext {
  AppHandle& app;
  const Invocation& invocation;
  Args args() const { return Args(invocation); }
};

using SyncBody = std::function<Result<Json>(CommandContext&)>;
// Task bodies run in the runtime's task scope, which cancels them at shutdown; the
// context's references outlive them.
using TaskBody = std::function<boost::asio::awaitable<Result<Json>>(CommandContext&)>;
// A task row's answer given at once on the calling thread, when the body can tell
// without waiting; none sends the call on to its task. Tried only while the row's
// lane has no task in flight, so it never overtakes an earlier call of the lane.
using ImmediateBody = std::function<std::optional<Result<Json>>(CommandContext&)>;

// Task rows that share a lane start their tasks one after another in the order
// they were called, on one strand: two calls the page makes back to back (a send,
// then a disconnect) never overtake each other. Other task rows start on strands
// of their own, in any order. The strand itself belongs to the runtime, so a lane
// may outlive the runtime it ran on (a strand may not outlive its context).
class TaskLane {
 public:
  Strand strand(Runtime& runtime) { return runtime.lane_strand(id_); }
  // Tasks of the lane started and not yet answered.
  void started() { ++in_flight_; }
  void answered() { --in_flight_; }
  bool idle() const { return in_flight_.load() == 0; }

 private:
  static inline std::atomic<std::uint64_t> next_id_{0};
  const std::uint64_t id_ = ++next_id_;
  std::atomic<int> in_flight_{0};
};

struct CommandRow {
  SyncBody sync;                   // runs on the calling (window) thread
  TaskBody task;                   // runs as a task
  std::shared_ptr<TaskLane> lane;  // of a task row: the lane it starts on, or none
  ImmediateBody immediate;         // of a task row with a lane: its answer at once, when it has one
};

class CommandTable {
 public:
  void add_sync(std::string name, SyncBody body) { rows_[std::move(name)] = CommandRow{std::move(body), {}}; }
  void add_task(std::string name, TaskBody body, std::shared_ptr<TaskLane> lane = nullptr,
                ImmediateBody immediate = nullptr) {
    if (!lane) immediate = nullptr;  // without a lane nothing tells what is in flight
    rows_[std::move(name)] = CommandRow{{}, std::move(body), std::move(lane), std::move(immediate)};
  }
  const CommandRow* find(std::string_view name) const {
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return rows_.size(); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, row] : rows_) out.push_back(name);
    return out;
  }

 private:
  std::map<std::string, CommandRow, std::less<>> rows_;
};

// Finds the command by its exact name and answers the invocation once: at once
// for a row that runs on the calling thread, from its task for the others.
// False when no row has the name: the shell then answers command_not_found(name).
bool dispatch_command(Invocation invocation, AppHandle& app, const CommandTable& table);

std::string command_not_found(std::string_view name);

}  // namespace zorvane::shell
