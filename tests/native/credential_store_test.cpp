// The credential store's own rules over an in-memory vault, its command rows, and
// what happens when no Secret Service can be reached at all.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "command_call.hpp"
#include "credentials/credential_store.hpp"
#include "fake_app.hpp"
#include "shell/command_table.hpp"

using namespace zorvane;
using credentials::Credential;
using platform::VaultBytes;
using platform::VaultError;

namespace {

// As the desktop's service: a call may wait for the user (an unlock prompt) until
// it is answered or the caller gives up.
class MemoryVault : public platform::CredentialVault {
 public:
  std::optional<VaultError> write(const std::string& target, const std::string& label, const VaultBytes& secret,
                                  const std::atomic<bool>& cancelled) override {
    // Asked before the lock below is taken, because prompt() locks the same mutex and a std::mutex
    // cannot be locked twice by one thread.
    if (auto refused = prompt(cancelled)) return refused;
    std::lock_guard lock(mutex);
    // A set failure is returned before the maps are touched, so a failed write leaves nothing
    // behind.
    if (failure) return failure;
    items[target] = secret;
    labels[target] = label;
    return std::nullopt;
  }
  std::variant<VaultBytes, VaultError> read(const std::string& target, const std::atomic<bool>& cancelled) override {
    if (auto refused = prompt(cancelled)) return *refused;
    std::lock_guard lock(mutex);
    if (failure) return *failure;
    auto it = items.find(target);
    // A missing entry has a code of its own, which lets the store tell it from a vault that fails:
    // loading then gives null and deleting succeeds.
    if (it == items.end()) return VaultError{"Element not found.", platform::kVaultNotFound};
    return it->second;
  }
  std::optional<VaultError> remove(const std::string& target, const std::atomic<bool>& cancelled) override {
    if (auto refused = prompt(cancelled)) return refused;
    std::lock_guard lock(mutex);
    if (failure) return failure;
    // erase() returns how many entries it removed, so 0 means that the target was not there.
    if (!items.erase(target)) return VaultError{"Element not found.", platform::kVaultNotFound};
    return std::nullopt;
  }
  // The next calls wait until answer() or their cancellation.
  void lock_until_answered() {
    std::lock_guard lock(mutex);
    locked = true;
  }
  void answer() {
    {
      // The flag changes under the mutex, so a waiting call cannot miss it between its check and
      // its wait. The inner block ends before the notification, and the woken call does not run
      // into a lock still held.
      std::lock_guard lock(mutex);
      locked = false;
    }
    changed.notify_all();
  }
  bool wait_for_prompts(int count) {
    std::unique_lock lock(mutex);
    // Counts the calls that have begun to wait since the vault was made, and the count is not
    // reset. The condition is checked before waiting, so a prompt that came earlier is seen; after
    // five seconds without enough of them the result is false.
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return prompts >= count; });
  }

  // The tests read and set these three without the mutex, so they may do it only while no call is
  // running: before the first one starts or after the answers are in.
  std::map<std::string, VaultBytes> items;
  std::map<std::string, std::string> labels;
  std::optional<VaultError> failure;

 private:
  // Returns nothing when the call may go on, because the vault is open or has been answered, and
  // an error when the wait ended with the vault still locked. The mutex is free again on return,
  // so callers take it afresh.
  std::optional<VaultError> prompt(const std::atomic<bool>& cancelled) {
    std::unique_lock lock(mutex);
    if (!locked) return std::nullopt;
    ++prompts;
    // Wakes wait_for_prompts(), which sleeps on the same condition variable as the waiting calls.
    changed.notify_all();
    // The caller's cancellation ends the wait, or a user who gives up after a while.
    auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Whoever sets `cancelled` does not notify this condition variable, so the loop looks at the
    // flag again every millisecond. wait_for() releases the mutex meanwhile, which lets answer()
    // get in.
    while (locked && !cancelled.load() && std::chrono::steady_clock::now() < given_up)
      changed.wait_for(lock, std::chrono::milliseconds(1));
    // Still locked means cancelled or given up. An answer that arrives together with a
    // cancellation wins, since only the lock is looked at here.
    if (locked) return VaultError{"Operation was cancelled", platform::kVaultUnavailable};
    return std::nullopt;
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool locked = false;
  int prompts = 0;
};

VaultBytes bytes(const std::string& s) { return VaultBytes(s.begin(), s.end()); }

using Answer = testing::CommandAnswer;

class CredentialCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture keeps its own reference, so that the tests can look into the vault behind the
    // commands.
    vault = std::make_shared<MemoryVault>();
    credentials::add_credential_commands(table, vault);
  }
  Answer call(const std::string& name, Json args) { return testing::call_command(app, table, name, std::move(args)); }
  // Members are destroyed from the last to the first: the app goes before the table and the vault
  // that its running commands may still use.
  std::shared_ptr<MemoryVault> vault;
  shell::CommandTable table;
  testing::FakeApp app{1};
};

}  // namespace

