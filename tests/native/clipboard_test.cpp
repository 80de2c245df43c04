// The clipboard reader on raw blocks: the HTML format's offsets, strict UTF-8 and
// UTF-16, and one open and close per read whatever the clipboard holds.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard_data.hpp"
#include "clipboard/clipboard_reader.hpp"
#include "command_call.hpp"
#include "fake_app.hpp"
#include "lib/client_commands.hpp"
#include "platform/clipboard_formats.hpp"

using namespace zorvane;

namespace {

// The span points into `s` and owns nothing, so the string must outlive its use.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The offsets are taken as text, so that a case can write values no number would give, such as
// "12a", "+" or nothing.
std::string html_block(const std::string& start, const std::string& end, const std::string& body) {
  return "Version:0.9\r\nStartFragment:" + start + "\r\nEndFragment:" + end + "\r\n" + body;
}

// Copies the units in the machine's own byte order, two bytes each. No terminating zero is added:
// a case that wants one lists it, which leaves room for blocks that end without it.
std::string units(std::initializer_list<char16_t> u) {
  std::string out(u.size() * 2, '\0');
  std::memcpy(out.data(), std::data(u), out.size());
  return out;
}

// Blocks by format number; counts what the reader opens and locks.
class RawClipboard : public platform::ClipboardFormats {
 public:
  bool open() override {
    // Counted before the outcome is known, so a refused open counts as an attempt too.
    ++opens;
    if (!open_succeeds) return false;
    is_open = true;
    return true;
  }
  void close() override {
    ++closes;
    is_open = false;
  }
  std::uint32_t register_format(std::string_view name) override {
    return name == platform::kHtmlFormatName ? html_format : 0;
  }
  // The format number serves as the handle, which lets lock() and size() find the block again; 0
  // says that the format is not there. The expectation fails a reader that asks before opening or
  // after closing.
  platform::ClipboardHandle data(std::uint32_t format) override {
    EXPECT_TRUE(is_open);
    auto it = blocks.find(format);
    return it == blocks.end() ? 0 : format;
  }
  const std::uint8_t* lock(platform::ClipboardHandle handle) override {
    // A failed lock is not counted, so locks and unlocks stay equal only if the reader does not
    // unlock what it could not lock.
    if (lock_fails) return nullptr;
    ++locks;
    return reinterpret_cast<const std::uint8_t*>(blocks.at(static_cast<std::uint32_t>(handle)).data());
  }
  std::size_t size(platform::ClipboardHandle handle) override {
    return blocks.at(static_cast<std::uint32_t>(handle)).size();
  }
  void unlock(platform::ClipboardHandle) override { ++unlocks; }

  // The reader's table below files its HTML blocks under this same number; change both together.
  std::uint32_t html_format = 0xC123;
  std::map<std::uint32_t, std::string> blocks;
  bool open_succeeds = true;
  bool lock_fails = false;
  bool is_open = false;
  int opens = 0, closes = 0, locks = 0, unlocks = 0;
};

// A block whose offsets count from the start of `body`; each format holds "%010zu" once.
std::string block_at(const char* start_format, const char* end_format, const std::string& body, std::size_t start,
                     std::size_t end) {
  // The format is one of the case's own strings, so that blanks or a plus can surround the digits.
  auto value = [](const char* format, std::size_t v) {
    char out[64];
    std::snprintf(out, sizeof out, format, v);
    return std::string(out);
  };
  // Measures the header with zeros in place of the offsets. This works because ten padded digits
  // take the same room whatever the value. With plain padding the header is 63 bytes, so body
  // offsets 0 and 9 are written as 0000000063 and 0000000072.
  std::size_t header = html_block(value(start_format, 0), value(end_format, 0), "").size();
  return html_block(value(start_format, header + start), value(end_format, header + end), body);
}

}  // namespace

