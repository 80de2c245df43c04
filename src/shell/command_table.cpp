#include "shell/command_table.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace zorvane::shell {

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {
void answer(const Invocation& inv, Result<Json> r) {
  if (r) {
    inv.responder.resolve(std::move(r.value()));
  } else {
    inv.responder.reject(r.error());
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
  // The task owns the invocation; nothing awaits or cancels it.
  auto inv = std::make_shared<Invocation>(std::move(invocation));
  boost::asio::co_spawn(
      app.runtime().executor(),
      [row, inv, &app]() -> boost::asio::awaitable<void> {
        CommandContext ctx{app, *inv};
        std::optional<Result<Json>> r;
        try {
          r.emplace(co_await row->task(ctx));
        } catch (const std::exception& e) {
          r.emplace(fail(e.what()));
        }
        answer(*inv, std::move(*r));
      },
      boost::asio::detached);
  return true;
}

}  // namespace zorvane::shell
