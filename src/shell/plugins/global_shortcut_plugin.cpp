/*
 * Answers the page's shortcut calls from their arguments alone: once those pass their checks, an
 * operation gets a fixed answer, so calls share no state and need no order.
 */
#include "shell/plugins/global_shortcut_plugin.hpp"

#include "shell/plugins/plugin_args.hpp"

namespace zorvane::shell {

namespace {

// Passes the list on only when it is an array of strings; an empty array passes too. A missing
// key, another type or the first element that is not a string gives an error.
Result<Json> shortcut_list(const PluginCall& call) {
  if (!call.args.is_object() || !call.args.contains("shortcuts"))
    return invalid_plugin_args(call, "shortcuts", "command " + call.operation + " missing required key shortcuts");
  const Json& v = call.args["shortcuts"];
  if (!v.is_array()) return invalid_plugin_args(call, "shortcuts", json_type_mismatch(v, "a sequence"));
  for (const Json& s : v)
    if (!s.is_string()) return invalid_plugin_args(call, "shortcuts", json_type_mismatch(s, "a string"));
  return v;
}

}  // namespace

void GlobalShortcutPlugin::handle(PluginCall call) {
  const std::string& op = call.operation;
  if (op == "is_registered") {
    auto shortcut = string_arg(call, "shortcut");
    if (!shortcut) return answer(call, Error{shortcut.error()});
    return answer(call, Json(false));
  }
  if (op == "unregister") {
    auto shortcuts = shortcut_list(call);
    if (!shortcuts) return answer(call, Error{shortcuts.error()});
    return answer(call, Json(nullptr));
  }
  if (op == "unregister_all") return answer(call, Json(nullptr));
  if (op == "register") {
    // A malformed list is reported before the refusal, so ["A", 3] fails because of the 3.
    auto shortcuts = shortcut_list(call);
    if (!shortcuts) return answer(call, Error{shortcuts.error()});
    return answer(call, fail("global shortcuts cannot be registered in this client: its global hotkeys are watched "
                             "by polling, so keys keep reaching other programs"));
  }
  answer(call, fail("global-shortcut." + op + " is not supported"));
}

}  // namespace zorvane::shell
