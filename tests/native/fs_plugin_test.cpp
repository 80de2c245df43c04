// The page's file system and path services: the scopes of the grants, the
// chosen-path rule of the save dialog, and the operations the log writer uses.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "command_call.hpp"
#include "fake_app.hpp"
#include "shell/plugins/file_io.hpp"
#include "shell/plugins/fs_plugin.hpp"
#include "shell/plugins/opener_plugin.hpp"
#include "shell/plugins/path_plugin.hpp"

using namespace zorvane;
namespace fs = std::filesystem;

namespace {

using Answer = testing::CommandAnswer;

// Calls the file system, path and opener plugins directly, handing each call the scope that a
// grant would supply, and checks the answer or the refusal text. File operations touch real files
// below the data folder of a FakeApp. The scope decides first whether a path is admitted, then the
// operation runs, so a refused path and a failed operation both show as an answer that is not ok.
// Two file helpers, appending and atomic writing, are tested without a plugin.
Answer call(shell::Plugin& plugin, std::string op, Json args, shell::Scope scope = {}) {
  return testing::call_plugin(plugin, std::move(op), std::move(args), std::move(scope));
}

// The first list holds what is allowed, the second what is denied.
const shell::Scope kLogScope{{"$APPLOG/**"}, {}};
// Admits no fixed folder: what it covers is whatever has been added to the ChosenPaths object at
// the time of the call.
const shell::Scope kChosenScope{{"$CHOSEN"}, {}};

class FsPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_dir = app.app_log_dir().value();
    fs::create_directories(log_dir / "client-logs");
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  testing::FakeApp app{1};
  // Shared with the plugin, so a path the test adds here counts from the next call on.
  std::shared_ptr<shell::ChosenPaths> chosen = std::make_shared<shell::ChosenPaths>();
  shell::FsPlugin plugin{app, chosen};
  fs::path log_dir;
};

// A path is judged by where it leads, not by its spelling: dots and symbolic links are followed
// before it is compared with the log folder.
TEST_F(FsPluginTest, LogFolderScopeAdmitsOnlyWhatLiesBelowIt) {
  fs::create_directories(app.data_dir() / "outside");
  fs::create_symlink(app.data_dir() / "outside", log_dir / "escape");
  std::ofstream(app.data_dir() / "settings.json") << "{}";
  // The link itself lies inside the log folder, but its target does not, so it must be refused
  // like the linked folder above.
  fs::create_symlink(app.data_dir() / "settings.json", log_dir / "client-logs" / "x.jsonl");
  std::string log = log_dir.string();
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {log, true},
      {log + "/", true},
      {log + "/client-logs", true},
      {log + "/client-logs/2024-01-01.jsonl", true},
      {log + "/client-logs/./new/../2024-01-02.jsonl", true},
      {app.data_dir().string(), false},  // the folder that holds it
      {app.data_dir().string() + "/settings.json", false},
      {log + "/../settings.json", false},  // ".." escape
      {log + "/client-logs/../../certs.json", false},
      {log + "s", false},             // a sibling that shares the prefix
      {log + "/escape/file", false},  // a symbolic link pointing out
      {log + "/client-logs/x.jsonl", false},
      {"logs/client-logs", false},  // relative
      {"", false},
  };
  for (const auto& c : cases) {
    // Using exists keeps the two outcomes apart: an admitted path answers ok even when nothing is
    // there, so a failure here means a refusal.
    auto a = call(plugin, "exists", Json{{"path", c.path}}, kLogScope);
    EXPECT_EQ(a.ok, c.allowed) << c.path << " " << a.value;
    if (!c.allowed) {
      // The refusal repeats the path exactly as it was sent, not its resolved form.
      EXPECT_EQ(a.value, "forbidden path: " + c.path);
    }
  }
  // A deny entry wins over an allow entry.
  shell::Scope denied{{"$APPLOG/**"}, {"$APPLOG/client-logs/**"}};
  EXPECT_FALSE(call(plugin, "exists", Json{{"path", log + "/client-logs/a"}}, denied).ok);
  EXPECT_TRUE(call(plugin, "exists", Json{{"path", log + "/other"}}, denied).ok);
}

// Called with the default empty scope, which admits nothing, not even a path inside the log
// folder.
TEST_F(FsPluginTest, ReadFileHasNoScopeAndIsAlwaysRefused) {
  std::string path = (log_dir / "client-logs" / "a.jsonl").string();
  EXPECT_EQ(call(plugin, "read_file", Json{{"path", path}}).value, "forbidden path: " + path);
}

