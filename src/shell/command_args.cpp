/*
 * Reads single values out of a call's arguments and words each refusal. The typed readers fetch
 * through member() and then check the type, so a failed fetch already carries the prefix from
 * invalid() and is passed on unchanged.
 */
#include "shell/command_table.hpp"

namespace zorvane::shell {

Error Args::invalid(std::string_view key, const std::string& reason) const {
  return Error{"invalid args `" + std::string(key) + "` for command `" + inv_.command + "`: " + reason};
}

Result<Json> Args::member(std::string_view key) const {
  if (inv_.bytes_payload) {
    return invalid(key, "command " + inv_.command + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  }
  // Arguments that are not an object end in the same missing-key answer. A key holding null counts
  // as present, so text() refuses it by type.
  if (inv_.args.is_object()) {
    auto it = inv_.args.find(key);
    if (it != inv_.args.end()) return *it;
  }
  return invalid(key, "command " + inv_.command + " missing required key " + std::string(key));
}

Result<Json> Args::any(std::string_view key) const { return member(key); }

Result<std::string> Args::text(std::string_view key) const {
  auto v = member(key);
  if (!v) return Error{v.error()};
  if (!v->is_string()) return invalid(key, json_type_mismatch(*v, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  // An absent key and an explicit null both give an empty optional, not an error.
  if (!inv_.bytes_payload && inv_.args.is_object()) {
    auto it = inv_.args.find(key);
    if (it == inv_.args.end() || it->is_null()) return std::optional<std::string>{};
  }
  auto v = member(key);
  // Reached for a bytes payload, which stays an error, or for non-object arguments, which count as
  // no value.
  if (!v) {
    if (inv_.bytes_payload) return Error{v.error()};
    return std::optional<std::string>{};
  }
  if (!v->is_string()) return invalid(key, json_type_mismatch(*v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::int32_t> Args::i32(std::string_view key) const {
  auto v = member(key);
  if (!v) return Error{v.error()};
  auto n = json_i32(*v);
  if (!n) return invalid(key, n.error());
  return *n;
}

}  // namespace zorvane::shell
