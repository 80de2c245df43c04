// The one Base64 of the native side, against libsodium's encoder.
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include "minisign_signer.hpp"

namespace zorvane {
namespace {

TEST(Base64, IsReadStrictly) {
  std::array<std::uint8_t, 8> out{};
  const struct {
    std::string_view text;
    std::ptrdiff_t length;
  } cases[] = {
      {"aGk=", 2},      {"aGkh", 3},  {"aA==", 1},
      {"", 0},          {"aGk", -1},                             // no padding
      {"aGl=", -1},                                              // stray bits after the last byte
      {"aB==", -1},                                              // stray bits
      {"a=k=", -1},                                              // padding inside
      {"aGk=aGk=", -1},                                          // padding before the end
      {"aG k", -1},     {"a-_k", -1}, {"aGVsbG8gd29ybGQ=", -1},  // longer than the room given
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text, out), c.length) << c.text;
  EXPECT_EQ(decode_base64(std::string_view("aGVsbG8gd29ybGQ=")), "hello world");
  EXPECT_EQ(decode_base64(std::string_view("aGVsbG8")), std::nullopt);
}

TEST(Base64, EncodesAsTheStandardFormWithPadding) {
  std::string bytes;
  for (int length = 0; length < 40; ++length) {
    std::string encoded = encode_base64(bytes);
    EXPECT_EQ(encoded, ::testing::to_base64(bytes)) << length;
    EXPECT_EQ(decode_base64(encoded), bytes) << length;
    bytes.push_back(static_cast<char>(length * 37 + 200));
  }
}

}  // namespace
}  // namespace zorvane
