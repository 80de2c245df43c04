#pragma once
// Which shell operations ("plugin:<service>|<operation>") a window may call, and
// within which scopes. Compiled in; nothing is read at run time.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/scope.hpp"

namespace zorvane::shell {

struct GrantEntry {
  std::string window_pattern;  // matched against the calling window's label
  std::optional<std::string> scope_id;
};

class Grants {
 public:
  void grant(const std::string& full_name, const std::string& window_pattern,
             std::optional<std::string> scope_id = std::nullopt);
  void define_scope(const std::string& id, Scope scope) { scopes_[id] = std::move(scope); }
  void define_service_scope(const std::string& service, Scope scope) { service_scopes_[service] = std::move(scope); }

  // The joined scope when the call is admitted, nothing when it is refused.
  // Only the client's own page may call anything.
  std::optional<Scope> check(std::string_view full_name, std::string_view window_label, bool own_page) const;
  std::size_t size() const { return entries_.size(); }

  static std::string refusal(std::string_view full_name) {
    return "Command " + std::string(full_name) + " not allowed by ACL";
  }

 private:
  std::map<std::string, std::vector<GrantEntry>, std::less<>> entries_;
  std::map<std::string, Scope, std::less<>> scopes_;
  std::map<std::string, Scope, std::less<>> service_scopes_;
};

// "plugin:fs|mkdir" → {"fs", "mkdir"}; nothing when the name is not of that form.
std::optional<std::pair<std::string, std::string>> split_plugin_command(std::string_view full_name);

// Wildcard match: "*" stands for any run of characters (URL patterns).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zorvane::shell
