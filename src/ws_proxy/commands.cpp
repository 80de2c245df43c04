#include "ws_proxy/commands.hpp"

#include "trust/cert_store.hpp"
#include "ws_proxy/relay.hpp"

namespace zorvane::ws_proxy {

using boost::asio::awaitable;
using shell::CommandContext;

void add_ws_proxy_commands(shell::CommandTable& table) {
  auto state = std::make_shared<WsState>();
  table.add_task("ws_connect", [state](CommandContext& ctx) -> awaitable<Result<Json>> {
    auto url = ctx.args().text("url");
    if (!url) co_return Error{url.error()};
    co_return co_await ws_connect(ctx.app, *state, std::move(url.value()));
  });
  table.add_task("ws_send", [state](CommandContext& ctx) -> awaitable<Result<Json>> {
    auto message = ctx.args().text("message");
    if (!message) co_return Error{message.error()};
    co_return co_await ws_send(*state, std::move(message.value()));
  });
  table.add_task("ws_disconnect",
                 [state](CommandContext&) -> awaitable<Result<Json>> { co_return co_await ws_disconnect(*state); });

  table.add_sync("get_cert_fingerprint", [](CommandContext& ctx) -> Result<Json> {
    auto host = ctx.args().text("host");
    if (!host) return Error{host.error()};
    return trust::get_cert_fingerprint(ctx.app, *host);
  });
  table.add_sync("store_cert_fingerprint", [](CommandContext& ctx) -> Result<Json> {
    auto args = ctx.args();
    auto host = args.text("host");
    if (!host) return Error{host.error()};
    auto fingerprint = args.text("fingerprint");
    if (!fingerprint) return Error{fingerprint.error()};
    return trust::store_cert_fingerprint(ctx.app, *host, *fingerprint);
  });
  table.add_sync("accept_cert_fingerprint", [](CommandContext& ctx) -> Result<Json> {
    auto args = ctx.args();
    auto host = args.text("host");
    if (!host) return Error{host.error()};
    auto fingerprint = args.text("fingerprint");
    if (!fingerprint) return Error{fingerprint.error()};
    return trust::accept_cert_fingerprint(ctx.app, *host, *fingerprint);
  });
}

}  // namespace zorvane::ws_proxy
