#pragma once
// The page's process service: only restart is offered (exit is never granted).
#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace zorvane::shell {

class ProcessPlugin : public Plugin {
 public:
  explicit ProcessPlugin(AppHandle& app) : app_(app) {}
  std::string name() const override { return "process"; }
  void handle(PluginCall call) override {
    if (call.operation != "restart") return call.responder.reject("process." + call.operation + " is not supported");
    call.responder.resolve(nullptr);
    app_.restart();
  }

 private:
  AppHandle& app_;
};

}  // namespace zorvane::shell
