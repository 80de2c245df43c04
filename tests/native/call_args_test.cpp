// Decoding of a page call's argument text.
#include <gtest/gtest.h>

#include "shell/call_args.hpp"

using namespace zorvane;

namespace {

// Balanced empty arrays: nested(2) is "[[]]", two levels deep.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(CallArgs, RefusesWhatIsNotJsonWithItsReason) {
  const std::string surrogate = "a text holds a lone UTF-16 surrogate";
  const std::string not_json = "the arguments are not JSON text";
  const std::string too_deep = "the arguments are nested deeper than 128 levels";
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {R"({"value":"a\ud800b"})", surrogate},
      {R"({"value":"\udc00"})", surrogate},
      {R"({"value":"\ud83d"})", surrogate},
      {R"({"\ud800":1})", surrogate},
      {"", not_json},
      {"{", not_json},
      {R"({"a":1} x)", not_json},
      {"1e400", not_json},  // JavaScript never sends it: JSON.stringify(Infinity) is null
      {"\"\xff\"", not_json},
      {nested(129), too_deep},
      {"{\"a\":" + nested(128) + "}", too_deep},
  };
  // The limit counts objects and arrays together: 128 arrays inside one object make 129 levels and
  // are refused, while 128 arrays alone are accepted in the next test.
  for (const auto& c : cases) {
    auto got = shell::decode_call_args(c.text);
    // An assertion, not an expectation, because error() below needs a refused result.
    ASSERT_FALSE(got) << c.text.substr(0, 40);
    EXPECT_EQ(got.error(), c.reason) << c.text.substr(0, 40);
  }
}

TEST(CallArgs, KeepsWhatJsonAllows) {
  // The escaped surrogate pair becomes one character, and "b" stays before "a": members keep the
  // order they were sent in.
  EXPECT_EQ(shell::decode_call_args(R"({"b":1,"a":"\ud83d\ude00"})").value().dump(), R"({"b":1,"a":"😀"})");
  EXPECT_EQ(shell::decode_call_args(nested(128)).value().dump(), nested(128));
  EXPECT_TRUE(shell::decode_call_args("-0").value().is_number_integer());
  // This is 2^64, one more than the largest unsigned 64-bit integer, so it is kept as a
  // floating-point number instead of being refused.
  EXPECT_TRUE(shell::decode_call_args("18446744073709551616").value().is_number_float());
  EXPECT_EQ(shell::decode_call_args(" [] ").value(), Json::array());
}

TEST(CallArgs, RefusalNamesTheCommand) {
  EXPECT_EQ(shell::refused_args_text("save_settings", "a text holds a lone UTF-16 surrogate"),
            "invalid args for command `save_settings`: a text holds a lone UTF-16 surrogate");
}

}  // namespace
