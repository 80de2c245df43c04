#include "keys/commands.hpp"

#include "keys/key_state.hpp"

namespace zorvane::keys {

using shell::CommandContext;

void add_ptt_value_commands(shell::CommandTable& table) {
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
}

}  // namespace zorvane::keys