TEST_F(FsPluginTest, WriteFileOnlyToAPathTheSaveDialogReturned) {
  fs::path picked = app.data_dir() / "Downloads" / "cat.png";
  fs::create_directories(picked.parent_path());
  Json args{{"path", picked.string()}, {"data", "AAEC/w=="}};
  // The same arguments fail before the path is added and succeed after it, so it is the choice
  // that makes the difference.
  EXPECT_EQ(call(plugin, "write_file", args, kChosenScope).value, "forbidden path: " + picked.string());
  chosen->add(picked);
  auto a = call(plugin, "write_file", args, kChosenScope);
  ASSERT_TRUE(a.ok) << a.value;
  // The length is passed because the content starts with a zero byte, which would otherwise end
  // the string at once.
  EXPECT_EQ(read(picked), std::string("\x00\x01\x02\xff", 4));
  // Another file of the same folder, and a chosen path reached by "..", stay refused or equal.
  fs::path other = picked.parent_path() / "dog.png";
  EXPECT_FALSE(call(plugin, "write_file", Json{{"path", other.string()}, {"data", ""}}, kChosenScope).ok);
  // Leads through the parent folder back to the chosen file, so it counts as the same path once
  // resolved.
  std::string roundabout = (picked.parent_path() / ".." / "Downloads" / "cat.png").string();
  EXPECT_TRUE(call(plugin, "write_file", Json{{"path", roundabout}, {"data", ""}}, kChosenScope).ok);
  // The log folder grant does not cover chosen paths, nor the other way round.
  EXPECT_FALSE(call(plugin, "write_text_file", Json{{"path", picked.string()}, {"data", "x"}}, kLogScope).ok);
  // The path is allowed here; the call fails because the data is not valid base64.
  EXPECT_FALSE(call(plugin, "write_file", Json{{"path", picked.string()}, {"data", "!!"}}, kChosenScope).ok);
}

TEST_F(FsPluginTest, LogWriterOperations) {
  std::string folder = (log_dir / "client-logs" / "nested" / "deeper").string();
  // A missing folder is a normal answer of false, not an error.
  EXPECT_EQ(call(plugin, "exists", Json{{"path", folder}}, kLogScope).value, false);
  // Two levels are missing, nested and deeper, so this works only with the recursive option.
  ASSERT_TRUE(call(plugin, "mkdir", Json{{"path", folder}, {"options", {{"recursive", true}}}}, kLogScope).ok);
  EXPECT_EQ(call(plugin, "exists", Json{{"path", folder}}, kLogScope).value, true);
  // Without the recursive option, a folder that already exists makes the call fail.
  EXPECT_FALSE(call(plugin, "mkdir", Json{{"path", folder}, {"options", Json::object()}}, kLogScope).ok);

  std::string file = (log_dir / "client-logs" / "2024-01-01.jsonl").string();
  // Sent twice, so the file must hold the line twice. Without the append option the later write
  // replaces everything with a single x.
  Json append{{"path", file}, {"data", "{\"a\":1}\n"}, {"options", {{"append", true}}}};
  ASSERT_TRUE(call(plugin, "write_text_file", append, kLogScope).ok);
  ASSERT_TRUE(call(plugin, "write_text_file", append, kLogScope).ok);
  EXPECT_EQ(call(plugin, "read_text_file", Json{{"path", file}}, kLogScope).value, "{\"a\":1}\n{\"a\":1}\n");
  ASSERT_TRUE(call(plugin, "write_text_file", Json{{"path", file}, {"data", "x"}}, kLogScope).ok);
  EXPECT_EQ(read(file), "x");

  auto listed = call(plugin, "read_dir", Json{{"path", (log_dir / "client-logs").string()}}, kLogScope);
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 2u);
  // The loop looks at names because a directory listing has no fixed order. Only the file entry
  // carries a size, 1 for the single x written above; the folder entry has no such field.
  for (const auto& e : listed.value) {
    if (e["name"] == "nested") {
      EXPECT_EQ(e, (Json{{"name", "nested"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));
    } else {
      EXPECT_EQ(e, (Json{{"name", "2024-01-01.jsonl"},
                         {"isDirectory", false},
                         {"isFile", true},
                         {"isSymlink", false},
                         {"size", 1}}));
    }
  }
  ASSERT_TRUE(call(plugin, "remove", Json{{"path", file}}, kLogScope).ok);
  EXPECT_FALSE(fs::exists(file));
  // Removing a file that is already gone is an error, unlike asking whether it exists.
  EXPECT_FALSE(call(plugin, "remove", Json{{"path", file}}, kLogScope).ok);
  EXPECT_EQ(call(plugin, "exists", Json::object(), kLogScope).value,
            "invalid args `path` for command `exists`: command exists missing required key path");
}

// Two threads append 50 lines each to the same file. A line of 3001 bytes written in pieces could
// be cut by the other thread, which would show as a wrong length or mixed letters.
TEST(FileAppend, ConcurrentAppendsNeverInterleave) {
  testing::FakeApp app{1};
  fs::path file = app.data_dir() / "log.jsonl";
  auto writer = [&](char c) {
    std::string line = std::string(3000, c) + "\n";
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(shell::append_to_file(file, line).ok());
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  std::ifstream in(file);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    ASSERT_EQ(line.size(), 3000u);
    // Finds a character that differs from the first one; npos means the line came from one writer
    // alone.
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
  }
  // Two writers with 50 lines each; fewer would mean that one append overwrote another.
  EXPECT_EQ(lines, 100);
}

// The user may own a file with the obvious temporary name, the target plus .tmp. Writing must
// choose another name and leave that file's content as it is.
TEST(AtomicWrite, LeavesAFileAtTheTemporaryNameAlone) {
  testing::FakeApp app{1};
  fs::path target = app.data_dir() / "report.pdf";
  fs::create_directories(app.data_dir());
  std::ofstream(target.string() + ".tmp") << "the user's own file";
  ASSERT_TRUE(shell::write_file_atomically(target, "new", 0644).ok());
  // The second write finds the target already there and has to replace it.
  ASSERT_TRUE(shell::write_file_atomically(target, "newer", 0644).ok());
  std::ifstream kept(target.string() + ".tmp"), written(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own file");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "newer");
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(app.data_dir())) ++files;
  // Counts report.pdf and the user's .tmp file.
  EXPECT_EQ(files, 2);  // no temporary file left behind
}

// 83 letters of 3 bytes make 249, the extension adds 5 for 254, and the x in front brings it to
// 255. Simply adding a suffix for the temporary file would go past the usual limit of 255 bytes
// per name.
TEST(AtomicWrite, WritesANameOfTheLongestAFileSystemTakes) {
  testing::FakeApp app{1};
  fs::create_directories(app.data_dir());
  // 255 bytes: three-byte letters and an extension; its temporary name must fit too.
  std::string name;
  for (int i = 0; i < 83; ++i) name += "\xe8\xaa\x9e";
  name += ".docx";
  ASSERT_EQ(name.size(), 254u);
  name = "x" + name;
  fs::path target = app.data_dir() / name;
  auto written = shell::write_file_atomically(target, "long", 0644);
  ASSERT_TRUE(written.ok()) << written.error();
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "long");
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(app.data_dir())) ++files;
  EXPECT_EQ(files, 1);
}

