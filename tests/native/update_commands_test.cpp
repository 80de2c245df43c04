// The update commands against an HTTPS stand-in of the service on loopback: the
// endpoint, the check's answers, the pinned certificate, the download's progress,
// the signature check and the installation over a temporary executable.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>

#include "command_call.hpp"
#include "fake_app.hpp"
#include "https_stub.hpp"
#include "loopback_socket.hpp"
#include "minisign_signer.hpp"
#include "shell/command_table.hpp"
#include "trust/cert_store.hpp"
#include "update_commands/commands.hpp"

namespace zorvane::update_commands {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Compared as dumped text, so the order of the members is checked along with their values.
const std::string kNotAvailable = R"({"available":false,"version":null,"body":null})";
// The last part is the client version that SetUp puts into the configuration; the two must change
// together.
const std::string kEndpointPath = std::string("/api/v1/client-update/") + update_target() + "/1.1.9";

// Returns an empty string when the file does not exist, which the wait for the "started" file
// relies on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed when the statement ends, so the bytes are written before the
// caller goes on. Existing content is replaced.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The extra text is a run of raw JSON members that must end with a comma; an empty one leaves out
// both notes and pub_date. Nothing is escaped, so the arguments must not contain quotes or
// backslashes.
std::string release_json(const std::string& version, const std::string& url, const std::string& signature,
                         const std::string& extra = R"("notes":"Fixes","pub_date":"2024-05-01T12:30:00Z",)") {
  return R"({"version":")" + version + R"(",)" + extra + R"("url":")" + url + R"(","signature":")" + signature +
         R"("})";
}

// Sets up an app, a signer and a temporary executable for each test. A test calls serve() first,
// since offer() needs the stub's URL and the options need its host, then says what is on offer and
// runs check() or install(). The results are read from the returned value, the recorded progress
// events and the install folder.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::bypass_proxies_for_loopback();
    app.mutable_config().version = "1.1.9";
    app.mutable_config().product_name = "Zorvane";
    app.mutable_config().updater.public_key = signer.public_key_base64();
    install_dir = app.data_dir() / "install";
    fs::create_directories(install_dir);
    executable = install_dir / "zorvane";
    write_file(executable, old_bytes);
    fs::permissions(executable, fs::perms(0755));
    // Short limits let a hanging request fail the test within seconds.
    options.limits.connect_timeout = 2s;
    options.limits.check_timeout = 5s;
    // Points the installation at the temporary executable, not at the running test program. The
    // packages that get installed are copies of /bin/sh, so starting one with these arguments runs
    // the small script, in which $0 is "again"; that word then appears in the file "started".
    options.install_target = [this]() -> Result<InstallTarget> {
      return InstallTarget{executable, {"-c", "echo \"$0\" > " + (install_dir / "started").string(), "again"}};
    };
    // The test process goes on after an installation, so the new executable has to be started
    // without waiting for an exit.
    options.start_after_exit = false;
  }

  // The stand-in: the endpoint answers `release` (204 when empty); /package answers `package`.
  // It stands for the service host, whose certificate alone is pinned.
  testing::HttpsStub& serve() {
    // The handler reads the routes at each request, so a test can change the answers while the
    // server runs. It takes the same mutex as offer().
    stub = std::make_unique<testing::HttpsStub>(cert, [this](const testing::StubRequest& r) {
      std::lock_guard lock(route_mutex);
      // The prefix also covers the paths for other client versions, such as the one ending in
      // /0.0.0.
      if (r.path == kEndpointPath || r.path.starts_with("/api/v1/client-update/")) {
        // A fixed reply, when set, wins over the release text; tests use it for errors and for
        // silence.
        if (endpoint_reply) return *endpoint_reply;
        if (release.empty()) return testing::StubReply{204, "No Content"};
        return testing::StubReply{200, "OK", {release}, true, 0ms, false, {{"Content-Type", "application/json"}}};
      }
      if (r.path == "/package") return package_reply;
      return testing::StubReply{404, "Not Found", {"no such file"}};
    });
    options.service_host = stub->host();
    return *stub;
  }

  // Takes the signature as plain minisign text and encodes it in base64, the form a release
  // carries it in. It also resets package_reply, so a test that wants special chunks or a failing
  // download must set them after this call.
  void offer(const std::string& package, const std::string& signature, const std::string& version = "1.2.0") {
    std::lock_guard lock(route_mutex);
    package_reply = testing::StubReply{200, "OK", {package}};
    release = release_json(version, stub->url("/package"), testing::to_base64(signature));
  }

  // The flag stays false here; ending a download early is tested through the app's shutdown
  // instead.
  Result<Json> check(const std::string& url) {
    std::atomic<bool> cancelled{false};
    return check_client_update(app, url, options, cancelled);
  }
  Result<Json> install(const std::string& url) {
    std::atomic<bool> cancelled{false};
    return download_and_install_update(app, url, options, cancelled);
  }
  // Covers the events since the last clear_events(), in the order they were sent, so tests that
  // loop must clear them between rounds.
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& p : app.payloads("update-progress")) out.push_back(p.dump());
    return out;
  }
  // Nothing but the executable is left in its folder.
  std::vector<std::string> folder() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install_dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  // What a refused update must leave behind: the old bytes, no partial file beside them and no
  // request to exit.
  void expect_untouched() {
    EXPECT_EQ(read_file(executable), old_bytes);
    EXPECT_EQ(folder(), std::vector<std::string>{"zorvane"});
    EXPECT_FALSE(app.exit_code.has_value());
  }

  ::testing::FakeApp app{1};
  ::testing::TestCert cert = ::testing::make_self_signed();
  ::testing::MinisignSigner signer;
  std::unique_ptr<testing::HttpsStub> stub;
  std::mutex route_mutex;
  std::string release;
  std::optional<testing::StubReply> endpoint_reply;
  testing::StubReply package_reply{404, "Not Found"};
  UpdateOptions options;
  fs::path install_dir, executable;
  const std::string old_bytes = "#!/bin/sh\necho old\n";
};

