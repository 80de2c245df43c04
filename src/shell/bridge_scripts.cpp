#include "shell/bridge_scripts.hpp"

#include "bridge_scripts_js.hpp"  // written at build time from shell/scripts/*.js

namespace zorvane::shell {

std::string bridge_internals_script() { return std::string(scripts::kBridgeInternals); }
std::string core_interface_script() { return std::string(scripts::kCoreInterface); }
std::string opener_click_script() { return std::string(scripts::kOpenerClick); }

}  // namespace zorvane::shell
