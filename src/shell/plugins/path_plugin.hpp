#pragma once
// The page's path service ("plugin:path|..."): the client's folders and joining.
#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace zorvane::shell {

class PathPlugin : public Plugin {
 public:
  explicit PathPlugin(const AppHandle& app) : app_(app) {}
  std::string name() const override { return "path"; }
  void handle(PluginCall call) override;

 private:
  Result<Json> run(const PluginCall& call);
  const AppHandle& app_;
};

}  // namespace zorvane::shell