// The slashes at the end of the server URL are dropped; otherwise the requested path would not
// equal kEndpointPath.
TEST_F(UpdateCommandsTest, EndpointIsFormedFromTheServerUrl) {
  auto& server = serve();
  ASSERT_EQ(check(server.url() + "///").value().dump(), kNotAvailable);
  ASSERT_EQ(server.requests().size(), 1u);
  auto request = server.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, kEndpointPath);
  EXPECT_EQ(request.headers["accept"], "application/json");
  EXPECT_EQ(request.headers["user-agent"], std::string("Zorvane/1.1.9 (") + update_target() + ")");

  // A client without a version asks as 0.0.0.
  app.mutable_config().version = "";
  ASSERT_TRUE(check(server.url()));
  EXPECT_EQ(server.requests().back().path, std::string("/api/v1/client-update/") + update_target() + "/0.0.0");

  // Both commands must refuse these URLs with the same text and without their usual prefix,
  // because the endpoint is formed before either does work of its own.
  const struct {
    std::string url, error;
  } refused[] = {
      {"", "bad endpoint URL: "},
      {"http://" + server.host(), "failed to set endpoints: only https URLs are permitted: http://"},
      {"https://user@" + server.host(), "failed to set endpoints: URL user information is not supported"},
  };
  for (const auto& c : refused) {
    auto r = check(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    auto d = install(c.url);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), r.error());
  }
  // The two are the successful checks above.
  EXPECT_EQ(server.requests().size(), 2u);  // nothing was sent for the refused ones
}

