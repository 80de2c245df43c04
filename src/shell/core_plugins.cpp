/*
 * Routes each call by its operation name to one resolve or reject on the call's responder, taking
 * application facts from the config held by reference and passing the page's events on to the app
 * handle.
 */
#include "shell/core_plugins.hpp"

#include "shell/app_config.hpp"
#include "shell/app_handle.hpp"

namespace zorvane::shell {

void AppInfoPlugin::handle(PluginCall call) {
  const std::string& op = call.operation;
  if (op == "name") return call.responder.resolve(config_.product_name);
  if (op == "version") return call.responder.resolve(config_.version);
  if (op == "identifier") return call.responder.resolve(config_.identifier);
  if (op == "app_version") return call.responder.resolve(config_.version);
  if (op == "bundle_type") return call.responder.resolve(nullptr);
  call.responder.reject("app." + op + " is not supported");
}

void EventPlugin::handle(PluginCall call) {
  const std::string& op = call.operation;
  if (op == "listen") {
    if (!call.args.is_object() || !call.args.contains("event") || !call.args["event"].is_string()) {
      return call.responder.reject("invalid args `event` for command `listen`: missing event name");
    }
    // The event name is checked but not kept. The atomic increment gives concurrent calls
    // different ids, starting with 1.
    return call.responder.resolve(next_id_++);
  }
  // Listening stored nothing here, so there is nothing to release and an unknown id succeeds too.
  if (op == "unlisten") return call.responder.resolve(nullptr);
  if (op == "emit" || op == "emit_to") {
    if (!call.args.is_object() || !call.args.contains("event") || !call.args["event"].is_string()) {
      return call.responder.reject("invalid args `event` for command `" + op + "`: missing event name");
    }
    // A missing payload is sent as null.
    app_.emit(call.args["event"].get<std::string>(), call.args.value("payload", Json(nullptr)));
    return call.responder.resolve(nullptr);
  }
  call.responder.reject("event." + op + " is not supported");
}

}  // namespace zorvane::shell
