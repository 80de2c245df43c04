#include "ws_proxy/commands.hpp"

#include "trust/cert_store.hpp"
#include "ws_proxy/relay.hpp"

namespace zorvane::ws_proxy {

using boost::asio::awaitable;
using shell::CommandContext;

void add_ws_proxy_commands(shell::CommandTable& table) {
  auto state = std::make_shared<WsState>();
  auto connect_body = [state](CommandContext& ctx) -> awaitable<Result<Json>> {
    auto url = ctx.args().text("url");
    if (!url) co_return Error{url.error()};
    co_return co_await ws_connect(ctx.app, *state, std::move(url.value()));
  };
  auto send_body = [state](CommandContext& ctx) -> awaitable<Result<Json>> {
    auto message = ctx.args().text("message");
    if (!message) co_return Error{message.error()};
    co_return co_await ws_send(*state, std::move(message.value()));
  };
  // A send answers at once on the calling thread while nothing holds the state:
  // no hop to a worker and back for each frame.
  auto send_now = [state](CommandContext& ctx) -> std::optional<Result<Json>> {
    auto message = ctx.args().text("message");
    if (!message) return std::nullopt;  // its task gives the failure
    return ws_send_now(*state, message.value());
  };
  auto disconnect_body = [state](CommandContext&) -> awaitable<Result<Json>> {
    co_return co_await ws_disconnect(*state);
  };
  // The page's sends reach the server in the order it made them, and a send made
  // before a disconnect is queued before the disconnect closes the queue (a send
  // answered at once is one only while no call of the lane is in flight).
  auto lane = std::make_shared<shell::TaskLane>();
  table.add_task("ws_connect", connect_body, lane);
  table.add_task("ws_send", send_body, lane, send_now);
  table.add_task("ws_disconnect", disconnect_body, lane);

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