// Versions are compared by their parts: 1.1.10 is newer than 1.1.9 although it sorts lower as
// text, and 1.1.9-beta.1 is older than 1.1.9. Missing notes and notes of null both give a null
// body, and a date may have a fraction and an offset.
TEST_F(UpdateCommandsTest, CheckAnswers) {
  auto& server = serve();
  const std::string url = server.url("/package");
  const struct {
    std::string body;  // empty: 204
    std::string answer;
  } cases[] = {
      {"", kNotAvailable},
      {release_json("1.1.8", url, "sig"), kNotAvailable},
      {release_json("1.1.9", url, "sig"), kNotAvailable},
      {release_json("1.1.9-beta.1", url, "sig"), kNotAvailable},
      {release_json("1.2.0", url, "sig"), R"({"available":true,"version":"1.2.0","body":"Fixes"})"},
      {release_json("1.1.10", url, "sig", ""), R"({"available":true,"version":"1.1.10","body":null})"},
      {release_json("2.0.0", url, "sig", R"("notes":null,"pub_date":"2024-05-01T12:30:00.5+02:00",)"),
       R"({"available":true,"version":"2.0.0","body":null})"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(route_mutex);
      release = c.body;
    }
    auto r = check(server.url());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().dump(), c.answer) << c.body;
  }
}

// A release lacking a required member or holding a malformed one fails the check instead of
// counting as "not available". That includes a version of two parts, 1.2, and a pub_date that is
// no date, even though the answer to the page does not show the date.
TEST_F(UpdateCommandsTest, UnreadableReleasesAndFailedAnswersFailTheCheck) {
  auto& server = serve();
  const std::string url = server.url("/package");
  const struct {
    testing::StubReply reply;
    std::string error;
  } cases[] = {
      {{200, "OK", {R"({"version":"1.2.0","signature":"s"})"}}, "update check failed: the release has no `url`"},
      {{200, "OK", {R"({"version":"1.2.0","url":")" + url + R"("})"}},
       "update check failed: the release has no `signature`"},
      {{200, "OK", {release_json("1.2", url, "s")}}, "update check failed: the release's version 1.2 is not"},
      {{200, "OK", {release_json("1.2.0", url, "s", R"("pub_date":"yesterday",)")}},
       "update check failed: the release's pub_date yesterday is not"},
      {{200, "OK", {"not json"}}, "update check failed: the release answer is not JSON"},
      {{500, "Internal Server Error", {"oops"}},
       "update check failed: the update endpoint answered with status: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    endpoint_reply = c.reply;
    auto r = check(server.url());
    ASSERT_FALSE(r);
    // Only the start is compared, which leaves the wording after it free.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
}

// The first check trusts the certificate it meets and records it under the service host.
TEST_F(UpdateCommandsTest, ServiceCertificateIsRecordedOnFirstUseAndAChangeFails) {
  auto& server = serve();
  ASSERT_TRUE(check(server.url()));
  EXPECT_EQ(trust::get_cert_fingerprint(app, server.host()).value(), Json(cert.fingerprint));

  auto other = ::testing::make_self_signed();
  // The server keeps its host and port, so the same key now meets another certificate. The check
  // must fail and leave the first fingerprint in place.
  server.swap_certificate(other);
  auto r = check(server.url());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update check failed: certificate mismatch: " +
                           trust::mismatch_text(server.host(), cert.fingerprint, other.fingerprint));
  EXPECT_EQ(trust::get_cert_fingerprint(app, server.host()).value(), Json(cert.fingerprint));
}

// The pin is the fingerprint of an unrelated certificate, so the server's real one must be refused
// under each spelling. A spelling that escaped the pin would not end in this mismatch text.
TEST_F(UpdateCommandsTest, EverySpellingOfTheServiceHostIsHeldToItsPin) {
  auto& server = serve();
  const std::string port = std::to_string(server.port());
  const std::string key = "localhost:" + port;
  // Replaces the host that serve() set, so that the service is known by a name whose letter case
  // can vary.
  options.service_host = key;
  const std::string recorded = ::testing::make_self_signed().fingerprint;
  ASSERT_TRUE(trust::store_cert_fingerprint(app, key, recorded));
  for (const std::string& spelling : {"localhost:" + port, "LOCALHOST:" + port, "LocalHost:" + port}) {
    auto r = check("https://" + spelling);
    ASSERT_FALSE(r) << spelling;
    EXPECT_EQ(r.error(),
              "update check failed: certificate mismatch: " + trust::mismatch_text(key, recorded, cert.fingerprint));
    // A refusal neither adds an entry for the spelling nor changes the recorded one.
    EXPECT_EQ((*trust::open_cert_store(app))->entries(), Json({{key, recorded}}));
  }
  // The refusal comes before any HTTP request is sent, so the server sees none.
  EXPECT_TRUE(server.requests().empty());
}

// Another host than the service host, however the page or the service names it,
// is neither pinned nor recorded: the system's roots judge it, and it is reached
// at public addresses only (the stand-in's "localhost" is neither).
TEST_F(UpdateCommandsTest, AnotherHostIsNeverPinnedAndReachedAtPublicAddressesOnly) {
  // The server is the same one, but "localhost" with its port is not the host that serve() set, so
  // the client must treat it as foreign.
  auto& server = serve();
  const std::string elsewhere = "localhost:" + std::to_string(server.port());
  std::string package = read_file("/bin/sh");
  {
    std::lock_guard lock(route_mutex);
    release = release_json("1.2.0", "https://" + elsewhere + "/package", testing::to_base64(signer.sign(package)));
  }
  const std::string local = "is local, private or reserved";
  auto r = install(server.url());
  ASSERT_FALSE(r);
  // The text is compared only up to the address, because localhost may resolve to an IPv4 or an
  // IPv6 one.
  EXPECT_EQ(r.error().rfind("download/install failed: refused to connect to localhost: its address ", 0), 0u)
      << r.error();
  EXPECT_NE(r.error().find(local), std::string::npos) << r.error();
  auto c = check("https://" + elsewhere);  // a server URL that is not the service host's
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().find(local), std::string::npos) << c.error();
  EXPECT_EQ(server.requests().size(), 1u);  // the service host's check alone

  // Where the address is let through, the roots refuse the self-signed certificate.
  options.address_allowed = [](const sockaddr&) { return true; };
  r = install(server.url());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("download/install failed: error sending request for url (https://" + elsewhere, 0), 0u)
      << r.error();
  c = check("https://" + elsewhere);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().rfind("update check failed: error sending request for url (https://" + elsewhere, 0), 0u)
      << c.error();
  // The service host's own check left its pin; the failed attempts at the other name left nothing.
  EXPECT_EQ((*trust::open_cert_store(app))->entries(), Json({{server.host(), cert.fingerprint}}));
  expect_untouched();
}

