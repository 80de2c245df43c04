#pragma once
// Scripts the shell injects into the main frame of the page's own origin.
#include <string>

namespace zorvane::shell {

// The internal bridge (window.__ZORVANE_INTERNALS__) over the Qt web channel,
// and the core interface (window.__ZORVANE__.core) on top of it.
std::string bridge_internals_script();
std::string core_interface_script();
// Hands links with target "_blank" (or Ctrl/Shift-clicked) to the opener service.
std::string opener_click_script();

}  // namespace zorvane::shell
