#include "shell/plugins/notification_plugin.hpp"

#include "shell/plugins/plugin_args.hpp"

namespace zorvane::shell {

std::string escape_markup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void NotificationPlugin::handle(PluginCall call) {
  const std::string& op = call.operation;
  bool available = notifier_->available();
  if (op == "is_permission_granted") return call.responder.resolve(available);
  if (op == "request_permission") return call.responder.resolve(available ? "granted" : "denied");
  if (op == "notify") {
    auto title = string_option(call, "title");
    if (!title) return call.responder.reject(invalid_plugin_args(call, "options", "missing title").message);
    if (!available) return call.responder.reject("notifications are not available on this desktop");
    std::string body = string_option(call, "body").value_or("");
    if (notifier_->reads_markup()) {
      notifier_->show(escape_markup(*title), escape_markup(body));
    } else {
      notifier_->show(*title, body);
    }
    return call.responder.resolve(nullptr);
  }
  call.responder.reject("notification." + op + " is not supported");
}

}  // namespace zorvane::shell