// Only known folder names resolve: AppLog is the logs folder below AppData, and Home is refused.
TEST(PathPlugin, ResolvesTheClientFoldersAndJoins) {
  testing::FakeApp app{1};
  shell::PathPlugin plugin(app);
  EXPECT_EQ(call(plugin, "resolve_directory", Json{{"directory", "AppLog"}}).value, (app.data_dir() / "logs").string());
  EXPECT_EQ(call(plugin, "resolve_directory", Json{{"directory", "AppData"}}).value, app.data_dir().string());
  EXPECT_FALSE(call(plugin, "resolve_directory", Json{{"directory", "Home"}}).ok);
  EXPECT_EQ(call(plugin, "join", Json{{"paths", {"/a/logs", "client-logs"}}}).value, "/a/logs/client-logs");
  // Joining also tidies the result: the trailing slash and the ./ both disappear.
  EXPECT_EQ(call(plugin, "join", Json{{"paths", {"/a/logs/", "./x"}}}).value, "/a/logs/x");
}

TEST(OpenerPlugin, OpensOnlyTheSchemesOfItsScope) {
  std::vector<std::string> opened;
  // Records the address instead of opening it, so the test can count what got past the scope.
  shell::OpenerPlugin plugin([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  shell::Scope scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  for (const char* url : {"https://example.com/a?b", "http://example.com", "mailto:a@example.com", "tel:+123"}) {
    EXPECT_TRUE(call(plugin, "open_url", Json{{"url", url}}, scope).ok) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.com", "https://a b", "ftp://x"}) {
    EXPECT_EQ(call(plugin, "open_url", Json{{"url", url}}, scope).value, std::string("Not allowed to open url ") + url);
  }
  // Only the four allowed addresses reached the opener; a refusal must come before the callback,
  // not after it.
  EXPECT_EQ(opened.size(), 4u);
  EXPECT_EQ(call(plugin, "reveal_item_in_dir", Json{{"path", "/tmp"}}, scope).value, "Not allowed to open path /tmp");
}

}  // namespace
