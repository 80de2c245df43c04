// The minisign readers and check, and the order of semantic versions.
#include <gtest/gtest.h>

#include "minisign_signer.hpp"
#include "update_commands/minisign.hpp"
#include "update_commands/semver.hpp"

namespace zorvane::update_commands {
namespace {

// Exercises the minisign readers and verify() with keys and signatures that MinisignSigner makes
// during the test, so each bad input is a good one with a known change. The readers return nullptr
// for success, while verify() gives a result that is true on a match and otherwise carries an
// error text. The version test needs no key and checks parse_version() and compare() against one
// ascending list.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Minisign, PublicKeyFilesAndTheirBase64) {
  ::testing::MinisignSigner signer;
  minisign::PublicKey key;
  ASSERT_EQ(minisign::read_public_key_base64(signer.public_key_base64(), key), nullptr);
  EXPECT_EQ(key.key_id, signer.key_id);
  EXPECT_EQ(key.key, signer.public_key);
  std::string file = signer.public_key_file();
  std::string crlf = file;
  // Only the first line end becomes CRLF; the key line keeps its plain one, so this text mixes
  // both kinds.
  crlf.replace(crlf.find('\n'), 1, "\r\n");
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {file, true},
      {crlf, true},
      {file.substr(0, file.size() - 1), true},  // no final line end
      {file + "more\n", false},
      {file.substr(file.find('\n') + 1), false},                                                  // no comment
      {"untrusted comment: x\n" + ::testing::to_base64(std::string("Ed1234567")) + "\n", false},  // short
      {std::string(file).replace(file.find("RW"), 2, "RU"), false},                               // not "Ed"
  };
  // Changing "RW" to "RU" in the base64 turns the leading bytes "Ed" into "ED", so the algorithm
  // mark is wrong while the length stays right.
  for (const auto& c : cases) EXPECT_EQ(minisign::read_public_key(c.text, key) == nullptr, c.ok) << c.text;
  EXPECT_FALSE(minisign::valid_public_key_base64(""));
  // The id is read as a little-endian number: the last byte, 0x86, is printed first and 0xf4 last.
  EXPECT_EQ(minisign::key_id_text({0xf4, 0x8b, 0xd8, 0x44, 0xbb, 0xc2, 0x90, 0x86}), "8690C2BB44D88BF4");
}

TEST(Minisign, VerifiesBothAlgorithmsInBothSignatureForms) {
  ::testing::MinisignSigner signer;
  minisign::PublicKey key;
  ASSERT_EQ(minisign::read_public_key_base64(signer.public_key_base64(), key), nullptr);
  const std::string message = "the package";
  for (bool prehashed : {true, false}) {
    std::string file = signer.sign(message, prehashed);
    EXPECT_TRUE(minisign::verify(key, file, bytes(message)));
    EXPECT_TRUE(minisign::verify(key, ::testing::to_base64(file), bytes(message)));
    // The altered message has the same length, so only its content can make the check fail.
    auto wrong = minisign::verify(key, file, bytes("the packagf"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "the signature does not match the package");
  }
  auto garbage = minisign::verify(key, "not a signature", bytes(message));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().rfind("invalid signature: ", 0), 0u);
}

TEST(Semver, Order) {
  // Numeric parts compare as numbers, so beta.2 comes before beta.11. Build metadata takes part in
  // the order too, unlike SemVer precedence, which ignores it: +build.2 is less than +build.10.
  const char* ascending[] = {"0.0.0",
                             "1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "1.0.0+build.1",
                             "1.0.0+build.2",
                             "1.0.0+build.10",
                             "1.0.1",
                             "1.1.9",
                             "1.1.10",
                             "2.0.0",
                             "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(compare(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater);
    EXPECT_EQ(compare(*a, *a), std::strong_ordering::equal);
  }
  // The last number is 2^64, one more than the largest major version accepted above, and must be
  // refused rather than wrap to 0.
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3", "1.2.3-a..b",
                          "18446744073709551616.0.0", ""}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace zorvane::update_commands
