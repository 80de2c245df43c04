#pragma once
// The shell's global-shortcut service, holding no shortcut: the client reads
// its global hotkeys by polling the key state instead, so that keys keep
// reaching other programs. Queries answer that nothing is registered,
// removals have nothing to remove, and registering is refused.
#include "shell/plugin.hpp"

namespace zorvane::shell {

class GlobalShortcutPlugin : public Plugin {
 public:
  std::string name() const override { return "global-shortcut"; }
  void handle(PluginCall call) override;
};

}  // namespace zorvane::shell