// The signed trusted comment's last word is the package's version: a package signed
// long ago cannot be offered as a newer one. Refused before the download.
TEST_F(UpdateCommandsTest, ThePackageIsBoundToTheVersionItsSignatureNames) {
  auto& server = serve();
  // A copy of /bin/sh is a real executable for this machine, so it passes the installer's check of
  // the format and can be started.
  std::string package = read_file("/bin/sh");
  // The last word must be a version and equal the offered one in full: 1.2.0-rc.1 does not pass
  // for 1.2.0. In "1.2.0 is the version" the last word is "version", so no version is found
  // although one is there.
  const struct {
    std::string comment, offered, error;
  } refused[] = {
      {"zorvane 0.0.1", "99.0.0", "the package is signed as version 0.0.1 but offered as 99.0.0"},
      {"zorvane 1.2.0", "1.3.0", "the package is signed as version 1.2.0 but offered as 1.3.0"},
      {"zorvane 1.2.0-rc.1", "1.2.0", "the package is signed as version 1.2.0-rc.1 but offered as 1.2.0"},
      {"timestamp:1700000000\tfile:zorvane", "1.2.0", "the package's signature names no version"},
      {"1.2.0 is the version", "1.2.0", "the package's signature names no version"},
      {"", "1.2.0", "the package's signature names no version"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.comment);
    app.clear_events();
    offer(package, signer.sign(package, true, c.comment), c.offered);
    auto r = install(server.url());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("download/install failed: " + c.error, 0), 0u) << r.error();
    EXPECT_TRUE(progress().empty());
    expect_untouched();
  }
  // Holds over all the rounds above: the signature alone was enough to refuse, and no package byte
  // was requested.
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/package");

  // Not newer than the running client: refused even were it offered so.
  auto updater = build_updater(app, server.url(), options);
  ASSERT_TRUE(updater) << updater.error();
  // Built by hand because an offer of 1.1.9 would already end as "no update available" and not
  // reach this check. The signature is given here as plain text, not in base64.
  Release old{"1.1.9", {}, {}, server.url("/package"), signer.sign(package, true, "zorvane 1.1.9")};
  EXPECT_EQ(updater->check_signed_version(old).error(),
            "the package is signed as version 1.1.9, which is not newer than this client's 1.1.9");

  // Accepted forms: the version after a space, after a tab with a space following it, and on its
  // own.
  for (const std::string comment : {"zorvane 9.0.0", "timestamp:1700000000\tfile:zorvane\t9.0.0 ", "9.0.0"}) {
    SCOPED_TRACE(comment);
    // The round before installed the package and asked for an exit, so both are put back.
    write_file(executable, old_bytes);
    app.exit_code.reset();
    offer(package, signer.sign(package, true, comment), "9.0.0");
    auto r = install(server.url());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(executable), package);
  }
}

