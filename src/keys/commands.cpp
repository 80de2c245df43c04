#include "keys/commands.hpp"

#include "keys/hotkey_bind.hpp"
#include "keys/shared_values.hpp"
#include "platform/x11_key_state.hpp"

namespace zorvane::keys {

using shell::CommandContext;

void add_keys_commands(shell::CommandTable& table, OpenKeyState open, platform::PollClock& clock) {
  auto keys = std::make_shared<Keys>(open ? std::move(open) : OpenKeyState(platform::open_x11_key_state), clock);

  table.add_sync("ptt_start", [keys](CommandContext& ctx) { return keys->ptt_start(ctx.app); });
  table.add_sync("ptt_stop", [](CommandContext&) -> Result<Json> {
    PTT_RUNNING.exchange(false);
    return Json(nullptr);
  });
  table.add_sync("ptt_set_key", [](CommandContext& ctx) -> Result<Json> {
    auto vk = ctx.args().i32("vkCode");
    if (!vk) return Error{vk.error()};
    PTT_VK.exchange(*vk);
    return Json(nullptr);
  });
  table.add_sync("ptt_get_key", [](CommandContext&) -> Result<Json> { return Json(PTT_VK.load()); });
  table.add_task("ptt_listen_for_key", [keys](CommandContext& ctx) -> boost::asio::awaitable<Result<Json>> {
    co_return co_await keys->listen_for_key(ctx.app);
  });

  table.add_sync("hotkeys_set", [](CommandContext& ctx) -> Result<Json> {
    auto args = ctx.args();
    auto raw = args.member("binds");
    if (!raw) return Error{raw.error()};
    auto binds = parse_hotkey_binds(*raw);
    if (!binds) return args.invalid("binds", binds.error());
    std::lock_guard lock(HOTKEY_BINDS_MUTEX);
    HOTKEY_BINDS = std::move(*binds);
    HOTKEY_BINDS_VERSION.fetch_add(1);
    return Json(nullptr);
  });
  table.add_sync("hotkeys_start", [keys](CommandContext& ctx) { return keys->hotkeys_start(ctx.app); });
  table.add_sync("hotkeys_stop", [](CommandContext&) -> Result<Json> {
    HOTKEYS_RUNNING.exchange(false);
    return Json(nullptr);
  });
}

}  // namespace zorvane::keys
