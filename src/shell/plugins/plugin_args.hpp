#pragma once
// Reading a plugin call's arguments, with the shell's "invalid args" texts.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/plugin.hpp"

namespace zorvane::shell {

inline Error invalid_plugin_args(const PluginCall& call, std::string_view key, const std::string& reason) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call.operation + "`: " + reason};
}

// A required string member of the arguments.
inline Result<std::string> string_arg(const PluginCall& call, std::string_view key) {
  if (!call.args.is_object() || !call.args.contains(key)) {
    return invalid_plugin_args(call, key, "command " + call.operation + " missing required key " + std::string(key));
  }
  const Json& v = call.args[std::string(key)];
  if (!v.is_string()) return invalid_plugin_args(call, key, json_type_mismatch(v, "a string"));
  return v.get<std::string>();
}

// A member of the `options` object; nothing when the options or the member are absent or null.
inline const Json* option(const PluginCall& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto options = call.args.find("options");
  if (options == call.args.end() || !options->is_object()) return nullptr;
  auto it = options->find(key);
  if (it == options->end() || it->is_null()) return nullptr;
  return &*it;
}

inline bool bool_option(const PluginCall& call, std::string_view key) {
  const Json* v = option(call, key);
  return v && v->is_boolean() && v->get<bool>();
}

inline std::optional<std::string> string_option(const PluginCall& call, std::string_view key) {
  const Json* v = option(call, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

inline void answer(const PluginCall& call, Result<Json> r) {
  if (r) {
    call.responder.resolve(std::move(r.value()));
  } else {
    call.responder.reject(r.error());
  }
}

}  // namespace zorvane::shell
