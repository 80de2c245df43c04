#pragma once
// The page's opener: hands a link to the system's default handler when the
// opener scope admits its URL ("mailto:*", "tel:*", "http://*", "https://*").
#include <functional>

#include "shell/plugin.hpp"

namespace zorvane::shell {

class OpenerPlugin : public Plugin {
 public:
  // `launch` opens the URL with the system's handler; false when it could not.
  using Launcher = std::function<bool(const std::string& url)>;
  explicit OpenerPlugin(Launcher launch) : launch_(std::move(launch)) {}
  std::string name() const override { return "opener"; }
  void handle(PluginCall call) override;

 private:
  Launcher launch_;
};

// True when an allowed pattern matches the URL and no denied one does.
bool url_in_scope(const std::string& url, const Scope& scope);

}  // namespace zorvane::shell
