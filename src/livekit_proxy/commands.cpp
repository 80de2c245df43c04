#include "livekit_proxy/commands.hpp"

#include "livekit_proxy/relay_control.hpp"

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
}

}  // namespace zorvane::livekit_proxy
