#pragma once
// The page's dialog service: the save dialog, whose chosen path becomes
// writable for the file system service for the rest of the run.
#include <memory>

#include "shell/plugin.hpp"
#include "shell/plugins/path_scope.hpp"

namespace zorvane::shell {

class QtShell;

class DialogPlugin : public Plugin {
 public:
  DialogPlugin(QtShell& shell, std::shared_ptr<ChosenPaths> chosen) : shell_(shell), chosen_(std::move(chosen)) {}
  std::string name() const override { return "dialog"; }
  void handle(PluginCall call) override;

 private:
  QtShell& shell_;
  std::shared_ptr<ChosenPaths> chosen_;
};

}  // namespace zorvane::shell
