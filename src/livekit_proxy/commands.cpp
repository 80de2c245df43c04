/*
 * Registers the tasks that start and stop the relay and check a voice address. Start and stop
 * share one LiveKitProxyState, so a stop works on the state the start was given; the check uses
 * none. Arguments are read first, and a failed read ends the task with its error.
 */
#include "livekit_proxy/commands.hpp"

#include "livekit_proxy/relay_control.hpp"
#include "livekit_proxy/voice_address.hpp"

namespace zorvane::livekit_proxy {

using boost::asio::awaitable;
using shell::CommandContext;

void add_livekit_proxy_commands(shell::CommandTable& table) {
  auto state = std::make_shared<LiveKitProxyState>();
  table.add_task("start_livekit_proxy", [state](CommandContext& ctx) -> awaitable<Result<Json>> {
    auto remote_host = ctx.args().text("remoteHost");
    if (!remote_host) co_return Error{remote_host.error()};
    co_return co_await start_livekit_proxy(*state, client_relay_deps(ctx.app), std::move(*remote_host));
  });
  table.add_task("stop_livekit_proxy", [state](CommandContext&) -> awaitable<Result<Json>> {
    co_return co_await stop_livekit_proxy(*state);
  });
  table.add_task("check_voice_address", [](CommandContext& ctx) -> awaitable<Result<Json>> {
    auto host = ctx.args().text("host");
    if (!host) co_return Error{host.error()};
    auto port = ctx.args().text("port");
    if (!port) co_return Error{port.error()};
    auto checked = check_voice_address(*host, *port, net::system_resolve);
    if (!checked) co_return Error{checked.error()};
    // Null only says that the check passed; its result is not handed on.
    co_return Json(nullptr);
  });
}

}  // namespace zorvane::livekit_proxy
