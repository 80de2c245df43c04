// The page's typed map of native calls (exported from web/src/shell/commands.ts at
// build time) against the client's command table and the main window's grants: a
// row renamed on one side only fails here, not at run time.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "lib/app_context.hpp"
#include "lib/client_commands.hpp"
#include "shell/grants.hpp"
#include "shell/json.hpp"

using namespace zorvane;

namespace {

std::set<std::string> page_commands() {
  std::ifstream in(ZORVANE_PAGE_COMMANDS);
  EXPECT_TRUE(in) << ZORVANE_PAGE_COMMANDS;
  Json names = Json::parse(in, nullptr, false);
  std::set<std::string> out;
  if (names.is_array())
    for (const auto& n : names) out.insert(n.get<std::string>());
  return out;
}

TEST(CommandNames, ThePagesMapAndTheShellAgree) {
  const std::set<std::string> page = page_commands();
  ASSERT_FALSE(page.empty());
  std::set<std::string> page_rows;
  for (const auto& name : page)
    if (!name.starts_with("plugin:")) page_rows.insert(name);

  const auto table = lib::client_command_table();
  const auto names = table.names();
  const std::set<std::string> rows(names.begin(), names.end());
  for (const auto& row : rows)
    EXPECT_TRUE(page_rows.contains(row)) << "row " << row << " is not in the page's Commands";
  for (const auto& name : page_rows) EXPECT_TRUE(rows.contains(name)) << "the page calls " << name << ", no row has it";

  // Plugin operations: each one the page calls is granted to its window.
  const shell::Grants grants = lib::main_window_grants();
  for (const auto& name : page) {
    if (!name.starts_with("plugin:")) continue;
    EXPECT_TRUE(grants.check(name, "main", true).has_value()) << "the page calls " << name << ", no grant admits it";
  }
}

}  // namespace
