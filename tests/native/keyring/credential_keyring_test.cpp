// The credential store against a real gnome-keyring-daemon: each test runs in a
// fresh session bus with a throwaway keyring (scripts/with-keyring.sh).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "credentials/credential_store.hpp"

using namespace zorvane;
using credentials::Credential;

namespace {

// Output of a desktop tool; the arguments are fixed texts of this file.
std::string run(const std::string& command) {
  std::string out;
  // Closes the pipe with pclose on return. The exit status is dropped, so a failing tool shows
  // only through its output.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  // A line longer than 511 characters arrives in several pieces, which the loop joins again.
  std::array<char, 512> buf{};
  while (fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class Keyring : public ::testing::Test {
 protected:
  // Declared before the store, which is built from it. Tests also use it directly to write blobs
  // that the store itself would not produce.
  std::shared_ptr<platform::CredentialVault> vault = platform::secret_service_vault();
  credentials::CredentialStore store{vault};
};

}  // namespace

TEST_F(Keyring, SavesLoadsAndDeletesOneItemPerHost) {
  // A host without an item is no error: loading succeeds with nullopt and removing succeeds as
  // well.
  EXPECT_EQ(store.load("localhost:8443").value(), std::nullopt);
  EXPECT_TRUE(store.remove("localhost:8443").ok());

  ASSERT_TRUE(store.save("localhost:8443", Credential{"demo", "tok-1", std::string("first pass")}).ok());
  // Replaces the first item as a whole, so the earlier password must not survive beside the new
  // token.
  ASSERT_TRUE(store.save("localhost:8443", Credential{"demo2", "tok-2", std::nullopt}).ok());
  auto loaded = store.load("localhost:8443");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(credentials::credential_json(**loaded).dump(), R"({"username":"demo2","token":"tok-2"})");

  // The desktop's own tool finds exactly one item, labelled with the client and the host.
  const std::string found =
      run("secret-tool search --all application com.zorvane.client target zorvane/localhost:8443 2>&1");
  EXPECT_EQ(count_of(found, "label = "), 1) << found;
  EXPECT_NE(found.find("label = Zorvane sign-in for localhost:8443 (demo2)"), std::string::npos) << found;
  // The secret itself is compared exactly: it has no password key when none was saved.
  EXPECT_EQ(run("secret-tool lookup application com.zorvane.client target zorvane/localhost:8443"),
            R"({"token":"tok-2","username":"demo2"})");

  ASSERT_TRUE(store.remove("localhost:8443").ok());
  EXPECT_EQ(store.load("localhost:8443").value(), std::nullopt);
  // Searches by application alone, so an item left under another target would be found too.
  EXPECT_EQ(count_of(run("secret-tool search --all application com.zorvane.client 2>&1"), "label = "), 0);
}

TEST_F(Keyring, HostsDifferingByPortAreSeparate) {
  ASSERT_TRUE(store.save("chat.example.com", Credential{"a", "t-a", std::string("pa")}).ok());
  ASSERT_TRUE(store.save("chat.example.com:8443", Credential{"b", "t-b", std::nullopt}).ok());
  EXPECT_EQ(store.load("chat.example.com").value()->username, "a");
  EXPECT_EQ(store.load("chat.example.com:8443").value()->username, "b");
  // Takes away only the entry with the port; the one without it must keep its password.
  ASSERT_TRUE(store.remove("chat.example.com:8443").ok());
  EXPECT_EQ(store.load("chat.example.com").value()->password, std::optional<std::string>("pa"));
}

TEST_F(Keyring, BrokenBlobsGiveTheirTexts) {
  // A field of the wrong type counts as missing, as the numeric username shows. In the third blob,
  // C3 opens a two-byte sequence that 28 cannot continue, so the error names index 0.
  struct Case {
    std::string blob;
    std::string error;
  } cases[] = {
      {R"({"username":7,"token":"t"})", "credential blob missing 'username' field"},
      {R"({"username":"u"})", "credential blob missing 'token' field"},
      {"\xc3\x28", "credential blob is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"not json", "credential blob is not valid JSON: "},
  };
  for (const auto& c : cases) {
    // Goes past the store to plant the raw bytes under the target that load("h") reads, which is
    // the host behind "zorvane/". The same target is reused, so each case replaces the blob before
    // it.
    ASSERT_FALSE(vault->write("zorvane/h", "fixture", platform::VaultBytes(c.blob.begin(), c.blob.end()),
                              credentials::CredentialStore::never_cancelled()));
    auto loaded = store.load("h");
    ASSERT_FALSE(loaded.ok()) << c.blob;
    // rfind from position 0 can match only at the start, which makes this a prefix test. The JSON
    // error needs it, as the parser's own detail follows the fixed text.
    EXPECT_EQ(loaded.error().rfind(c.error, 0), 0) << loaded.error();
  }
}
