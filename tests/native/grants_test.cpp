// Which shell operations the page of window "main" may call, with their scopes.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/app_context.hpp"
#include "shell/plugins/path_scope.hpp"

using namespace zorvane;

// Checks the grants of the main window as a table of operations, then looks at the scopes they
// carry. A check takes the operation, the window's label and whether the page is the app's own,
// and gives a scope or nothing. That scope is then applied in two ways: address patterns go
// through glob_match, and file paths go through path_in_scope together with the log folder and the
// chosen paths.
TEST(GrantsTest, OperationTable) {
  const shell::Grants g = lib::main_window_grants();
  struct Case {
    const char* op;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:fs|write_text_file", true},
      {"plugin:fs|read_file", true},
      {"plugin:fs|copy_file", false},
      {"plugin:process|restart", true},
      {"plugin:process|exit", false},
      {"plugin:window|center", true},
      {"plugin:window|request_user_attention", true},
      {"plugin:window|minimize", false},
      {"plugin:window|close", false},
      {"plugin:http|fetch", true},
      {"plugin:store|set", false},
      {"plugin:global-shortcut|register_all", false},
      {"plugin:global-shortcut|register", true},
      {"plugin:event|listen", true},
      {"plugin:opener|open_url", true},
      {"plugin:fs|write_text_file ", false},
  };
  // Every operation is also tried from another window and from a foreign page; both must fail even
  // for those that main may call.
  for (const auto& c : cases) {
    EXPECT_EQ(g.check(c.op, "main", true).has_value(), c.allowed) << c.op;
    EXPECT_FALSE(g.check(c.op, "other", true).has_value()) << c.op << " for another window";
    EXPECT_FALSE(g.check(c.op, "main", false).has_value()) << c.op << " from a foreign page";
  }
  EXPECT_EQ(shell::Grants::refusal("plugin:process|exit"), "Command plugin:process|exit not allowed by ACL");
}

TEST(GrantsTest, Scopes) {
  const shell::Grants g = lib::main_window_grants();
  EXPECT_EQ(g.check("plugin:fs|mkdir", "main", true)->allow, std::vector<std::string>{"$APPLOG/**"});
  // The operation is granted, yet its allow list is empty: the call gets through the check and
  // then finds no path it may read.
  EXPECT_TRUE(g.check("plugin:fs|read_file", "main", true)->allow.empty());
  auto http = *g.check("plugin:http|fetch", "main", true);
  // One matching pattern is enough to allow an address.
  auto allows = [&](const std::string& url) {
    for (const auto& p : http.allow)
      if (shell::glob_match(p, url)) return true;
    return false;
  };
  EXPECT_TRUE(allows("https://example.org/a?b"));
  EXPECT_TRUE(allows("https://localhost:8443/api/v1/health"));
  // Fetching is limited to https, while the opener below also takes http.
  EXPECT_FALSE(allows("http://example.org/"));
  auto opener = *g.check("plugin:opener|open_url", "main", true);
  EXPECT_EQ(opener.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

// A valid name needs the plugin: prefix, a bar and a plugin name that is not empty; otherwise the
// split gives nothing.
TEST(GrantsTest, PluginNames) {
  EXPECT_EQ(shell::split_plugin_command("plugin:fs|mkdir")->first, "fs");
  EXPECT_EQ(shell::split_plugin_command("plugin:fs|mkdir")->second, "mkdir");
  EXPECT_FALSE(shell::split_plugin_command("plugin:fs"));
  EXPECT_FALSE(shell::split_plugin_command("fs|mkdir"));
  EXPECT_FALSE(shell::split_plugin_command("plugin:|x"));
}

TEST(GrantsTest, FileSystemScopesThroughTheGrants) {
  namespace fs = std::filesystem;
  const shell::Grants g = lib::main_window_grants();
  fs::path logs = fs::temp_directory_path() / "zorvane-grants-test" / "logs";
  fs::create_directories(logs / "client-logs");
  shell::ChosenPaths chosen;
  // Holds a pointer to chosen, so a path added later counts without building the context again,
  // and chosen has to outlive it.
  shell::PathScopeContext ctx{logs, &chosen};

  auto mkdir = *g.check("plugin:fs|mkdir", "main", true);
  EXPECT_TRUE(shell::path_in_scope((logs / "client-logs").string(), mkdir, ctx));
  // The file does not exist yet; the scope must still admit it, or new log files could not be
  // created.
  EXPECT_TRUE(shell::path_in_scope((logs / "client-logs/2026-12-15.jsonl").string(), mkdir, ctx));
  EXPECT_FALSE(shell::path_in_scope(logs.parent_path().string(), mkdir, ctx));
  EXPECT_FALSE(shell::path_in_scope((logs / "../settings.json").string(), mkdir, ctx));

  auto read_file = *g.check("plugin:fs|read_file", "main", true);
  EXPECT_FALSE(shell::path_in_scope((logs / "client-logs/2026-12-15.jsonl").string(), read_file, ctx));

  auto write_file = *g.check("plugin:fs|write_file", "main", true);
  fs::path download = logs.parent_path() / "picked.png";
  // Refused until the path is added two lines below.
  EXPECT_FALSE(shell::path_in_scope(download.string(), write_file, ctx));
  chosen.add(download);
  EXPECT_TRUE(shell::path_in_scope(download.string(), write_file, ctx));
  // Lying in the log folder does not help here, since write_file accepts chosen paths only.
  EXPECT_FALSE(shell::path_in_scope((logs / "other.png").string(), write_file, ctx));
  fs::remove_all(logs.parent_path());
}
