#pragma once
// Checking a file-system path against a granted scope. Patterns: "$APPLOG/**"
// (the application log folder and everything below it), "$APPLOG/<rest>" or an
// absolute path (that path only, "/**" at the end for the subtree), and
// "$CHOSEN" (a path the save dialog returned during this run).
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "shell/scope.hpp"

namespace zorvane::shell {

// The paths the save dialog has returned this run; shared by the dialog and
// the file system service, from any thread.
class ChosenPaths {
 public:
  void add(const std::filesystem::path& path);
  bool contains(const std::filesystem::path& resolved) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> paths_;
};

struct PathScopeContext {
  std::optional<std::filesystem::path> app_log_dir;  // nothing when it cannot be resolved
  const ChosenPaths* chosen = nullptr;
};

// The path as the system would reach it: absolute, "." and ".." applied and the
// symbolic links of its existing part followed. Nothing for a relative path.
std::optional<std::filesystem::path> resolve_for_scope(const std::string& path);

// True when a pattern of `allow` admits the path and none of `deny` does.
bool path_in_scope(const std::string& path, const Scope& scope, const PathScopeContext& context);

}  // namespace zorvane::shell
