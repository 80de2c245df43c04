#pragma once
// The polls of the two key watchers. Each reads its key state once per wait of
// its PollThread and keeps its own state between reads.
#include <memory>

#include "keys/keys_state.hpp"
#include "keys/poll_thread.hpp"
#include "platform/key_state.hpp"
#include "shell/app_handle.hpp"

namespace zorvane::keys {

// Watches the state's push-to-talk key (idle while it is 0) and sends "ptt-state"
// with the held state whenever it differs from the last one sent (false at start).
PollThread::Poll ptt_poll(std::shared_ptr<platform::KeyState> keys, shell::AppHandle& app,
                          std::shared_ptr<const KeysState> state);

// Reads the state's hotkey bindings and sends "global-hotkey" with the action of
// each binding whose key went down since the previous poll while exactly its
// modifiers are held.
PollThread::Poll hotkey_poll(std::shared_ptr<platform::KeyState> keys, shell::AppHandle& app,
                             std::shared_ptr<const KeysState> state);

}  // namespace zorvane::keys
