/*
 * Decides whether a window may run a command and gathers the scopes that apply to it. Grants and
 * scopes are kept in separate maps and joined by id or service name only at check time, so they
 * may be defined in any order before that. The command splitter finds the service scope, and the
 * wildcard matcher compares window labels.
 */
#include "shell/grants.hpp"

namespace zorvane::shell {

void Grants::grant(const std::string& full_name, const std::string& window_pattern,
                   std::optional<std::string> scope_id) {
  // Repeated grants of one command add up; none replaces an earlier one.
  entries_[full_name].push_back(GrantEntry{window_pattern, std::move(scope_id)});
}

std::optional<std::pair<std::string, std::string>> split_plugin_command(std::string_view full_name) {
  constexpr std::string_view prefix = "plugin:";
  if (full_name.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = full_name.substr(prefix.size());
  // The first bar divides, so "plugin:a|b|c" gives "a" and "b|c". An empty service or operation is
  // refused.
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return std::pair{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes after it. With
      // "a*bc" and "abbc", the star first takes nothing, fails at the second b, then takes one b
      // and matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<Scope> Grants::check(std::string_view full_name, std::string_view window_label, bool own_page) const {
  if (!own_page) return std::nullopt;
  auto it = entries_.find(full_name);
  if (it == entries_.end()) return std::nullopt;
  Scope joined;
  bool matched = false;
  for (const auto& e : it->second) {
    if (!glob_match(e.window_pattern, window_label)) continue;
    matched = true;
    // A grant without a scope still admits the call, so the result can be an empty scope, which
    // differs from nothing.
    if (!e.scope_id) continue;
    if (auto s = scopes_.find(*e.scope_id); s != scopes_.end()) {
      joined.allow.insert(joined.allow.end(), s->second.allow.begin(), s->second.allow.end());
      joined.deny.insert(joined.deny.end(), s->second.deny.begin(), s->second.deny.end());
    }
  }
  if (!matched) return std::nullopt;
  // Service scopes are added only after a grant matched; they never admit a call themselves.
  if (auto service = split_plugin_command(full_name)) {
    if (auto s = service_scopes_.find(service->first); s != service_scopes_.end()) {
      joined.allow.insert(joined.allow.end(), s->second.allow.begin(), s->second.allow.end());
      joined.deny.insert(joined.deny.end(), s->second.deny.begin(), s->second.deny.end());
    }
  }
  return joined;
}

}  // namespace zorvane::shell
