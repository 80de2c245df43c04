/*
 * Looks up an invocation's command in a table, runs it and answers through the invocation's
 * responder. Synchronous rows run on the caller's thread and are answered before the call returns;
 * the others run as a coroutine on the runtime's executor and are answered later. Either way a
 * thrown std::exception becomes a rejection carrying its text.
 */
#include "lib/dispatch_command.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "keys/key_state.hpp"
#include "lib/devtools.hpp"
#include "lib/installer_language.hpp"
#include "lib/settings_store.hpp"
#include "ws_proxy/commands.hpp"

namespace zorvane::lib {

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void add_ptt_value_commands(CommandTable& table) {
  table.add_sync("ptt_stop", [](CommandContext&) -> Result<Json> {
    keys::PTT_RUNNING.exchange(false);
    return Json(nullptr);
  });
  // When vkCode cannot be read as an i32 the command is rejected and the stored key stays as it
  // was.
  table.add_sync("ptt_set_key", [](CommandContext& ctx) -> Result<Json> {
    auto vk = ctx.args().i32("vkCode");
    if (!vk) return Error{vk.error()};
    keys::PTT_VK.exchange(*vk);
    return Json(nullptr);
  });
  table.add_sync("ptt_get_key", [](CommandContext&) -> Result<Json> { return Json(keys::PTT_VK.load()); });
}

const CommandTable& command_table() {
  // Built once, at the first call, and kept until the process exits, so row pointers taken from it
  // stay valid for running tasks.
  static const CommandTable table = [] {
    CommandTable t;
    add_ptt_value_commands(t);
    ws_proxy::add_ws_proxy_commands(t);
    add_settings_commands(t);
    add_installer_language_commands(t);
    add_devtools_commands(t);
    return t;
  }();
  return table;
}

namespace {
void answer(const shell::Invocation& inv, Result<Json> r) {
  if (r) {
    inv.responder.resolve(std::move(r.value()));
  } else {
    inv.responder.reject(r.error());
  }
}
}  // namespace

bool dispatch_command(shell::Invocation invocation, shell::AppHandle& app, SharedStates& states,
                      const CommandTable& table) {
  const CommandRow* row = table.find(invocation.command);
  // False means that nothing was answered; command_not_found has the text for such a name, as in
  // "Command foo not found".
  if (!row) return false;
  if (row->sync) {
    CommandContext ctx{app, states, invocation};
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
  auto inv = std::make_shared<shell::Invocation>(std::move(invocation));
  // The task holds the row by pointer and `app` and `states` by reference, so the table and both
  // objects must outlive it.
  boost::asio::co_spawn(
      app.runtime().executor(),
      [row, inv, &app, &states]() -> boost::asio::awaitable<void> {
        CommandContext ctx{app, states, *inv};
        // Holds the outcome until the try block is left, so that an exception from the responder
        // is not taken for a failed command and answered twice.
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

}  // namespace zorvane::lib
