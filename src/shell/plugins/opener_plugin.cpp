#include "shell/plugins/opener_plugin.hpp"

#include <algorithm>

#include "shell/grants.hpp"
#include "shell/plugins/plugin_args.hpp"

namespace zorvane::shell {

bool url_in_scope(const std::string& url, const Scope& scope) {
  // Control characters and blanks never belong in a link handed to another program.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) return false;
  auto matches = [&](const std::string& pattern) { return glob_match(pattern, url); };
  if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return false;
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches);
}

void OpenerPlugin::handle(PluginCall call) {
  if (call.operation == "open_url") {
    auto url = string_arg(call, "url");
    if (!url) return call.responder.reject(url.error());
    if (!url_in_scope(*url, call.scope)) return call.responder.reject("Not allowed to open url " + *url);
    if (!launch_(*url)) return call.responder.reject("failed to open url " + *url);
    return call.responder.resolve(nullptr);
  }
  if (call.operation == "reveal_item_in_dir") {
    // The opener scope of this client holds URLs only: no path may be revealed.
    std::string path = call.args.is_object() && call.args.contains("path") && call.args["path"].is_string()
                           ? call.args["path"].get<std::string>()
                           : std::string();
    return call.responder.reject("Not allowed to open path " + path);
  }
  call.responder.reject("opener." + call.operation + " is not supported");
}

}  // namespace zorvane::shell
