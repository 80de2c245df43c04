/*
 * Exercises the store of certificate fingerprints kept as certs.json in the app's data folder.
 * Pins go in through the store and accept commands or a first-use tofu_check, and are read back
 * through the get command, the pin lookup and CertificateStorePolicy, so a write on one path is
 * checked on another. Host names are reduced to one key before they are compared or saved. Each
 * test builds its own FakeApp, and those that need particular contents put certs.json in place
 * before the first store call.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "command_call.hpp"
#include "fake_app.hpp"
#include "net/curl_https.hpp"
#include "trust/cert_store.hpp"
#include "trust/http_trust.hpp"
#include "ws_proxy/commands.hpp"

namespace zorvane::trust {
namespace {

using ::testing::FakeApp;

// Thirty-two pairs of "a" and a digit, a0:a1:...:a9:a0:...:a1, which makes 64 hex digits and 31
// colons, 95 characters. It is lower case, the form the store hands back, and contains letters so
// that upper() really changes it.
const std::string kFp = [] {
  std::string s;
  for (int i = 0; i < 32; ++i) s += (i ? ":" : "") + std::string("a") + char('0' + i % 10);
  return s;
}();
// Differs from kFp in its first digit only (f0 for a0), so it is still well formed and can fail
// only by comparison.
const std::string kOtherFp = [] {
  std::string s = kFp;
  s[0] = 'f';
  return s;
}();

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a plain char can hold.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Gives an empty string for a missing file as well as for an empty one.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One fingerprint with the error each command gives for it: storing names the exact fault, while
// accepting answers with one general text about the form.
struct FormCase {
  std::string fingerprint;
  std::string store_error;
  std::string accept_error;
};

// Each bad fingerprint goes to both commands. The two wrong lengths are 94 and 96, one to either
// side of 95; the other malformed values keep the right length so that the later checks are
// reached.
TEST(CertStore, FingerprintFormIsCheckedByPosition) {
  const std::string accept_form = "fingerprint must be SHA-256 colon-hex format (e.g. aa:bb:cc:...)";
  // Index 2 is the first colon. Overwriting it with a hex digit keeps 95 characters, so only the
  // check of separators can object.
  std::string colon_missing = kFp;
  colon_missing[2] = 'a';
  // Index 4 is the second digit of the second pair, and every colon stays in place, so only the
  // check of digits can object.
  std::string bad_hex = kFp;
  bad_hex[4] = 'g';
  const FormCase cases[] = {
      {"", "fingerprint must not be empty", "host and fingerprint must not be empty"},
      {kFp.substr(0, 94), "fingerprint must be a SHA-256 colon-hex string (95 chars)", accept_form},
      {kFp + "a", "fingerprint must be a SHA-256 colon-hex string (95 chars)", accept_form},
      {colon_missing, "fingerprint must use colon-separated hex pairs", accept_form},
      {bad_hex, "fingerprint contains invalid hex character", accept_form},
  };
  FakeApp app;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fingerprint);
    auto stored = store_cert_fingerprint(app, "host", c.fingerprint);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), c.store_error);
    auto accepted = accept_cert_fingerprint(app, "host", c.fingerprint);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), c.accept_error);
  }
  // The fingerprint is valid here, which leaves the empty host as the only cause. Accepting has
  // one text for either argument being empty.
  EXPECT_EQ(store_cert_fingerprint(app, "", kFp).error(), "host must not be empty");
  EXPECT_EQ(accept_cert_fingerprint(app, "", kFp).error(), "host and fingerprint must not be empty");
  EXPECT_EQ(get_cert_fingerprint(app, "").error(), "host must not be empty");
  // A refused call must not even create the store's file.
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "certs.json"));
}

// Upper-case input comes back as kFp from both commands. Were the case kept, the check against a
// computed fingerprint would report a change where there is none.
TEST(CertStore, BothCommandsStoreLowerCase) {
  FakeApp app;
  ASSERT_TRUE(store_cert_fingerprint(app, "a.example", upper(kFp)));
  EXPECT_EQ(get_cert_fingerprint(app, "a.example").value(), Json(kFp));
  // An accepted upper-case copy still matches the computed (lower-case) fingerprint.
  ASSERT_TRUE(accept_cert_fingerprint(app, "b.example", upper(kFp)));
  EXPECT_EQ(get_cert_fingerprint(app, "b.example").value(), Json(kFp));
  EXPECT_EQ(tofu_check(app, "b.example", kFp).status, TofuStatus::trusted);
  // An unknown host is a successful answer holding null, not an error.
  EXPECT_EQ(get_cert_fingerprint(app, "unknown").value(), Json(nullptr));
}

// Walks one host through the three statuses in order; each step depends on what the step before
// left in the store.
TEST(CertStore, FirstUseThenTrustedThenMismatch) {
  FakeApp app;
  auto first = tofu_check(app, "host:8443", kFp);
  EXPECT_EQ(first.status, TofuStatus::trusted_first_use);
  EXPECT_STREQ(first.status_text(), "trusted_first_use");
  // Compares the exact bytes: two spaces of indentation and no newline at the end.
  EXPECT_EQ(read_file(app.data_dir() / "certs.json"), "{\n  \"host:8443\": \"" + kFp + "\"\n}");

  EXPECT_EQ(tofu_check(app, "host:8443", kFp).status, TofuStatus::trusted);

  auto changed = tofu_check(app, "host:8443", kOtherFp);
  EXPECT_EQ(changed.status, TofuStatus::mismatch);
  EXPECT_STREQ(changed.status_text(), "mismatch");
  EXPECT_EQ(changed.error, "Certificate fingerprint changed for host:8443.\nStored:  " + kFp +
                               "\nCurrent: " + kOtherFp +
                               "\nThis may indicate a man-in-the-middle attack or a server certificate rotation.\n"
                               "Use accept_cert_fingerprint to trust the new certificate.");
  EXPECT_EQ(get_cert_fingerprint(app, "host:8443").value(), Json(kFp));  // nothing written
  // The first value() unwraps the result and the second the optional inside it. The pin is still
  // the first fingerprint, since a mismatch replaces nothing.
  EXPECT_EQ(lookup_pinned_fingerprint(app, host_key_for_remote_host("host:8443")).value().value(), kFp);
}

// A number in place of a fingerprint is read as no pin at all. The host is therefore a first use,
// and tofu_check overwrites the 42 with the presented fingerprint.
TEST(CertStore, NonTextMemberCountsAsNothing) {
  FakeApp app;
  {
    std::ofstream out(app.data_dir() / "certs.json");
    out << R"({"host": 42})";
  }
  EXPECT_EQ(get_cert_fingerprint(app, "host").value(), Json(nullptr));
  EXPECT_FALSE(lookup_pinned_fingerprint(app, "host").value().has_value());
  EXPECT_EQ(tofu_check(app, "host", kFp).status, TofuStatus::trusted_first_use);
  EXPECT_EQ(get_cert_fingerprint(app, "host").value(), Json(kFp));
}

// Matches by prefix because the rest of the name is not known to the tests. Directory order is
// unspecified, so callers look at the count and at a lone entry.
std::vector<std::filesystem::path> set_aside_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().starts_with("certs.json.corrupt-")) out.push_back(e.path());
  return out;
}

// A damaged file is no reason to trust anything anew, nor to refuse every sign-in
// for good: it is kept aside and each host's certificate waits for the user.
TEST(CertStore, DamagedStoreIsKeptAsideAndEveryHostAwaitsConfirmation) {
  // The first is an object cut off inside its string, "][" and the empty text are not JSON, and
  // "[]" and the quoted text are valid JSON that is not an object. All five must be handled as the
  // same damage.
  const std::string damaged[] = {R"({"host": ")" + kFp, "][", "[]", "", "\"text\""};
  for (const auto& content : damaged) {
    FakeApp app;
    const auto path = app.data_dir() / "certs.json";
    // The temporary stream closes at the end of this statement, so the content is on file before
    // tofu_check reads it.
    std::ofstream(path) << content;

    TofuResult check = tofu_check(app, "Host:8443", kFp);
    EXPECT_EQ(check.status, TofuStatus::mismatch) << content;
    EXPECT_EQ(check.error, unconfirmed_text("host:8443", kFp));
    // The text is shown to the user and must not carry the path of the data folder.
    EXPECT_EQ(check.error.find(app.data_dir().string()), std::string::npos);
    auto aside = set_aside_files(app.data_dir());
    ASSERT_EQ(aside.size(), 1u) << content;
    // Setting aside keeps the damaged bytes exactly, the empty file included.
    EXPECT_EQ(read_file(aside[0]), content);
    EXPECT_EQ(get_cert_fingerprint(app, "host:8443").value(), Json(nullptr));
    EXPECT_FALSE(lookup_pinned_fingerprint(app, "host:8443").value());
    CertificateStorePolicy policy(app, "host:8443");
    EXPECT_TRUE(policy.check("host:8443", kFp).accepted);  // inside the handshake nothing is decided yet
    // The refusal comes from record(), although check() has just accepted the same pair; a caller
    // that stopped after check() would miss it.
    EXPECT_EQ(policy.record("host:8443", kFp).error, "certificate mismatch: " + unconfirmed_text("host:8443", kFp));

    // Accepting trusts that host alone; the next one is asked for again.
    ASSERT_TRUE(accept_cert_fingerprint(app, "host:8443", kFp));
    EXPECT_EQ(tofu_check(app, "host:8443", kFp).status, TofuStatus::trusted);
    EXPECT_EQ(tofu_check(app, "other", kFp).status, TofuStatus::mismatch);
    // The next run reads the same file: the confirmation is still asked for.
    auto saved = Json::parse(read_file(path));
    EXPECT_EQ(saved.at("host:8443"), kFp);
    // The accepted host is not the only member: a second one remains beside it in the saved file.
    EXPECT_EQ(saved.size(), 2u) << saved.dump();
  }
}

// A store that cannot be read differs from a damaged one: the status is store_failed, not
// mismatch, and nothing is set aside. The lookup fails instead of returning an empty optional, so
// a caller can tell "no pin" from "not known".
TEST(CertStore, UnreadableStoreIsAnErrorNamingTheFileOnly) {
  FakeApp app;
  const auto path = app.data_dir() / "certs.json";
  std::filesystem::create_directory(path);  // cannot be read, even as root
  auto got = get_cert_fingerprint(app, "host");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "failed to open certs store: certs.json is not a file");
  auto check = tofu_check(app, "host", kOtherFp);
  EXPECT_EQ(check.status, TofuStatus::store_failed);
  EXPECT_EQ(check.error, got.error());
  EXPECT_FALSE(lookup_pinned_fingerprint(app, "host"));
  EXPECT_TRUE(std::filesystem::is_directory(path));  // left where it is
}

// An earlier release stored hosts as written. Their pins hold under every spelling;
// spellings of one host that disagree are a changed certificate, never a first use.
TEST(CertStore, PinsUnderAnEarlierSpellingCarryOver) {
  FakeApp app;
  // Three distinct fingerprints: a0:a1:..., f0:a1:... and, from the lambda below, ae:a1:....
  const std::string fp_a = kFp, fp_b = kOtherFp;
  const std::string fp_c = [] {
    std::string s = kFp;
    s[1] = 'e';
    return s;
  }();
  // The members cover a host differing in case, one with the default port written out, two
  // spellings that agree, two that disagree, and a value that is not text.
  std::ofstream(app.data_dir() / "certs.json") << Json({{"LocalHost:8443", fp_a},
                                                        {"media.example:443", fp_b},
                                                        {"Same.Example", fp_c},
                                                        {"same.example:443", fp_c},
                                                        {"Split.Example", fp_a},
                                                        {"split.example:443", fp_b},
                                                        {"Number.Example", 7}})
                                                      .dump(2);
  EXPECT_EQ(tofu_check(app, "localhost:8443", fp_a).status, TofuStatus::trusted);
  TofuResult changed = tofu_check(app, "localhost:8443", fp_b);
  EXPECT_EQ(changed.status, TofuStatus::mismatch);
  EXPECT_EQ(changed.error, mismatch_text("localhost:8443", fp_a, fp_b));
  EXPECT_EQ(lookup_pinned_fingerprint(app, host_key_for_remote_host("media.example:443")).value(), fp_b);
  EXPECT_EQ(tofu_check(app, "same.example", fp_c).status, TofuStatus::trusted);
  // Even fp_a and fp_b, each stored under one of the spellings, are refused, because neither entry
  // may win over the other.
  for (const auto& presented : {fp_a, fp_b, fp_c}) {
    EXPECT_EQ(tofu_check(app, "split.example", presented).status, TofuStatus::mismatch) << presented;
  }
  EXPECT_FALSE(lookup_pinned_fingerprint(app, "split.example").value());
  // The number counts as no pin, so this call records fp_a; that is where number.example in the
  // expected file comes from.
  EXPECT_EQ(tofu_check(app, "number.example", fp_a).status, TofuStatus::trusted_first_use);

  // Opened once, the file holds one member per host; the disagreeing ones wait.
  auto migrated = nlohmann::json::parse(read_file(app.data_dir() / "certs.json"));
  // Both spellings of the split host stay as they were, which keeps their disagreement visible the
  // next time the file is read. Objects of this JSON type compare without regard to member order.
  EXPECT_EQ(migrated, nlohmann::json({{"localhost:8443", fp_a},
                                      {"media.example", fp_b},
                                      {"same.example", fp_c},
                                      {"Split.Example", fp_a},
                                      {"split.example:443", fp_b},
                                      {"number.example", fp_a}}));
  // Accepting settles the disagreement: from here only fp_b passes, though fp_a was stored as
  // well.
  ASSERT_TRUE(accept_cert_fingerprint(app, "split.example", fp_b));
  EXPECT_EQ(tofu_check(app, "split.example", fp_b).status, TofuStatus::trusted);
  EXPECT_EQ(tofu_check(app, "split.example", fp_a).status, TofuStatus::mismatch);
}

// A directory occupies the name the save writes to first, so each save fails while reading still
// works.
TEST(CertStore, FailedSaveTrustsNothing) {
  FakeApp app;
  std::filesystem::create_directories(app.data_dir() / "certs.json.tmp");  // the save cannot write
  auto first = tofu_check(app, "host", kFp);
  EXPECT_EQ(first.status, TofuStatus::store_failed);
  // rfind with position 0 tests for a prefix. What follows it depends on the system and is left
  // open.
  EXPECT_EQ(first.error.rfind("failed to persist cert fingerprint: ", 0), 0u) << first.error;
  // The unsaved fingerprint must not count as known on the next try.
  EXPECT_EQ(tofu_check(app, "host", kFp).status, TofuStatus::store_failed);
  EXPECT_EQ(store_cert_fingerprint(app, "other", kFp).error().rfind("failed to persist cert fingerprint: ", 0), 0u);
  // A failed store call must not leave the pin in memory either, or it would hold until the next
  // start and then vanish.
  EXPECT_EQ(get_cert_fingerprint(app, "other").value(), Json(nullptr));
}

TEST(CertStore, EverySpellingOfAHostIsOneKey) {
  const std::pair<std::string, std::string> urls[] = {
      {"wss://Host:8443/api/v1/ws", "host:8443"},
      {"wss://Host/api/v1/ws", "host"},
      {"wss://host:443/api/v1/ws", "host"},
      {"wss://HOST.:443/api/v1/ws", "host"},
      {"wss://host.:8443/x", "host:8443"},
      {"wss://[::1]:9000/x", "[::1]:9000"},
      {"wss://[::1]:443/x", "[::1]"},
      {"wss://[FE80::1]/x", "[fe80::1]"},
      {"wss://host", "host"},
      {"host:1/x", "host:1"},
  };
  for (const auto& [url, key] : urls) EXPECT_EQ(host_key_from_url(url), key) << url;
  EXPECT_EQ(host_key_for_remote_host("host:443"), "host");
  EXPECT_EQ(host_key_for_remote_host("Host:8443"), "host:8443");

  // The store finds an entry under any spelling, and never makes a second one.
  FakeApp app;
  // The first use is recorded as localhost:8443, and each spelling in the loop must find that
  // entry. The mismatch text names the key, not the spelling that was asked for.
  EXPECT_EQ(tofu_check(app, "LocalHost:8443", kFp).status, TofuStatus::trusted_first_use);
  for (const std::string spelling : {"localhost:8443", "LOCALHOST:8443", "localhost.:8443"}) {
    EXPECT_EQ(tofu_check(app, spelling, kFp).status, TofuStatus::trusted) << spelling;
    TofuResult changed = tofu_check(app, spelling, kOtherFp);
    EXPECT_EQ(changed.status, TofuStatus::mismatch) << spelling;
    EXPECT_EQ(changed.error, mismatch_text("localhost:8443", kFp, kOtherFp));
    EXPECT_EQ(get_cert_fingerprint(app, spelling).value(), Json(kFp)) << spelling;
  }
  ASSERT_TRUE(accept_cert_fingerprint(app, "LOCALHOST.:8443", kOtherFp));
  EXPECT_EQ(lookup_pinned_fingerprint(app, "localhost:8443").value(), kOtherFp);
  // After five calls with other spellings and one acceptance there is still a single member, now
  // with the accepted fingerprint.
  EXPECT_EQ((*open_cert_store(app))->entries(), Json({{"localhost:8443", kOtherFp}}));
}

// How the HTTP service and the updater judge a URL: every spelling of the service
// host is pinned, and judged under the key the relay records.
TEST(CertStore, ThePolicyPinsEverySpellingOfTheServiceHost) {
  // The service host sets up the policy, the URL is what gets requested, and the key is the one
  // form both must lead to. The last two rows need the host mapped as an international name, not
  // merely put in lower case.
  const struct {
    const char* service_host;
    const char* url;
    const char* key;
  } cases[] = {
      {"localhost:8443", "https://LOCALHOST:8443/api", "localhost:8443"},
      {"localhost:8443", "https://LocalHost.:8443/api", "localhost:8443"},
      {"LocalHost:8443", "https://localhost:8443/api", "localhost:8443"},
      {"localhost", "https://localhost:443/api", "localhost"},
      {"localhost", "https://LOCALHOST.:443/api", "localhost"},
      {"localhost:443", "https://localhost./api", "localhost"},
      {"[::1]:8443", "https://[::1]:8443/api", "[::1]:8443"},
      {"localhost:8443", "https://\u24dbocalhost:8443/api", "localhost:8443"},  // ⓛ, as the page's URL parser maps it
      {"xn--bcher-kva.example", "https://B\u00fccher.example/api", "xn--bcher-kva.example"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    // Pinned under the expected key before the policy is asked. A policy that looked under another
    // spelling would not find this pin, and the changed fingerprint below would not be refused.
    ASSERT_TRUE(store_cert_fingerprint(app, c.key, kFp));
    CertificateStorePolicy policy(app, c.service_host);
    std::string key = net::host_key_from_https_url(c.url);
    EXPECT_EQ(key, c.key) << c.url;
    EXPECT_TRUE(policy.pins(key)) << c.url;
    EXPECT_TRUE(policy.check(key, kFp).accepted) << c.url;
    PinVerdict changed = policy.check(key, kOtherFp);
    EXPECT_FALSE(changed.accepted) << c.url;
    EXPECT_EQ(changed.error, "certificate mismatch: " + mismatch_text(c.key, kFp, kOtherFp)) << c.url;
    // With a pin present, both check() and record() refuse the change, and the store keeps its
    // single old entry.
    EXPECT_FALSE(policy.record(key, kOtherFp).accepted) << c.url;
    EXPECT_EQ((*open_cert_store(app))->entries(), Json({{c.key, kFp}})) << c.url;
  }
  FakeApp app;
  CertificateStorePolicy policy(app, "localhost:8443");
  // A different port, a longer name that starts alike and the loopback address each give another
  // key, so none is held to the pin.
  EXPECT_FALSE(policy.pins(net::host_key_from_https_url("https://localhost:8444/")));
  EXPECT_FALSE(policy.pins(net::host_key_from_https_url("https://localhost.example:8443/")));
  EXPECT_FALSE(policy.pins(net::host_key_from_https_url("https://127.0.0.1:8443/")));
}

TEST(CertStore, CommandRowsTakeTheirArguments) {
  FakeApp app;
  shell::CommandTable table;
  ws_proxy::add_ws_proxy_commands(table);
  auto call = [&](const std::string& command, Json args) {
    // No wait: the rows answer on the calling thread.
    return testing::call_command(app, table, command, std::move(args), std::chrono::milliseconds(0));
  };
  Json store_args = Json::object();
  store_args["host"] = "h";
  store_args["fingerprint"] = upper(kFp);
  EXPECT_EQ(call("store_cert_fingerprint", store_args), (testing::CommandAnswer{true, Json(nullptr)}));
  Json get_args = Json::object();
  get_args["host"] = "h";
  EXPECT_EQ(call("get_cert_fingerprint", get_args), (testing::CommandAnswer{true, Json(kFp)}));
  // get_args has a host but no fingerprint, so the row must answer with an error that names the
  // missing argument.
  auto missing = call("accept_cert_fingerprint", get_args);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("fingerprint"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::trust
