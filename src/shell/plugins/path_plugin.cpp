/*
 * Answers the page's requests for a client folder or a joined path. run computes a value or an
 * error, and answer settles the call with it. Joining works on the text alone and never looks at
 * the disk.
 */
#include "shell/plugins/path_plugin.hpp"

#include "shell/plugins/plugin_args.hpp"

namespace zorvane::shell {
namespace fs = std::filesystem;

void PathPlugin::handle(PluginCall call) { answer(call, run(call)); }

Result<Json> PathPlugin::run(const PluginCall& call) {
  const std::string& op = call.operation;
  if (op == "resolve_directory") {
    auto directory = string_arg(call, "directory");
    if (!directory) return Error{directory.error()};
    // Starts as a failure, so a name that neither test below recognises falls through to this
    // error.
    Result<fs::path> dir = fail("unknown directory " + *directory);
    if (*directory == "AppLog") dir = app_.app_log_dir();
    if (*directory == "AppData") dir = app_.app_data_dir();
    if (!dir) return Error{dir.error()};
    return Json(dir->string());
  }
  if (op == "join") {
    const Json* paths = call.args.is_object() && call.args.contains("paths") ? &call.args["paths"] : nullptr;
    if (!paths || !paths->is_array()) {
      return invalid_plugin_args(call, "paths", "command join missing required key paths");
    }
    fs::path joined;
    for (const auto& part : *paths) {
      if (!part.is_string()) return invalid_plugin_args(call, "paths", "invalid type: expected a sequence of strings");
      // An absolute part replaces what was joined before it: "/a" then "/b" gives "/b".
      joined /= part.get<std::string>();
    }
    // Normalising folds the dots: "a", "..", "b" gives "b". An empty list gives an empty string.
    return Json(joined.lexically_normal().string());
  }
  return fail("path." + op + " is not supported");
}

}  // namespace zorvane::shell
