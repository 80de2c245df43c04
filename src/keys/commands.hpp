#pragma once
#include <memory>

#include "keys/keys.hpp"
#include "keys/keys_state.hpp"
#include "platform/key_state.hpp"
#include "shell/command_table.hpp"

namespace zorvane::keys {

// ptt_start, ptt_stop, ptt_set_key, ptt_get_key, hotkeys_set, hotkeys_start and
// hotkeys_stop (on the calling thread); ptt_listen_for_key (a task that waits
// for its capture thread). The rows share one Keys and one KeysState, over the
// key state `open` gives (the X11 session's by default). Answers the state.
std::shared_ptr<KeysState> add_keys_commands(shell::CommandTable& table, OpenKeyState open = {},
                                             platform::PollClock& clock = platform::steady_poll_clock());

}  // namespace zorvane::keys
