#pragma once
// The page's window service for window "main": monitors, geometry and state,
// in physical pixels unless a call says "Logical"; and the "window-moved" /
// "window-resized" events.
#include "shell/plugin.hpp"

namespace zorvane::shell {

class QtShell;

class WindowPlugin : public Plugin {
 public:
  explicit WindowPlugin(QtShell& shell) : shell_(shell) {}
  std::string name() const override { return "window"; }
  void handle(PluginCall call) override;

 private:
  Result<Json> run(const PluginCall& call);
  QtShell& shell_;
};

// Sends "window-moved" {x, y} and "window-resized" {width, height} (physical
// pixels) to the page whenever the main window moves or is resized.
void install_window_events(QtShell& shell);

}  // namespace zorvane::shell
