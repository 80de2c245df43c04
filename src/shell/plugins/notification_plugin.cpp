/*
 * Answers the page's permission questions and shows its notifications through the Notifier.
 * Neither permission operation prompts anyone: both only report whether the notifier is available.
 * A notify call passes its texts through notification_text, which adapts the body to the
 * notifier's path, before they reach show.
 */
#include "shell/plugins/notification_plugin.hpp"

#include "shell/plugins/plugin_args.hpp"

namespace zorvane::shell {

std::string escape_markup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersand of an entity just written is not escaped again: a
  // single "<" yields four characters, not eight.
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

NotificationText notification_text(NotificationPath path, const std::string& title, const std::string& body) {
  return {title, path == NotificationPath::service_markup ? escape_markup(body) : body};
}

void NotificationPlugin::handle(PluginCall call) {
  const std::string& op = call.operation;
  bool available = notifier_->available();
  if (op == "is_permission_granted") return call.responder.resolve(available);
  if (op == "request_permission") return call.responder.resolve(available ? "granted" : "denied");
  if (op == "notify") {
    auto title = string_option(call, "title");
    // Checked before availability, so a missing title is reported on every desktop. An empty title
    // counts as present.
    if (!title) return call.responder.reject(invalid_plugin_args(call, "options", "missing title").message);
    if (!available) return call.responder.reject("notifications are not available on this desktop");
    std::string body = string_option(call, "body").value_or("");
    NotificationText text = notification_text(notifier_->path(), *title, body);
    notifier_->show(text.summary, text.body);
    return call.responder.resolve(nullptr);
  }
  call.responder.reject("notification." + op + " is not supported");
}

}  // namespace zorvane::shell
