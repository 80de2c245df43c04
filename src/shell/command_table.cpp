#include "shell/command_table.hpp"

namespace zorvane::shell {

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

constexpr const char* kClosing = "the client is shutting down";

void answer(const Invocation& inv, Result<Json> r) {
  if (r) {
    inv.responder.resolve(std::move(r.value()));
  } else {
    inv.responder.reject(r.error());
  }
}

// Parameters by value: the coroutine frame owns them.
boost::asio::awaitable<void> run_task(TaskBody body, std::shared_ptr<Invocation> inv, AppHandle& app,
                                      std::shared_ptr<TaskLane> lane) {
  CommandContext ctx{app, *inv};
  std::optional<Result<Json>> r;
  try {
    r.emplace(co_await body(ctx));
  } catch (const std::exception& e) {
    r.emplace(fail(e.what()));
  }
  answer(*inv, std::move(*r));
  if (lane) lane->answered();
}

// The row's answer given at once, if it has one now.
std::optional<Result<Json>> answer_now(const CommandRow& row, AppHandle& app, const Invocation& inv) {
  if (!row.immediate || !row.lane->idle()) return std::nullopt;
  CommandContext ctx{app, inv};
  try {
    return row.immediate(ctx);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

bool dispatch_command(Invocation invocation, AppHandle& app, const CommandTable& table) {
  const CommandRow* row = table.find(invocation.command);
  if (!row) return false;
  if (row->sync) {
    CommandContext ctx{app, invocation};
    Result<Json> r = [&]() -> Result<Json> {
      try {
        return row->sync(ctx);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    }();
    answer(invocation, std::move(r));
    return true;
  }
  if (auto now = answer_now(*row, app, invocation)) {
    answer(invocation, std::move(*now));
    return true;
  }
  // The task holds its own copy of the body (and so of the state the body keeps);
  // the runtime's scope cancels and awaits it at shutdown.
  auto inv = std::make_shared<Invocation>(std::move(invocation));
  TaskScope& tasks = app.runtime().tasks();
  bool started = false;
  if (row->lane) {
    row->lane->started();
    started = tasks.spawn(row->lane->strand(app.runtime()), run_task(row->task, inv, app, row->lane));
    if (!started) row->lane->answered();
  } else {
    started = tasks.spawn(run_task(row->task, inv, app, nullptr));
  }
  if (!started) inv->responder.reject(kClosing);
  return true;
}

}  // namespace zorvane::shell
