/*
 * Binds the push-to-talk and hotkey commands to one shared KeysState and one Keys built over it.
 * Starting and listening go through Keys, while stopping and setting only change the state. The
 * handlers hold shared pointers, so both objects live as long as the rows that use them.
 */
#include "keys/commands.hpp"

#include "keys/hotkey_bind.hpp"
#include "keys/keys_state.hpp"
#include "platform/x11_key_state.hpp"

namespace zorvane::keys {

using shell::CommandContext;

std::shared_ptr<KeysState> add_keys_commands(shell::CommandTable& table, OpenKeyState open,
                                             platform::PollClock& clock) {
  auto state = std::make_shared<KeysState>();
  // An empty `open` falls back to the X11 opener.
  auto keys = std::make_shared<Keys>(state, open ? std::move(open) : OpenKeyState(platform::open_x11_key_state), clock);

  table.add_sync("ptt_start", [keys](CommandContext& ctx) { return keys->ptt_start(ctx.app); });
  table.add_sync("ptt_stop", [state](CommandContext&) -> Result<Json> {
    // Only clears the flag and answers at once; it waits for nothing to finish.
    state->ptt_running.exchange(false);
    return Json(nullptr);
  });
  table.add_sync("ptt_set_key", [state](CommandContext& ctx) -> Result<Json> {
    auto vk = ctx.args().i32("vkCode");
    if (!vk) return Error{vk.error()};
    state->ptt_vk.exchange(*vk);
    return Json(nullptr);
  });
  table.add_sync("ptt_get_key", [state](CommandContext&) -> Result<Json> { return Json(state->ptt_vk.load()); });
  table.add_task("ptt_listen_for_key", [keys](CommandContext& ctx) -> boost::asio::awaitable<Result<Json>> {
    co_return co_await keys->listen_for_key(ctx.app);
  });

  table.add_sync("hotkeys_set", [state](CommandContext& ctx) -> Result<Json> {
    auto args = ctx.args();
    auto raw = args.member("binds");
    if (!raw) return Error{raw.error()};
    // The whole list is parsed before the state is touched, so one bad bind leaves the previous
    // binds in force.
    auto binds = parse_hotkey_binds(*raw);
    if (!binds) return args.invalid("binds", binds.error());
    state->set_hotkey_binds(std::move(*binds));
    return Json(nullptr);
  });
  table.add_sync("hotkeys_start", [keys](CommandContext& ctx) { return keys->hotkeys_start(ctx.app); });
  table.add_sync("hotkeys_stop", [state](CommandContext&) -> Result<Json> {
    state->hotkeys_running.exchange(false);
    return Json(nullptr);
  });
  // This is the same object the handlers use, so the caller sees their changes.
  return state;
}

}  // namespace zorvane::keys