TEST_F(CredentialCommands, ChecksTheArgumentsInTheirOrder) {
  // Cases with several empty fields show the order: host, then token, then username. A key that is
  // absent altogether is refused with a different text from one that is empty.
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"host":"","username":"","token":""})", "host must not be empty"},
      {R"({"host":"","username":"u","token":"t"})", "host must not be empty"},
      {R"({"host":"h","username":"","token":""})", "token must not be empty"},
      {R"({"host":"h","username":"","token":"t"})", "username must not be empty"},
      {R"({"host":"h","username":"u"})",
       "invalid args `token` for command `save_credential`: command save_credential missing required key token"},
  };
  for (const auto& c : cases) {
    auto a = call("save_credential", Json::parse(c.args));
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.value, c.error) << c.args;
  }
  // None of the refused calls reached the vault.
  EXPECT_TRUE(vault->items.empty());
  EXPECT_EQ(call("load_credential", Json{{"host", ""}}).value, "host must not be empty");
  EXPECT_EQ(call("delete_credential", Json{{"host", ""}}).value, "host must not be empty");
}

TEST_F(CredentialCommands, StoresTheBlobInKeyOrderUnderTheHostsTarget) {
  ASSERT_TRUE(call("save_credential", Json::parse(R"({"host":"h:1","username":"u","token":"t","password":"p w"})")).ok);
  // The stored members are in alphabetical order, while the answer to the page further down has
  // username, token and password in that order. The two forms are compared as exact text, so
  // neither order may change unnoticed.
  EXPECT_EQ(vault->items.at("zorvane/h:1"), bytes(R"({"password":"p w","token":"t","username":"u"})"));
  EXPECT_EQ(vault->labels.at("zorvane/h:1"), "Zorvane sign-in for h:1 (u)");
  auto loaded = call("load_credential", Json{{"host", "h:1"}});
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.value.dump(), R"({"username":"u","token":"t","password":"p w"})");

  // Without a password (absent or null) the member is left out both ways.
  ASSERT_TRUE(call("save_credential", Json::parse(R"({"host":"h:1","username":"u","token":"t2","password":null})")).ok);
  // The second save replaced the first under the same target, and the old password went with it.
  EXPECT_EQ(vault->items.at("zorvane/h:1"), bytes(R"({"token":"t2","username":"u"})"));
  EXPECT_EQ(call("load_credential", Json{{"host", "h:1"}}).value.dump(), R"({"username":"u","token":"t2"})");

  EXPECT_TRUE(call("delete_credential", Json{{"host", "h:1"}}).ok);
  // No entry is an answer of null, not an error.
  EXPECT_EQ(call("load_credential", Json{{"host", "h:1"}}).value, Json(nullptr));
  // Deleting what is not there succeeds.
  auto again = call("delete_credential", Json{{"host", "h:1"}});
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.value.is_null());
}

