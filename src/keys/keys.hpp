#pragma once
// The state the key commands share: the push-to-talk and hotkey watchers, how
// to reach the key state, and the clock of the polls.
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "keys/keys_state.hpp"
#include "keys/poll_thread.hpp"
#include "platform/key_state.hpp"
#include "shell/app_handle.hpp"
#include "shell/json.hpp"

namespace zorvane::keys {

using OpenKeyState = std::function<Result<std::unique_ptr<platform::KeyState>>()>;

class Keys {
 public:
  // `clock` outlives the application's runtime.
  Keys(std::shared_ptr<KeysState> state, OpenKeyState open, platform::PollClock& clock);

  // Starts the push-to-talk watcher unless it runs: null.
  Result<Json> ptt_start(shell::AppHandle& app);
  // Starts the hotkey watcher unless it runs: true; false when its thread
  // cannot be started.
  Result<Json> hotkeys_start(shell::AppHandle& app);
  // Captures the next key pressed, on a thread of its own: its code, or 0.
  boost::asio::awaitable<Result<Json>> listen_for_key(shell::AppHandle& app);

 private:
  std::shared_ptr<KeysState> state_;
  OpenKeyState open_;
  platform::PollClock& clock_;
  PollThread ptt_;
  PollThread hotkeys_;
};

}  // namespace zorvane::keys
