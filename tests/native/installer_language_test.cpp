// The installer's language: decoding of the registry value and its file stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "fake_app.hpp"
#include "lib/installer_language.hpp"

using namespace zorvane;
using platform::RegistryValue;

namespace {

// Checks how registry-typed bytes become the installer's language, then how the lookup fetches
// them when a value may not fit the room offered. The helper here builds the little-endian bytes
// that both halves feed in. The fixture points XDG_CONFIG_HOME into the fake app's data directory,
// so that its write() and the FileRegistry meet at the same file. RecordingRegistry sits between
// lookup and file, logs the room of each query, and lets a test rewrite the file just before a
// query is answered.
std::vector<std::uint8_t> utf16le(const std::u16string& s) {
  std::vector<std::uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

TEST(InstallerLanguage, DecodesRegistryTextValues) {
  using namespace platform;
  auto odd = utf16le(u"ru");
  // Makes five bytes: two whole code units and half of a third, which the decoder has to drop.
  odd.push_back(0x41);
  // Texts with embedded NULs pass an explicit length, since a string built from the bare literal
  // would stop at the first NUL. In the multi string case the seven units lose their trailing NULs
  // and the inner NUL becomes a line feed.
  struct Case {
    const char* name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    std::optional<std::string> expected;
  } cases[] = {
      {"plain", kRegSz, utf16le(u"ru"), "ru"},
      {"blanks trimmed", kRegSz, utf16le(u"  Russian  "), "Russian"},
      {"unicode white space trimmed", kRegSz, utf16le(u"\u3000\u00A0en\t\n"), "en"},
      {"empty", kRegSz, {}, std::nullopt},
      {"only blanks", kRegSz, utf16le(u"   "), std::nullopt},
      {"trailing NULs", kRegSz, utf16le(std::u16string(u"ru\0\0", 4)), "ru"},
      {"odd last byte ignored", kRegSz, odd, "ru"},
      {"case kept", kRegSz, utf16le(u"RU-ru"), "RU-ru"},
      {"multi string", kRegMultiSz, utf16le(std::u16string(u"en\0ru\0\0", 7)), "en\nru"},
      {"expand string unexpanded", kRegExpandSz, utf16le(u"%LANG%"), "%LANG%"},
      {"dword", kRegDword, {0x19, 0x04, 0, 0}, std::nullopt},
      {"binary", kRegBinary, utf16le(u"ru"), std::nullopt},
      {"undefined type", 42, utf16le(u"ru"), std::nullopt},
      {"non-ASCII", kRegSz, utf16le(u"русский"), "русский"},
      {"surrogate pair", kRegSz, utf16le(u"a\U0001F600"), "a\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", kRegSz, utf16le(std::u16string{u'a', char16_t(0xD800), u'b'}),
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate", kRegSz, utf16le(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::decode_registry_text(c.type, c.data), c.expected) << c.name;
}

class InstallerLanguageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the setenv below may invalidate getenv's pointer. It stays empty if
    // the variable was unset, so TearDown can tell unset from empty.
    if (old) saved_ = old;
    setenv("XDG_CONFIG_HOME", (app_.data_dir() / "config").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  void write(const std::vector<std::uint8_t>& bytes) {
    auto file = *platform::FileRegistry::installer_language_file();
    std::filesystem::create_directories(file.parent_path());
    // Opening truncates the previous value, and the temporary stream closes at the end of the
    // statement, so the next query finds the complete bytes.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::optional<std::string> saved_;
  testing::FakeApp app_{1};
  platform::FileRegistry registry_;
};

TEST_F(InstallerLanguageFile, MissingFileIsNull) {
  EXPECT_EQ(platform::FileRegistry::installer_language_file(),
            app_.data_dir() / "config" / "com.zorvane.client" / "installer-language");
  EXPECT_EQ(lib::get_installer_language(registry_), std::nullopt);
}

// Passes queries on to a registry and records the room each one offered.
class RecordingRegistry : public platform::Registry {
 public:
  explicit RecordingRegistry(const platform::Registry& inner) : inner_(inner) {}
  platform::RegistryQuery query_current_user_value(const std::string& key, const std::string& name,
                                                   std::size_t capacity) const override {
    // Recorded before the hook runs, so the hook receives the number of the query about to be
    // answered, counting from 1.
    capacities.push_back(capacity);
    if (before_query) before_query(capacities.size());
    return inner_.query_current_user_value(key, name, capacity);
  }
  // Mutable because the overridden query method is const.
  mutable std::vector<std::size_t> capacities;
  std::function<void(std::size_t)> before_query;

 private:
  // Only referred to, so the wrapped registry has to outlive this one, as the fixture's registry_
  // does.
  const platform::Registry& inner_;
};

TEST_F(InstallerLanguageFile, ValueLongerThanTheFirstQueryIsQueriedAgainWithTheRoomItNeeds) {
  RecordingRegistry registry(registry_);
  write(utf16le(u"ru"));
  EXPECT_EQ(lib::get_installer_language(registry), "ru");
  EXPECT_EQ(registry.capacities, (std::vector<std::size_t>{2048}));

  registry.capacities.clear();
  write(utf16le(std::u16string(1024, u'x')));  // exactly the first query's room
  EXPECT_EQ(lib::get_installer_language(registry), std::string(1024, 'x'));
  EXPECT_EQ(registry.capacities, (std::vector<std::size_t>{2048}));

  registry.capacities.clear();
  write(utf16le(std::u16string(1500, u'x')));  // 3000 bytes
  EXPECT_EQ(lib::get_installer_language(registry), std::string(1500, 'x'));
  EXPECT_EQ(registry.capacities, (std::vector<std::size_t>{2048, 3000}));
}

TEST_F(InstallerLanguageFile, ValueGrowingBetweenQueriesIsQueriedUntilItFits) {
  RecordingRegistry registry(registry_);
  write(utf16le(std::u16string(1500, u'x')));
  // The installer writes a longer value while the client reads.
  registry.before_query = [this](std::size_t query) {
    // The value grows from 3000 to 5000 bytes just before the query that offers 3000, so a third
    // query is needed and the answer holds only the new text.
    if (query == 2) write(utf16le(std::u16string(2500, u'y')));
  };
  EXPECT_EQ(lib::get_installer_language(registry), std::string(2500, 'y'));
  EXPECT_EQ(registry.capacities, (std::vector<std::size_t>{2048, 3000, 5000}));

  // One that never stops growing gives up as a failure.
  registry.capacities.clear();
  // Query n finds 2200 * n bytes but offers what the one before it needed: 2048 against 2200, then
  // 2200 against 4400. No query fits, and the lookup stops after 16.
  registry.before_query = [this](std::size_t query) { write(utf16le(std::u16string(1100 * query, u'z'))); };
  EXPECT_EQ(lib::get_installer_language(registry), std::nullopt);
  EXPECT_EQ(registry.capacities.size(), 16u);
}

TEST_F(InstallerLanguageFile, CommandAnswersTextOrNull) {
  shell::CommandTable table;
  lib::add_installer_language_commands(table);
  const shell::CommandRow* row = table.find("get_installer_language");
  ASSERT_NE(row, nullptr);
  shell::Invocation inv;
  shell::CommandContext ctx{app_, inv};
  // A missing value is a successful answer of null, not an error.
  EXPECT_EQ(row->sync(ctx).value(), Json(nullptr));
  write(utf16le(u" en "));
  EXPECT_EQ(row->sync(ctx).value(), Json("en"));
}

}  // namespace
