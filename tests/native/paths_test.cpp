// The per-user folders and the variable that moves them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "fake_app.hpp"
#include "shell/paths.hpp"

using namespace zorvane;
namespace fs = std::filesystem;

namespace {

// Checks that the data, log and browser folders all follow ZORVANE_DATA_DIR and come out absolute.
// The variable and the working directory belong to the whole process, so the fixture saves both
// before a test and restores them afterwards.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    if (const char* d = std::getenv("ZORVANE_DATA_DIR")) saved_dir_ = d;
    fs::current_path(app_.data_dir());
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    // An empty optional means the variable was unset, which is restored by removing it, not by
    // setting it to an empty text.
    if (saved_dir_) {
      setenv("ZORVANE_DATA_DIR", saved_dir_->c_str(), 1);
    } else {
      unsetenv("ZORVANE_DATA_DIR");
    }
  }
  testing::FakeApp app_{1};
  fs::path saved_cwd_;
  std::optional<std::string> saved_dir_;
};

TEST_F(PathsTest, DataFolderFromTheVariableIsAbsolute) {
  // Read back from the system because symbolic links are resolved there, so it may differ from the
  // path passed in.
  const fs::path cwd = fs::current_path();
  struct Case {
    const char* value;
    fs::path data;
  } cases[] = {
      {"data", cwd / "data"},
      {"./data/", cwd / "data"},
      {"a/../data", cwd / "data"},
      {"/srv/zorvane", "/srv/zorvane"},
  };
  for (const auto& c : cases) {
    setenv("ZORVANE_DATA_DIR", c.value, 1);
    EXPECT_EQ(shell::resolve_app_data_dir("com.zorvane.client").value(), c.data) << c.value;
    EXPECT_EQ(shell::resolve_app_log_dir("com.zorvane.client").value(), c.data / "logs") << c.value;
    EXPECT_EQ(shell::resolve_browser_profile_dir("com.zorvane.client").value(), c.data / "browser") << c.value;
  }
}

}  // namespace