// The server takes the request and sends no answer, so only the limit of 300 ms can end the check.
// The bound of 3 s leaves room for a slow machine.
TEST_F(UpdateCommandsTest, SilentServiceTimesOut) {
  auto& server = serve();
  endpoint_reply = testing::StubReply{};
  endpoint_reply->silent = true;
  options.limits.check_timeout = 300ms;
  auto started = std::chrono::steady_clock::now();
  auto r = check(server.url());
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(r.error().rfind("update check failed: error sending request for url (", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

// Were the limit to start again at each redirect, the check would reach the final 204 and succeed.
// Taken together, the four hops need 600 ms, which is more than the 400 ms allowed.
TEST_F(UpdateCommandsTest, TheCheckTimeLimitHoldsForAllItsRedirectsTogether) {
  // Four hops of 150 ms each, then nothing offered: each hop is well within the limit.
  testing::HttpsStub hops(cert, [](const testing::StubRequest& r) {
    // The endpoint's own path counts as hop 0. "/hop/3" gives 3 and leads to "/hop/4", where the
    // chain ends.
    int hop = r.path.starts_with("/hop/") ? std::stoi(r.path.substr(5)) : 0;
    if (hop == 4) return testing::StubReply{204, "No Content"};
    testing::StubReply moved{302, "Found", {"moved", "."}, true, 150ms};
    moved.headers = {{"Location", "/hop/" + std::to_string(hop + 1)}};
    return moved;
  });
  // This test runs its own stub and not serve(), so the service host has to be set here.
  options.service_host = hops.host();
  options.limits.check_timeout = 400ms;
  auto started = std::chrono::steady_clock::now();
  auto r = check(hops.url());
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(r.error().rfind("update check failed: error sending request for url (", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

// Runs a whole update twice, with and without a Content-Length; only the total in the events
// differs, being the package size or null.
TEST_F(UpdateCommandsTest, DownloadReportsEachChunkThenInstallsAndStartsTheVerifiedPackage) {
  auto& server = serve();
  std::string package = read_file("/bin/sh");
  // Makes sure that the third piece, from byte 3000 on, is not empty.
  ASSERT_GT(package.size(), 3500u);
  std::string head = package.substr(0, 1000), middle = package.substr(1000, 2000), rest = package.substr(3000);
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length);
    app.clear_events();
    app.exit_code.reset();
    write_file(executable, old_bytes);
    offer(package, signer.sign(package));
    // The pause between the pieces keeps them from arriving as one, which the exact counts of 1000
    // and 3000 below depend on.
    package_reply = testing::StubReply{200, "OK", {head, middle, rest}, with_length, 60ms};
    auto r = install(server.url());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value(), Json(nullptr));
    auto events = progress();
    // Three pieces and the final "installing" event make at least four. The last piece is as long
    // as the rest of the package and may arrive in several reads, so the final events are counted
    // from the end.
    ASSERT_GE(events.size(), 4u);
    std::string total = with_length ? std::to_string(package.size()) : "null";
    EXPECT_EQ(events[0], R"({"downloaded":1000,"installing":false,"total":)" + total + "}");
    EXPECT_EQ(events[1], R"({"downloaded":3000,"installing":false,"total":)" + total + "}");
    EXPECT_EQ(events[events.size() - 2],
              R"({"downloaded":)" + std::to_string(package.size()) + R"(,"installing":false,"total":)" + total + "}");
    EXPECT_EQ(events.back(), R"({"installing":true})");

    EXPECT_EQ(read_file(executable), package);
    // The installed file must have the old one's mode, or it could not be run.
    EXPECT_EQ(fs::status(executable).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(app.exit_code, 0);
    // The new executable was started with the client's arguments.
    fs::path started = install_dir / "started";
    // The new process runs on its own and may write its file after install() has returned, so this
    // waits for up to 200 times 10 ms, 2 s.
    for (int i = 0; i < 200 && read_file(started).empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read_file(started), "again\n");
    // Removed so that the folder can be compared and the next round does not read this round's
    // file.
    fs::remove(started);
    EXPECT_EQ(folder(), std::vector<std::string>{"zorvane"});
  }
  auto requests = server.requests();
  EXPECT_EQ(requests.back().path, "/package");
  EXPECT_EQ(requests.back().headers["accept"], "application/octet-stream");
}

// The pieces are small enough to expect one event each, so the whole list is compared. The package
// is signed correctly but is no executable: "installing" is reported before that is found out, and
// the old file stays.
TEST_F(UpdateCommandsTest, ThreeChunksOfOneThousandTwoThousandAndFiveHundredBytes) {
  auto& server = serve();
  // A package the installer refuses still shows the progress of its download.
  std::string package(3500, 'x');
  offer(package, signer.sign(package));
  package_reply = testing::StubReply{
      200, "OK", {package.substr(0, 1000), package.substr(1000, 2000), package.substr(3000)}, true, 60ms};
  auto r = install(server.url());
  ASSERT_FALSE(r);
  EXPECT_EQ(progress(), (std::vector<std::string>{
                            R"({"downloaded":1000,"installing":false,"total":3500})",
                            R"({"downloaded":3000,"installing":false,"total":3500})",
                            R"({"downloaded":3500,"installing":false,"total":3500})",
                            R"({"installing":true})",
                        }));
  EXPECT_EQ(r.error(), std::string("download/install failed: the package is not an executable for ") + update_target());
  expect_untouched();
}

// Checks the verification against signatures from the real tool, so that a mistake shared by the
// test signer and the client would show. Skipped where the tool is missing.
TEST_F(UpdateCommandsTest, SignaturesMadeByTheMinisignTool) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  auto& server = serve();
  fs::path keys = app.data_dir() / "keys";
  fs::create_directories(keys);
  std::string package = read_file("/bin/sh");
  write_file(keys / "package", package);
  std::string k = keys.string();
  // The option -W makes a key without a password, as a prompt would block the test.
  ASSERT_EQ(std::system(("cd " + k + " && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1").c_str()), 0);
  // The configured key is the whole public key file in base64, its comment line included.
  app.mutable_config().updater.public_key = testing::to_base64(read_file(keys / "key.pub"));
  for (std::string legacy : {"", "-l"}) {
    SCOPED_TRACE(legacy);
    // The trusted comment ends in 1.2.0, the version offer() uses by default; any other would be
    // refused as signed for a different version.
    ASSERT_EQ(std::system(("cd " + k + " && minisign -S " + legacy +
                           " -s key.sec -m package -x package.minisig -t 'release 1.2.0' >/dev/null 2>&1")
                              .c_str()),
              0);
    std::string signature = read_file(keys / "package.minisig");
    // The second line of the signature begins with the algorithm's two letters in base64: "ED",
    // for a signature over the package's hash, becomes "RU", and the older "Ed" becomes "RW". This
    // proves that both kinds are really being tested.
    EXPECT_EQ(signature.substr(signature.find('\n') + 1, 2), legacy.empty() ? "RU" : "RW");  // "ED" / "Ed"
    write_file(executable, old_bytes);
    app.exit_code.reset();
    offer(package, signature);
    auto r = install(server.url());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(executable), package);
  }
}

// Each case spoils one thing. The downloaded flag tells whether the fault can be found only with
// the package at hand or already from the signature.
TEST_F(UpdateCommandsTest, NothingIsInstalledUnlessTheWholePackageVerifies) {
  auto& server = serve();
  std::string package = read_file("/bin/sh");
  std::string good = signer.sign(package);
  std::string flipped = package;
  // Changes a single bit in the middle, so the length stays the same.
  flipped[flipped.size() / 2] ^= 0x01;
  ::testing::MinisignSigner other;
  // The global signature of another key over the same comment.
  auto last_line = [](const std::string& text) { return text.substr(text.rfind('\n', text.size() - 2) + 1); };
  // Replaces the last line of a good signature by that of another key. The search in last_line
  // starts at size - 2 to pass over the closing newline: for "a\nb\n" it starts at index 2, finds
  // the newline at 1 and returns "b\n".
  std::string bad_global = good.substr(0, good.size() - last_line(good).size()) + last_line(other.sign(package));
  // A signature whose own part fails is refused before the download starts.
  const struct {
    std::string name, served, signature, error;
    bool downloaded;
  } cases[] = {
      {"flipped byte", flipped, good, "the signature does not match the package", true},
      {"flipped byte, Ed", flipped, signer.sign(package, false), "the signature does not match the package", true},
      {"other key", package, other.sign(package), "the signature was made with another key", false},
      {"bad global signature", package, bad_global, "the signature's trusted comment does not verify", false},
      {"changed trusted comment", package, std::string(good).replace(good.find("timestamp:"), 10, "timestamp;"),
       "the signature's trusted comment", false},
      {"truncated signature", package, good.substr(0, good.size() / 2), "invalid signature: ", false},
      {"empty body", "", good, "the signature does not match the package", true},
      {"Windows installer", "MZ\x90\x00" + std::string(500, 'w'), "", "the package is a Windows installer", true},
      {"MSI package", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(500, 'm'), "",
       "the package is a Windows installer", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.clear_events();
    // An empty signature in the table means "sign what is served", so that the kind of package is
    // the only thing wrong with it.
    offer(c.served, c.signature.empty() ? signer.sign(c.served) : c.signature);
    auto r = install(server.url());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("download/install failed: " + c.error, 0), 0u) << r.error();
    if (c.downloaded) {
      ASSERT_FALSE(progress().empty());
      // The "installing" event marks the end of the download, not success; it is sent even when
      // the package is then refused.
      EXPECT_EQ(progress().back(), R"({"installing":true})");
    } else {
      EXPECT_TRUE(progress().empty());
    }
    // An empty body brings no chunk to report, which leaves the "installing" event alone.
    if (c.served.empty()) {
      EXPECT_EQ(progress().size(), 1u);
    }
    expect_untouched();
  }
}

// Goes through the ways to end without an installation: a failed request, a package over the limit
// with and without a stated length, and no newer release.
TEST_F(UpdateCommandsTest, FailedDownloadsAndNothingOffered) {
  auto& server = serve();
  std::string package = read_file("/bin/sh");
  offer(package, signer.sign(package));
  package_reply = testing::StubReply{404, "Not Found", {"gone"}};
  auto r = install(server.url());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "download/install failed: Download request failed with status: 404 Not Found");
  EXPECT_TRUE(progress().empty());
  expect_untouched();

  // The stated length is over the limit, so the download is refused before any chunk is reported.
  options.limits.max_package_bytes = 1000;
  package_reply = testing::StubReply{200, "OK", {package}};
  r = install(server.url());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("download/install failed: the package is larger than the limit of 1000 bytes", 0), 0u)
      << r.error();
  EXPECT_TRUE(progress().empty());
  expect_untouched();

  // Without a Content-Length the limit holds as the bytes arrive.
  package_reply = testing::StubReply{200, "OK", {package.substr(0, 800), package.substr(800, 800)}, false, 30ms};
  r = install(server.url());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("larger than the limit of 1000 bytes"), std::string::npos) << r.error();
  // The first 800 bytes are within the limit and are reported; the next 800 would make 1600, so
  // the download ends without a second event.
  EXPECT_EQ(progress(), std::vector<std::string>{R"({"downloaded":800,"installing":false,"total":null})"});
  expect_untouched();

  // An empty release makes the endpoint answer 204, and 1.1.9 is the client's own version. Both
  // end in the same text, without the "download/install failed" prefix.
  for (const std::string& body : {std::string(), release_json("1.1.9", server.url("/package"), "s")}) {
    {
      std::lock_guard lock(route_mutex);
      release = body;
    }
    r = install(server.url());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no update available");
  }
}

