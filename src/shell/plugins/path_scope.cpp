/*
 * Decides whether a path lies within a scope. The path asked about, the folders named by patterns
 * and the chosen paths all go through resolve_for_scope, so they are compared in one form. Deny
 * patterns are tried first and override any allow pattern.
 */
#include "shell/plugins/path_scope.hpp"

#include <algorithm>
#include <string_view>

namespace zorvane::shell {
namespace fs = std::filesystem;

void ChosenPaths::add(const fs::path& path) {
  // Stored in resolved form because contains looks for an exact match. Resolving happens before
  // the lock is taken, so disk access does not hold up other threads.
  auto resolved = resolve_for_scope(path.string());
  if (!resolved) return;
  std::lock_guard lock(mutex_);
  paths_.insert(*resolved);
}

bool ChosenPaths::contains(const fs::path& resolved) const {
  std::lock_guard lock(mutex_);
  return paths_.count(resolved) > 0;
}

std::optional<fs::path> resolve_for_scope(const std::string& path) {
  fs::path p(path);
  if (path.empty() || !p.is_absolute()) return std::nullopt;
  std::error_code ec;
  // Accepts a path whose last parts do not exist yet, such as a file about to be saved.
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  resolved = resolved.lexically_normal();
  // "/a/b/" and "/a/b" are the same place.
  if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path()) {
    resolved = resolved.parent_path();
  }
  return resolved;
}

namespace {

bool is_within(const fs::path& path, const fs::path& base) {
  // Compares whole components, not characters: base "/a/b" holds "/a/b" and "/a/b/c" but not
  // "/a/bc".
  auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return b == base.end();
}

bool pattern_matches(const std::string& pattern, const fs::path& resolved, const PathScopeContext& context) {
  if (pattern == "$CHOSEN") return context.chosen && context.chosen->contains(resolved);
  std::string_view rest = pattern;
  bool subtree = false;
  if (rest.ends_with("/**")) {
    subtree = true;
    rest.remove_suffix(3);
  }
  std::optional<fs::path> base;
  constexpr std::string_view kAppLog = "$APPLOG";
  if (rest.starts_with(kAppLog)) {
    if (!context.app_log_dir) return false;
    std::string_view tail = rest.substr(kAppLog.size());
    if (!tail.empty() && tail.front() != '/') return false;  // "$APPLOGX" names no folder
    base = resolve_for_scope((*context.app_log_dir / std::string(tail.empty() ? "" : tail.substr(1))).string());
  } else if (rest.starts_with("$")) {
    return false;  // a folder variable this shell does not know
  } else {
    base = resolve_for_scope(std::string(rest));
  }
  if (!base) return false;
  return subtree ? is_within(resolved, *base) : resolved == *base;
}

}  // namespace

bool path_in_scope(const std::string& path, const Scope& scope, const PathScopeContext& context) {
  auto resolved = resolve_for_scope(path);
  if (!resolved) return false;
  auto matches = [&](const std::string& pattern) { return pattern_matches(pattern, *resolved, context); };
  if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return false;
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches);
}

}  // namespace zorvane::shell
