#pragma once
// Threads that belong to the runtime's task scope.
#include <atomic>
#include <functional>

#include "core/result.hpp"
#include "shell/runtime.hpp"

namespace zorvane::keys {

// Runs `body` on a thread named `name` (at most 15 characters). A task of the
// runtime's scope owns the thread: when the scope closes at shutdown, the task
// sets `stop` and waits for the thread to end, so that no thread outlives the
// runtime or the application it emits to. `body` must return soon after `stop`
// is set. Fails when the scope is closing or no thread can be created.
Result<void> start_scoped_thread(shell::Runtime& runtime, const char* name,
                                 std::function<void(const std::atomic<bool>& stop)> body);

}  // namespace zorvane::keys