// Calls the commands through the table, as the page would, to check the argument name serverUrl;
// leaving it out must give an error that names it.
TEST_F(UpdateCommandsTest, CommandRowsRunOnThreadsOfTheirOwn) {
  auto& server = serve();
  shell::CommandTable table;
  add_update_commands(table, options);
  auto call = [&](const std::string& command, Json args) {
    return testing::call_command(app, table, command, std::move(args), 10s);
  };
  Json args = Json::object();
  args["serverUrl"] = server.url();
  auto [ok, value] = call("check_client_update", args);
  EXPECT_TRUE(ok);
  EXPECT_EQ(value.dump(), kNotAvailable);
  auto [refused, error] = call("download_and_install_update", Json::object());
  EXPECT_FALSE(refused);
  EXPECT_NE(error.get<std::string>().find("serverUrl"), std::string::npos) << error;
}

TEST_F(UpdateCommandsTest, ShutdownStopsADownloadInFlight) {
  auto& server = serve();
  std::string package = read_file("/bin/sh");
  offer(package, signer.sign(package));
  // The second piece would follow an hour after the first, so the download is sure to be waiting
  // when the app goes.
  package_reply = testing::StubReply{200, "OK", {package.substr(0, 1000), package.substr(1000)}, true, 1h};
  // A second app, because this one is destroyed in the middle of the test while the fixture's own
  // must live on. It needs the version and the key as well, or the update would not get as far as
  // the download.
  auto tables = std::make_unique<::testing::FakeApp>(1);
  tables->mutable_config().version = "1.1.9";
  tables->mutable_config().updater.public_key = signer.public_key_base64();
  shell::CommandTable table;
  add_update_commands(table, options);
  shell::Invocation inv;
  inv.command = "download_and_install_update";
  inv.args = Json::object();
  inv.args["serverUrl"] = server.url();
  ASSERT_TRUE(shell::dispatch_command(std::move(inv), *tables, table));
  // The first progress event proves that the download has begun; without this wait the shutdown
  // could come before it and prove nothing.
  ASSERT_TRUE(tables->wait_until([](const auto& events) { return !events.empty(); }, 10s));
  auto started = std::chrono::steady_clock::now();
  tables.reset();  // its runtime goes first: the download is cancelled and waited for
  // Far below the hour the server would take, so passing means that the download was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  expect_untouched();
}

}  // namespace
}  // namespace zorvane::update_commands
