#pragma once
// A shell service the page reaches as "plugin:<name>|<operation>". The grant check
// has already admitted the call; the plugin checks paths and URLs against `scope`.
#include <string>

#include "core/result.hpp"
#include "shell/invocation.hpp"
#include "shell/json.hpp"
#include "shell/scope.hpp"

namespace zorvane::shell {

class AppHandle;

struct PluginCall {
  std::string operation;  // the part after "|"
  Json args;
  Scope scope;  // joined scope of the matching grants and the service-wide scope
  std::shared_ptr<WindowHandle> window;
  Responder responder;  // answer exactly once, from any thread
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;  // e.g. "fs", "http", "window"
  virtual void handle(PluginCall call) = 0;
};

}  // namespace zorvane::shell
