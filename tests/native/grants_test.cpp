// Which shell operations the page of window "main" may call, with their scopes.
#include <gtest/gtest.h>

#include "lib/app_context.hpp"

using namespace zorvane;

TEST(GrantsTest, OperationTable) {
  const shell::Grants g = lib::main_window_grants();
  struct Case {
    const char* op;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:fs|write_text_file", true},  {"plugin:fs|read_file", true},
      {"plugin:fs|copy_file", false},       {"plugin:process|restart", true},
      {"plugin:process|exit", false},       {"plugin:window|center", true},
      {"plugin:window|request_user_attention", true}, {"plugin:window|minimize", false},
      {"plugin:window|close", false},       {"plugin:http|fetch", true},
      {"plugin:store|set", false},          {"plugin:global-shortcut|register_all", false},
      {"plugin:global-shortcut|register", true}, {"plugin:event|listen", true},
      {"plugin:opener|open_url", true},     {"plugin:fs|write_text_file ", false},
  };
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
  EXPECT_TRUE(g.check("plugin:fs|read_file", "main", true)->allow.empty());
  auto http = *g.check("plugin:http|fetch", "main", true);
  auto allows = [&](const std::string& url) {
    for (const auto& p : http.allow)
      if (shell::glob_match(p, url)) return true;
    return false;
  };
  EXPECT_TRUE(allows("https://example.org/a?b"));
  EXPECT_TRUE(allows("https://localhost:8443/api/v1/health"));
  EXPECT_FALSE(allows("http://example.org/"));
  auto opener = *g.check("plugin:opener|open_url", "main", true);
  EXPECT_EQ(opener.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(GrantsTest, PluginNames) {
  EXPECT_EQ(shell::split_plugin_command("plugin:fs|mkdir")->first, "fs");
  EXPECT_EQ(shell::split_plugin_command("plugin:fs|mkdir")->second, "mkdir");
  EXPECT_FALSE(shell::split_plugin_command("plugin:fs"));
  EXPECT_FALSE(shell::split_plugin_command("fs|mkdir"));
  EXPECT_FALSE(shell::split_plugin_command("plugin:|x"));
}