TEST(CredentialBlob, DecodingFailuresHaveTheirTexts) {
  struct Case {
    std::string blob;
    std::string error;  // empty: decodes
  } cases[] = {
      {R"({"username":"u","token":"t"})", ""},
      {R"({"token":"t","password":7,"username":"u"})", ""},  // any key order; a non-text password is none
      {R"({"username":42,"token":"t"})", "credential blob missing 'username' field"},
      {R"({"token":"t"})", "credential blob missing 'username' field"},
      {R"({"username":"u","token":null})", "credential blob missing 'token' field"},
      {R"(["u","t"])", "credential blob missing 'username' field"},
      {"{\"username\":\"u\xff\"}",
       "credential blob is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 14"},
      {"ab\xe2\x82", "credential blob is not valid UTF-8: incomplete utf-8 byte sequence from index 2"},
      {"\xed\xa0\x80", "credential blob is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  // The index counts bytes from 0: {"username":"u takes 14 bytes, so the bad byte after it is at
  // index 14. In "ab" followed by E2 82 a three-byte character starts at 2 and the text ends
  // before its third byte, hence "incomplete" and not "invalid".
  for (const auto& c : cases) {
    auto decoded = credentials::decode_blob(bytes(c.blob));
    if (c.error.empty()) {
      EXPECT_TRUE(decoded.ok()) << c.blob << ": " << (decoded.ok() ? "" : decoded.error());
    } else {
      ASSERT_FALSE(decoded.ok()) << c.blob;
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
  auto password = credentials::decode_blob(bytes(R"({"token":"t","password":7,"username":"u"})"));
  // The number 7 is dropped as though no password had been stored; the rest of the blob still
  // decodes.
  EXPECT_FALSE(password->password.has_value());
}

TEST(CredentialBlob, TextThatIsNotJsonIsReportedWithoutEchoingIt) {
  auto decoded = credentials::decode_blob(bytes("hunter2-secret"));
  ASSERT_FALSE(decoded.ok());
  // rfind() with position 0 only matches at the start, so this compares the beginning and leaves
  // the column number open.
  EXPECT_EQ(decoded.error().rfind("credential blob is not valid JSON: parse error at line 1, column ", 0), 0)
      << decoded.error();
  // A parser's own message often quotes the text it stopped at, which here would put part of a
  // stored secret into an error.
  EXPECT_EQ(decoded.error().find("hunter"), std::string::npos) << decoded.error();
}

TEST_F(CredentialCommands, VaultFailuresNameTheCallAndTheCode) {
  // The vault's text is passed on unchanged between the name of the call and its code;
  // kVaultUnavailable is printed as 0x800706BA.
  vault->failure = VaultError{"The RPC server is unavailable.", platform::kVaultUnavailable};
  EXPECT_EQ(call("save_credential", Json::parse(R"({"host":"h","username":"u","token":"t"})")).value,
            "CredWriteW failed: The RPC server is unavailable. (0x800706BA)");
  EXPECT_EQ(call("load_credential", Json{{"host", "h"}}).value,
            "CredReadW failed: The RPC server is unavailable. (0x800706BA)");
  EXPECT_EQ(call("delete_credential", Json{{"host", "h"}}).value,
            "CredDeleteW failed: The RPC server is unavailable. (0x800706BA)");
}

// The window's thread hands the call on and is free at once, however long the vault
// waits for the user; the page's calls still run in the order it made them.
TEST_F(CredentialCommands, AVaultWaitingForTheUserHoldsNoCallingThread) {
  // Locked before the first command starts, or the save could finish without waiting.
  vault->lock_until_answered();
  auto save =
      testing::start_command(app, table, "save_credential", Json::parse(R"({"host":"h","username":"u","token":"t"})"));
  auto load = testing::start_command(app, table, "load_credential", Json{{"host", "h"}});
  auto remove = testing::start_command(app, table, "delete_credential", Json{{"host", "h"}});
  ASSERT_TRUE(save && load && remove);  // dispatching returned: the calling thread is free
  // One prompt is all that can be expected: the load and the delete queue behind the save and have
  // not reached the vault.
  ASSERT_TRUE(vault->wait_for_prompts(1));
  // A wait of zero only asks for the state, and shows the save still unanswered.
  EXPECT_EQ(save->wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Another command of the client is answered meanwhile, on a worker of the runtime.
  std::promise<bool> ran;
  app.runtime().executor().execute([&ran] { ran.set_value(true); });
  // Waits for the task, which holds a reference to `ran` on this stack.
  EXPECT_TRUE(ran.get_future().get());
  vault->answer();
  EXPECT_EQ(save->get(), (Answer{true, Json(nullptr)}));
  // The load finds what the save wrote and the delete then empties the vault, so the three ran in
  // the order they were started.
  EXPECT_EQ(load->get().value.dump(), R"({"username":"u","token":"t"})");
  EXPECT_EQ(remove->get(), (Answer{true, Json(nullptr)}));
  EXPECT_TRUE(vault->items.empty());
}

// A prompt nobody answers does not hold the client's shutdown.
TEST(CredentialCommandsAtShutdown, AnUnansweredVaultIsLetGo) {
  auto vault = std::make_shared<MemoryVault>();
  shell::CommandTable table;
  credentials::add_credential_commands(table, vault);
  vault->lock_until_answered();
  // Declared outside the block so that the future outlives the app whose shutdown is being tested.
  std::optional<std::future<Answer>> save;
  {
    testing::FakeApp app{1};
    save = testing::start_command(app, table, "save_credential",
                                  Json::parse(R"({"host":"h","username":"u","token":"t"})"));
    // Makes sure that the save is waiting inside the vault when the app goes; otherwise the
    // shutdown could come before the call got there.
    ASSERT_TRUE(vault->wait_for_prompts(1));
  }  // the runtime stops here
  // The wait ended without an answer, so write() returned before it stored anything.
  EXPECT_TRUE(vault->items.empty());
}

// Runs alone in its process (ctest gives every test one): the session bus named
// here does not exist, and the real vault must fail instead of writing anywhere.
TEST(CredentialStoreWithoutSecretService, FailsAndKeepsNothing) {
  testing::FakeApp app{1};
  const auto home = app.data_dir();
  // Set before the vault is made, and replacing the values already there, so that neither the
  // user's own files nor the running session bus are reached.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);

  credentials::CredentialStore store(platform::secret_service_vault());
  auto saved = store.save("localhost:8443", Credential{"u", "t", std::string("p")});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("CredWriteW failed: ", 0), 0) << saved.error();
  EXPECT_NE(saved.error().find("(0x800706BA)"), std::string::npos) << saved.error();
  auto loaded = store.load("localhost:8443");
  // A vault that cannot be reached is an error here, not the null of a missing entry, so the
  // caller does not take it for a host without a stored sign-in.
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().rfind("CredReadW failed: ", 0), 0) << loaded.error();
  // Deleting fails as well: only an entry known to be absent counts as deleted.
  EXPECT_FALSE(store.remove("localhost:8443").ok());
  // Nothing fell back to a file.
  EXPECT_TRUE(std::filesystem::is_empty(home)) << "something was written under " << home;
}
