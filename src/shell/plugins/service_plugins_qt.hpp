#pragma once
// Factories of the shell services registered at start-up. The dialog and the
// file system service share the set of paths the save dialog has returned.
#include <memory>

#include "shell/plugins/path_scope.hpp"
#include "shell/shell_qt.hpp"

namespace zorvane::shell {

struct ServicePlugins {
  std::shared_ptr<ChosenPaths> chosen = std::make_shared<ChosenPaths>();

  PluginFactory notification() const;
  PluginFactory opener() const;
  PluginFactory dialog() const;
  PluginFactory fs() const;
  PluginFactory process() const;
  PluginFactory path() const;
  PluginFactory window() const;
};

}  // namespace zorvane::shell
