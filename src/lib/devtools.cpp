#include "lib/devtools.hpp"

#include "build_settings.hpp"

namespace zorvane::lib {

void add_devtools_commands(shell::CommandTable& table) {
  table.add_sync("open_devtools", [](shell::CommandContext& ctx) -> Result<Json> {
    if (!build::kDevtools) return fail(kDevtoolsDisabled);
    const auto& window = ctx.invocation.window;
    if (!window || !window->is_sole_view()) return fail(kNotAWindow);
    // Fire and forget: the request is queued to the event loop and never reports back.
    window->open_devtools();
    return Json(nullptr);
  });
}

}  // namespace zorvane::lib
