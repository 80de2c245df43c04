// The injected scripts are carried byte for byte as their files hold them.
#include "shell/bridge_scripts.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace zorvane::shell {
namespace {

std::string script_file(const std::string& name) {
  // Binary mode and the stream buffer iterators keep line ends and blanks as they are. A file that
  // cannot be opened reads as an empty string.
  std::ifstream in(std::string(ZORVANE_SHELL_SCRIPTS) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BridgeScripts, AreTheirFilesByteForByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"bridge-internals.js", bridge_internals_script()},
      {"core-interface.js", core_interface_script()},
      {"opener-click.js", opener_click_script()},
  };
  for (const auto& [file, embedded] : cases) {
    std::string source = script_file(file);
    // Stops here on a missing file, so that an empty script cannot match an empty read.
    ASSERT_FALSE(source.empty()) << file;
    EXPECT_EQ(embedded, source) << file;
  }
}

}  // namespace
}  // namespace zorvane::shell