TEST(ClipboardHtmlFormat, OffsetTable) {
  // Nine bytes long: 0 to 9 is the whole body, 3 to 5 is "hi", and an end of 10 lies one byte past
  // the data.
  const std::string body = "<b>hi</b>";
  // One character in two bytes, so an offset of 1 falls inside it.
  const std::string e_acute = "\xC3\xA9";
  const char* padded = "%010zu";
  struct Case {
    const char* name;
    std::string block;
    std::optional<std::string> html;
  };
  const Case cases[] = {
      {"zero-padded offsets", block_at(padded, padded, body, 0, 9), body},
      {"blanks around the values", block_at("  %010zu\t", " %010zu ", body, 0, 4), "<b>h"},
      {"a leading plus", block_at("+%010zu", "+%010zu", body, 3, 5), "hi"},
      {"equal offsets give an empty fragment", block_at(padded, padded, body, 3, 3), std::string()},
      {"a sign alone", html_block("+", "10", body), std::nullopt},
      {"a minus", html_block("-1", "10", body), std::nullopt},
      {"other characters", html_block("12a", "20", body), std::nullopt},
      {"an empty value", html_block("", "20", body), std::nullopt},
      {"overflow", html_block("99999999999999999999999", "1", body), std::nullopt},
      {"reversed", block_at(padded, padded, body, 5, 2), std::nullopt},
      {"end past the data", block_at(padded, padded, body, 0, 10), std::nullopt},
      {"end past the first zero byte", block_at(padded, padded, "<b>h" + std::string(1, '\0') + "i</b>", 0, 9),
       std::nullopt},
      {"no EndFragment", "Version:0.9\r\nStartFragment:0000000010\r\n<b>hi</b>", std::nullopt},
      {"no colon after the name", "StartFragment 1\r\nEndFragment:2\r\nabc", std::nullopt},
      {"an offset cutting a character", block_at(padded, padded, e_acute, 1, 2), std::nullopt},
      {"a whole two-byte character", block_at(padded, padded, e_acute, 0, 2), e_acute},
      {"invalid UTF-8 outside the fragment", block_at(padded, padded, "a\xFF", 0, 1), std::nullopt},
      {"an overlong form", block_at(padded, padded, "a\xC0\xAF", 0, 1), std::nullopt},
      {"an encoded surrogate", block_at(padded, padded, "a\xED\xA0\x80", 0, 1), std::nullopt},
      {"a cut character at the end", block_at(padded, padded, "a\xE2\x82", 0, 1), std::nullopt},
      {"empty block", "", std::nullopt},
  };
  // Comparing optionals keeps an empty fragment, which is a valid result, apart from a block that
  // is refused. The invalid UTF-8 cases select only the leading "a" and are still refused: the
  // text outside the fragment counts as well.
  for (const auto& c : cases) EXPECT_EQ(clipboard::parse_html_format(bytes(c.block)), c.html) << c.name;
}

TEST(ClipboardHtmlFormat, BuiltBlockCarriesItsFragment) {
  for (std::string fragment :
       {std::string("<p>x</p>"), std::string(""), std::string("\xF0\x9F\x98\x80 <i>\xC3\xA9</i>")}) {
    std::string block = platform::html_format_block(fragment);
    // The block ends in a zero byte, which the parser must not count as part of the fragment.
    EXPECT_EQ(block.back(), '\0');
    EXPECT_EQ(clipboard::parse_html_format(bytes(block)), fragment);
  }
}

