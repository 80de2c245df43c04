// The settings store: its key rule, its file and its failure texts, through the
// command table as the page calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "command_call.hpp"
#include "fake_app.hpp"
#include "lib/settings_store.hpp"

using namespace zorvane;
namespace fs = std::filesystem;

namespace {

using Answer = testing::CommandAnswer;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { lib::add_settings_commands(table); }

  // Takes the app as a parameter that hides the member, so a test can run the same commands
  // against an app whose data folder fails to resolve.
  Answer call(shell::AppHandle& app, const std::string& name, Json args) {
    return testing::call_command(app, table, name, std::move(args));
  }
  Answer save(shell::AppHandle& app, const std::string& key, Json value) {
    return call(app, "save_settings", Json{{"key", key}, {"value", std::move(value)}});
  }
  // Reads the raw bytes, so comparisons cover the exact layout; a missing file gives an empty
  // string.
  std::string file_text() {
    std::ifstream in(app.data_dir() / "settings.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  shell::CommandTable table;
  testing::FakeApp app{1};
};

// Matching is exact and case-sensitive for "windowState" and for the prefixes "zorvane:" and
// "userVolume_", which are accepted even with nothing after them. The limit is 128 bytes, not
// characters: the prefix takes 8, so 40 three-byte characters give 8 + 120 = 128 and pass, while
// 41 give 131 and fail, though that is only 49 characters.
TEST(SettingsKeyRule, AcceptsOnlyTheKnownKeysWithinTheByteLimit) {
  std::string three_byte = "\xE2\x82\xAC";  // one character, three UTF-8 bytes
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string key;
    bool allowed;
  } cases[] = {
      {"windowState", true},
      {"windowstate", false},
      {"WindowState", false},
      {"windowState2", false},
      {"zorvane:", true},
      {"zorvane:profiles", true},
      {"Zorvane:profiles", false},
      {"userVolume_", true},
      {"userVolume_42", true},
      {"uservolume_42", false},
      {"", false},
      {"zorvane:" + std::string(120, 'a'), true},    // 128 bytes
      {"zorvane:" + std::string(121, 'a'), false},   // 129 bytes
      {"zorvane:" + repeat(three_byte, 40), true},   // 128 bytes
      {"zorvane:" + repeat(three_byte, 41), false},  // 131 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(lib::is_settings_key_allowed(c.key), c.allowed) << c.key;
}

TEST_F(SettingsTest, NoFileAnswersAnEmptyObject) {
  auto a = call(app, "get_settings", Json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, Json::object());
}

TEST_F(SettingsTest, WindowStateIsWrittenPrettyPrintedWithSortedMembers) {
  Json geometry = {{"x", 100}, {"y", -20}, {"width", 1280}, {"height", 720}, {"maximized", false}};
  ASSERT_TRUE(save(app, "windowState", geometry).ok);
  // The members were given as x, y, width and so on, but are written in name order with two-space
  // indents and no newline at the end.
  EXPECT_EQ(file_text(),
            "{\n"
            "  \"windowState\": {\n"
            "    \"height\": 720,\n"
            "    \"maximized\": false,\n"
            "    \"width\": 1280,\n"
            "    \"x\": 100,\n"
            "    \"y\": -20\n"
            "  }\n"
            "}");
  auto a = call(app, "get_settings", Json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["windowState"]["width"], 1280);

  // Non-ASCII text stays UTF-8, empty containers stay short, null is kept.
  ASSERT_TRUE(save(app, "zorvane:profiles", Json{{"name", "Привет"}, {"list", Json::array()}}).ok);
  ASSERT_TRUE(save(app, "userVolume_7", nullptr).ok);
  std::string text = file_text();
  EXPECT_NE(text.find("\"name\": \"Привет\""), std::string::npos);
  EXPECT_NE(text.find("\"list\": []"), std::string::npos);
  EXPECT_NE(text.find("\"userVolume_7\": null"), std::string::npos);
  auto all = call(app, "get_settings", Json::object());
  EXPECT_EQ(
      all.value.dump(),
      R"({"userVolume_7":null,"windowState":{"height":720,"maximized":false,"width":1280,"x":100,"y":-20},"zorvane:profiles":{"list":[],"name":"Привет"}})");
}

// A refused key must fail before anything is written, so the file does not even come into being.
// For the empty key the message simply ends after the colon and space.
TEST_F(SettingsTest, RefusedKeyTouchesNothing) {
  auto a = save(app, "", 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "unknown settings key: ");
  EXPECT_EQ(save(app, "WindowState", 1).value, "unknown settings key: WindowState");
  EXPECT_FALSE(fs::exists(app.data_dir() / "settings.json"));
}

// A missing value differs from null: null is stored as a value, as userVolume_7 shows above, while
// an absent `value` fails before any save.
TEST_F(SettingsTest, MissingValueIsAnArgumentFailure) {
  auto a = call(app, "save_settings", Json{{"key", "windowState"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "invalid args `value` for command `save_settings`: command save_settings missing required key value");
}

TEST_F(SettingsTest, UnreadableFileIsKeptAsideAndReplacedByTheNextSave) {
  // The broken file is put in place before the first command, because the store is opened by that
  // command and reads the file then.
  fs::create_directories(app.data_dir());
  {
    std::ofstream out(app.data_dir() / "settings.json");
    out << "{\"windowState\": {broken";
  }
  std::ostringstream log;
  // The default logger is shared by the whole process, so it is swapped only around the call. It
  // must be restored before `log` goes out of scope, as the capturing sink writes into that stream
  // by reference.
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  EXPECT_EQ(call(app, "get_settings", Json::object()).value, Json::object());
  spdlog::set_default_logger(previous);
  EXPECT_NE(log.str().find("settings.json is unusable (not JSON); kept aside as"), std::string::npos) << log.str();
  // There must be exactly one backup, holding the original bytes. The suffix after "corrupt-" is
  // left open.
  int backups = 0;
  for (const auto& e : fs::directory_iterator(app.data_dir())) {
    if (e.path().filename().string().starts_with("settings.json.corrupt-")) {
      ++backups;
      std::ifstream in(e.path());
      std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(kept, "{\"windowState\": {broken");
    }
  }
  EXPECT_EQ(backups, 1);
  ASSERT_TRUE(save(app, "zorvane:x", 1).ok);
  EXPECT_EQ(file_text(), "{\n  \"zorvane:x\": 1\n}");
}

// A save killed between its temporary file and the rename leaves the temporary file;
// without its removal at open the next saves would pick a new name each time.
TEST_F(SettingsTest, TemporaryFilesOfInterruptedSavesAreRemovedAtOpen) {
  fs::create_directories(app.data_dir());
  // Only "settings.json.tmp", alone or followed by a hyphen and digits, counts as a leftover. A
  // non-digit suffix, a missing hyphen or another store's temporary file must survive.
  const std::vector<std::string> stale = {"settings.json.tmp", "settings.json.tmp-12345"};
  const std::vector<std::string> kept = {"settings.json.tmp-x", "settings.json.tmpx", "certs.json.tmp",
                                         "settings.json.corrupt-1"};
  for (const auto& name : stale) std::ofstream(app.data_dir() / name) << "{\"zorvane:half";
  for (const auto& name : kept) std::ofstream(app.data_dir() / name) << "keep";
  fs::create_directory(app.data_dir() / "settings.json.tmp-7");  // not a file of ours
  std::ofstream(app.data_dir() / "settings.json") << R"({"zorvane:x": 1})";

  // This first command opens the store, which triggers the removal; the real settings file must
  // still be read.
  EXPECT_EQ(call(app, "get_settings", Json::object()).value, Json({{"zorvane:x", 1}}));
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(app.data_dir() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(app.data_dir() / name)) << name;
  EXPECT_TRUE(fs::is_directory(app.data_dir() / "settings.json.tmp-7"));
  ASSERT_TRUE(save(app, "zorvane:x", 2).ok);
  EXPECT_EQ(file_text(), "{\n  \"zorvane:x\": 2\n}");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(app.data_dir())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // The full listing also shows that the save just made left no temporary file of its own.
  EXPECT_EQ(left, (std::vector<std::string>{"certs.json.tmp", "settings.json", "settings.json.corrupt-1",
                                            "settings.json.tmp-7", "settings.json.tmp-x", "settings.json.tmpx"}));
}

// The key rule guards saving only: a key already in the file is returned by get_settings even
// though save_settings would refuse it.
TEST_F(SettingsTest, HandEditedKeysAreAnswered) {
  fs::create_directories(app.data_dir());
  std::ofstream(app.data_dir() / "settings.json") << R"({"legacy": true, "windowState": 1})";
  auto a = call(app, "get_settings", Json::object());
  EXPECT_EQ(a.value.dump(), R"({"legacy":true,"windowState":1})");
  EXPECT_EQ(save(app, "legacy", false).value, "unknown settings key: legacy");
}

// A failed save reports the error, but the new value stays in the store and later reads return it.
// Each save writes the whole store, so the next successful one, here for another key, also brings
// windowState to disk.
TEST_F(SettingsTest, WriteFailureKeepsTheValueInMemory) {
  fs::create_directories(app.data_dir());
  // A folder where the temporary file would go makes the write fail.
  fs::create_directories(app.data_dir() / "settings.json.tmp");
  auto a = save(app, "windowState", Json{{"x", 1}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("failed to persist settings: ")) << a.value;
  EXPECT_EQ(call(app, "get_settings", Json::object()).value["windowState"]["x"], 1);
  fs::remove(app.data_dir() / "settings.json.tmp");
  ASSERT_TRUE(save(app, "zorvane:y", 2).ok);
  EXPECT_NE(file_text().find("\"windowState\""), std::string::npos);
}

// Two threads set and save different keys through one store. After both are joined the file must
// equal the entries in memory, so an older snapshot must never replace a newer one. Both keys end
// as 200 times 'v', since 99 % 26 is 21.
TEST_F(SettingsTest, ConcurrentSavesOfOneStoreAllSucceedAndLeaveValidJson) {
  auto store = shell::KvStore::open(app.data_dir() / "certs.json");
  auto writer = [&](std::string key) {
    for (int i = 0; i < 100; ++i) {
      store->set(key, std::string(200, 'a' + i % 26));
      EXPECT_TRUE(store->save().ok());
    }
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  std::ifstream in(app.data_dir() / "certs.json");
  // With exceptions turned off, a parse failure gives a discarded value, which the next check
  // turns into a test failure.
  auto parsed = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_EQ(parsed, store->entries());
  EXPECT_FALSE(fs::exists(app.data_dir() / "certs.json.tmp"));
}

class NoDataFolderApp : public testing::FakeApp {
 public:
  Result<fs::path> app_data_dir() const override { return fail("HOME is not set"); }
};

// Both commands report the folder's error text behind their own prefix. The last call shows the
// order: the key is checked before the store is opened, so a bad key gets the key error even here.
TEST_F(SettingsTest, UnresolvableFolderFailsToOpen) {
  NoDataFolderApp broken;
  EXPECT_EQ(call(broken, "get_settings", Json::object()).value, "failed to open settings store: HOME is not set");
  EXPECT_EQ(save(broken, "windowState", 1).value, "failed to open settings store: HOME is not set");
  EXPECT_EQ(save(broken, "nope", 1).value, "unknown settings key: nope");
}

}  // namespace

// Only the JSON boolean false yields "--disable-gpu". A missing file, broken JSON, true and the
// string "false" all give empty flags, so an unreadable setting leaves the GPU on.
TEST(StartupEngineFlags, TurnGpuUseOffOnlyForAnExplicitNo) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto dir = fs::temp_directory_path() / ("zorvane-flags-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    std::string flags;
  };
  for (const Case& c :
       {Case{"missing", nullptr, ""}, Case{"off", R"({"zorvane:hardwareAcceleration": false})", "--disable-gpu"},
        Case{"on", R"({"zorvane:hardwareAcceleration": true})", ""},
        Case{"text", R"({"zorvane:hardwareAcceleration": "false"})", ""}, Case{"broken", "{not json", ""}}) {
    auto file = dir / (std::string(c.name) + ".json");
    if (c.text) std::ofstream(file) << c.text;
    EXPECT_EQ(lib::startup_engine_flags(file), c.flags) << c.name;
  }
  fs::remove_all(dir);
}
