/*
 * Registers one synchronous command that reads no arguments and answers build::service_host() as
 * JSON.
 */
#include "lib/service_host.hpp"

#include "build_settings.hpp"

namespace zorvane::lib {

void add_service_host_commands(shell::CommandTable& table) {
  table.add_sync("get_service_host",
                 [](shell::CommandContext&) -> Result<Json> { return Json(build::service_host()); });
}

}  // namespace zorvane::lib