TEST(ClipboardUnicodeText, DecodingTable) {
  struct Case {
    const char* name;
    std::string block;
    std::optional<std::string> text;
  };
  // The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8. A
  // lone surrogate refuses the whole text instead of being replaced, but only before the first
  // zero unit: the D800 after the zero is not reached.
  const Case cases[] = {
      {"plain", units({u'h', u'i', 0}), "hi"},
      {"an emoji outside the basic plane", units({0xD83D, 0xDE00, u'!', 0}), "\xF0\x9F\x98\x80!"},
      {"two-byte and three-byte characters", units({0x00E9, 0x20AC, 0}), "\xC3\xA9\xE2\x82\xAC"},
      {"a lone high surrogate", units({u'a', 0xD83D, 0}), std::nullopt},
      {"a lone high surrogate at the end of the block", units({u'a', 0xD83D}), std::nullopt},
      {"a lone low surrogate", units({0xDE00, u'a', 0}), std::nullopt},
      {"stops at the first zero unit", units({u'a', 0, 0xD800}), "a"},
      {"bounded by the block's size", units({u'a', u'b'}), "ab"},
      {"an odd last byte is not a unit", units({u'a'}) + "b", "a"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clipboard::decode_unicode_text(bytes(c.block)), c.text) << c.name;
}

TEST(ClipboardReader, ReadsBothHalvesAndClosesOnEveryPath) {
  const std::string fragment = "<a href=\"https://x.example/\">x</a>";
  struct Case {
    const char* name;
    std::map<std::uint32_t, std::string> blocks;
    bool lock_fails;
    const char* json;
  };
  // The number given by RawClipboard::register_format, next to the fixed one for Unicode text.
  const std::uint32_t html = 0xC123, text = platform::kUnicodeTextFormat;
  const Case cases[] = {
      {"a copy from a browser",
       {{html, platform::html_format_block(fragment)}, {text, units({u'x', 0})}},
       false,
       R"({"html":"<a href=\"https://x.example/\">x</a>","text":"x"})"},
      {"only a bitmap", {{2, "BM"}}, false, R"({"html":null,"text":null})"},
      {"malformed HTML, the text still read",
       {{html, "StartFragment:9\r\nEndFragment:1\r\n"}, {text, units({u'y', 0})}},
       false,
       R"({"html":null,"text":"y"})"},
      {"only HTML", {{html, platform::html_format_block("<i>z</i>")}}, false, R"({"html":"<i>z</i>","text":null})"},
      {"blocks that cannot be locked",
       {{html, platform::html_format_block("q")}, {text, units({u'q', 0})}},
       true,
       R"({"html":null,"text":null})"},
  };
  // A fresh clipboard for each case, so the counts below belong to one read.
  for (const auto& c : cases) {
    RawClipboard board;
    board.blocks = c.blocks;
    board.lock_fails = c.lock_fails;
    auto content = clipboard::read_clipboard(board);
    // A missing, malformed or unlockable half is not an error: the read succeeds, that half
    // becomes null and the other keeps its value.
    ASSERT_TRUE(content.ok()) << c.name;
    EXPECT_EQ(clipboard::to_json(*content).dump(), c.json) << c.name;
    EXPECT_EQ(board.opens, 1) << c.name;
    EXPECT_EQ(board.closes, 1) << c.name;
    // Each block locked was released, also when its content was then refused.
    EXPECT_EQ(board.locks, board.unlocks) << c.name;
  }
}

TEST(ClipboardReader, AnOpenFailureIsTheOneErrorAndNeedsNoClose) {
  RawClipboard board;
  board.open_succeeds = false;
  auto content = clipboard::read_clipboard(board);
  ASSERT_FALSE(content.ok());
  EXPECT_EQ(content.error(), "OpenClipboard failed");
  // Nothing was opened, so a close here would be one without its open.
  EXPECT_EQ(board.closes, 0);
}

// Through the shell's dispatch with the client's own table: the clipboard it was
// built with, or the open failure without one.
TEST(ClipboardReader, CommandReadsTheClipboardOfItsTable) {
  testing::FakeApp app;
  auto answer = [&](const shell::CommandTable& table) { return testing::call_command(app, table, "read_clipboard"); };
  // Without a clipboard the command still exists and answers with the open failure, not as an
  // unknown command.
  EXPECT_EQ(answer(lib::client_command_table()), (testing::CommandAnswer{false, Json("OpenClipboard failed")}));

  // Shared with the table, so the test can still read the counts once the temporary table is gone.
  auto board = std::make_shared<RawClipboard>();
  board->blocks[board->html_format] = platform::html_format_block("<u>u</u>");
  EXPECT_EQ(answer(lib::client_command_table(board)),
            (testing::CommandAnswer{true, Json::parse(R"({"html":"<u>u</u>","text":null})")}));
  EXPECT_EQ(board->closes, 1);
}
