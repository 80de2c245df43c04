#include "keys/keys.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "keys/key_capture.hpp"
#include "keys/scoped_thread.hpp"
#include "keys/watchers.hpp"

namespace zorvane::keys {

namespace {

// `who_needs`: "push-to-talk needs", for the text that says why there is no key state.
Result<std::shared_ptr<platform::KeyState>> open_for(const OpenKeyState& open, const char* who_needs) {
  auto keys = open();
  if (!keys) return fail(std::string(who_needs) + " an X11 session: " + keys.error());
  return std::shared_ptr<platform::KeyState>(std::move(*keys));
}

}  // namespace

// The watchers' flags live in the state, which each poll holds: a loop never
// outlives the flag it reads.
Keys::Keys(std::shared_ptr<KeysState> state, OpenKeyState open, platform::PollClock& clock)
    : state_(std::move(state)),
      open_(std::move(open)),
      clock_(clock),
      ptt_("ptt-watcher", state_->ptt_running, clock),
      hotkeys_("hotkey-watcher", state_->hotkeys_running, clock) {}

Result<Json> Keys::ptt_start(shell::AppHandle& app) {
  auto started = ptt_.start(app.runtime(), [&]() -> Result<PollThread::Poll> {
    auto keys = open_for(open_, "push-to-talk needs");
    if (!keys) return fail(keys.error());
    return ptt_poll(std::move(*keys), app, state_);
  });
  if (!started) return fail(started.error());
  return Json(nullptr);
}

Result<Json> Keys::hotkeys_start(shell::AppHandle& app) {
  bool no_key_state = false;
  auto started = hotkeys_.start(app.runtime(), [&]() -> Result<PollThread::Poll> {
    auto keys = open_for(open_, "global hotkeys need");
    if (!keys) {
      no_key_state = true;
      return fail(keys.error());
    }
    return hotkey_poll(std::move(*keys), app, state_);
  });
  if (started) return Json(true);
  // Without a key state the page is told why; a watcher that could not start
  // reads as "not supported here", which the page handles.
  if (no_key_state) return fail(started.error());
  return Json(false);
}

boost::asio::awaitable<Result<Json>> Keys::listen_for_key(shell::AppHandle& app) {
  auto keys = open_for(open_, "key capture needs");
  if (!keys) co_return fail(keys.error());
  auto initiate = [&app, &clock = clock_, keys = std::move(*keys)](auto handler) {
    using Handler = std::decay_t<decltype(handler)>;
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto answer = [shared](Result<Json> r) {
      auto ex = boost::asio::get_associated_executor(*shared);
      boost::asio::post(ex, [shared, r = std::move(r)]() mutable {
        Handler h = std::move(*shared);
        h(std::move(r));
      });
    };
    auto started = start_scoped_thread(
        app.runtime(), "key-capture",
        [keys, &clock, answer](const std::atomic<bool>& stop) { answer(Json(capture_key(*keys, clock, stop))); });
    if (!started) answer(Error{started.error()});
  };
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result<Json>)>(
      std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace zorvane::keys
