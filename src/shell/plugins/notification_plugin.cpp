#include "shell/plugins/notification_plugin.hpp"

#include "shell/plugins/plugin_args.hpp"

namespace zorvane::shell {

void NotificationPlugin::handle(PluginCall call) {
  const std::string& op = call.operation;
  bool available = notifier_->available();
  if (op == "is_permission_granted") return call.responder.resolve(available);
  if (op == "request_permission") return call.responder.resolve(available ? "granted" : "denied");
  if (op == "notify") {
    auto title = string_option(call, "title");
    if (!title) return call.responder.reject(invalid_plugin_args(call, "options", "missing title").message);
    if (!available) return call.responder.reject("notifications are not available on this desktop");
    notifier_->show(*title, string_option(call, "body").value_or(""));
    return call.responder.resolve(nullptr);
  }
  call.responder.reject("notification." + op + " is not supported");
}

}  // namespace zorvane::shell
