#pragma once
// HotkeyBind as the page sends it: an object with the five fields, or an array
// of the five values in field order.
#include <vector>

#include "core/result.hpp"
#include "keys/keys_state.hpp"
#include "shell/json.hpp"

namespace zorvane::keys {

// The whole list, or the JSON reader's text for the first fault
// ("invalid length 2, expected struct HotkeyBind with 5 elements").
Result<std::vector<HotkeyBind>> parse_hotkey_binds(const Json& binds);

}  // namespace zorvane::keys
