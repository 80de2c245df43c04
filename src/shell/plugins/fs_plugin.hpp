#pragma once
// The page's file system service ("plugin:fs|..."). Every path is checked
// against the call's scope first; a path outside fails "forbidden path: {path}".
#include <memory>

#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"
#include "shell/plugins/path_scope.hpp"

namespace zorvane::shell {

class FsPlugin : public Plugin {
 public:
  FsPlugin(const AppHandle& app, std::shared_ptr<const ChosenPaths> chosen) : app_(app), chosen_(std::move(chosen)) {}
  std::string name() const override { return "fs"; }
  void handle(PluginCall call) override;

 private:
  Result<Json> run(const PluginCall& call);
  const AppHandle& app_;
  std::shared_ptr<const ChosenPaths> chosen_;
};

}  // namespace zorvane::shell
