// The voice relay's request head: where it ends, how it is rewritten, and what a
// remote host gives as server name.
#include <gtest/gtest.h>

#include "livekit_proxy/remote_host.hpp"
#include "livekit_proxy/request_head.hpp"

namespace zorvane::livekit_proxy {
namespace {

// A head of exactly `size` bytes ending in CR LF CR LF.
std::string head_of_size(std::size_t size) {
  std::string head = "GET / HTTP/1.1\r\nX-Pad: ";
  head.append(size - head.size() - 4, 'p');
  return head + "\r\n\r\n";
}

TEST(RequestHead, EndIsLookedForBeforeTheLimit) {
  {
    HeadReader reader;
    auto [step, used] = reader.feed(head_of_size(kMaxHeadBytes) + "behind");
    EXPECT_EQ(step, HeadReader::Step::complete);
    EXPECT_EQ(used, kMaxHeadBytes);  // nothing behind the head is taken
  }
  {
    HeadReader reader;  // the end lands on the first byte past the limit: still a head
    EXPECT_EQ(reader.feed(head_of_size(kMaxHeadBytes + 1)).step, HeadReader::Step::complete);
  }
  {
    HeadReader reader;
    auto [step, used] = reader.feed(head_of_size(kMaxHeadBytes + 2));
    EXPECT_EQ(step, HeadReader::Step::too_large);
    EXPECT_EQ(used, kMaxHeadBytes + 1);
  }
  {
    HeadReader reader;  // bare LF LF or CR CR is no end
    EXPECT_EQ(reader.feed("GET / HTTP/1.1\n\n\r\r\r\n\r").step, HeadReader::Step::more);
    EXPECT_EQ(reader.push('\n'), HeadReader::Step::complete);
  }
}

TEST(RequestHead, RewriteTable) {
  const std::string remote = "media.example:443";
  struct Case {
    std::string head;
    std::string expected;
  };
  const Case cases[] = {
      {"GET /rtc?a=1 HTTP/1.1\r\nHOST: 127.0.0.1:5000\r\norigin: app://main\r\nUpgrade: websocket\r\n"
       "Connection: Upgrade\r\nSec-WebSocket-Key: abc==\r\n\r\n",
       "GET /rtc?a=1 HTTP/1.1\r\nHost: media.example:443\r\nOrigin: https://media.example:443\r\n"
       "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: abc==\r\n\r\n"},
      // Only lines that begin with the names; every such line; nothing kept of them.
      {"GET / HTTP/1.1\r\nHostname: a\r\nX-Origin: b\r\n host: c\r\nHost:x\r\nhost: y\r\nOrIgIn:\r\n\r\n",
       "GET / HTTP/1.1\r\nHostname: a\r\nX-Origin: b\r\n host: c\r\nHost: media.example:443\r\n"
       "Host: media.example:443\r\nOrigin: https://media.example:443\r\n\r\n"},
      // A request line is never a header, even when it looks like one.
      {"host: first\r\n\r\n", "Host: media.example:443\r\n\r\n"},
      // Lone CR or LF do not split lines.
      {"GET / HTTP/1.1\r\nX: 1\nHost: no\r\nA: b\rHost: no\r\n\r\n",
       "GET / HTTP/1.1\r\nX: 1\nHost: no\r\nA: b\rHost: no\r\n\r\n"},
      // Invalid UTF-8 becomes U+FFFD; valid multi-byte text passes.
      {"GET / HTTP/1.1\r\nCookie: \xff\xc3\xa9\xe2\x82\r\n\r\n",
       "GET / HTTP/1.1\r\nCookie: \xEF\xBF\xBD\xc3\xa9\xEF\xBF\xBD\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_head(c.head, remote), c.expected) << c.head;
}

TEST(RequestHead, LossyDecodeReplacesEachMaximalInvalidPart) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},  // € and an emoji
      {"\xe0\x80", fffd + fffd},                                           // E0 needs A0..BF next
      {"\xf0\x90\x41", fffd + "A"},                                        // one part for a cut sequence
      {"\xc0\xaf", fffd + fffd},                                           // overlong
      {"\xed\xa0\x80", fffd + fffd + fffd},                                // a surrogate
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},                     // above U+10FFFF
      {"a\xe2\x82", "a" + fffd},                                           // cut at the end
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_lossy(in), out);
}

TEST(RemoteHost, ServerNameTable) {
  struct Case {
    std::string remote;
    std::string name;  // empty: refused
    bool is_ip;
    std::string error;
  };
  const Case cases[] = {
      {"[::1]:4433", "::1", true, ""},
      {"127.0.0.1:4433", "127.0.0.1", true, ""},
      {"h:443", "h", false, ""},
      {"Media.Example.com.:8443", "Media.Example.com.", false, ""},
      {"[[fe80::1]]:1", "fe80::1", true, ""},
      {"a..b:443", "", false, "invalid server name 'a..b': empty label"},
      {":443", "", false, "invalid server name '': empty name"},
      {"-a.b:443", "", false, "invalid server name '-a.b': label begins or ends with '-'"},
      {"a b:443", "", false, "invalid server name 'a b': invalid byte 0x20"},
      {"a/b:443", "", false, "invalid server name 'a/b': invalid character '/'"},
      {"h\r\nX: y:443", "", false, "invalid server name 'h\r\nX: y': invalid byte 0x0d"},
      {std::string(64, 'a') + ".b:1", "", false,
       "invalid server name '" + std::string(64, 'a') + ".b': label longer than 63 bytes"},
  };
  for (const auto& c : cases) {
    auto name = server_name_for(c.remote);
    if (c.name.empty() && c.error.size()) {
      ASSERT_FALSE(name) << c.remote;
      EXPECT_EQ(name.error(), c.error);
      continue;
    }
    ASSERT_TRUE(name) << c.remote << ": " << name.error();
    EXPECT_EQ(name->name, c.name);
    EXPECT_EQ(name->is_ip, c.is_ip) << c.remote;
  }
}

TEST(RemoteHost, ResolveTargetNeedsAPort) {
  auto v6 = resolve_target_for("[::1]:4433");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, "4433");
  for (const char* bad : {"host", "host:", "host:0", "host:65536", "host:+1", "host:44 3", "host:https"}) {
    EXPECT_FALSE(resolve_target_for(bad)) << bad;
  }
}

}  // namespace
}  // namespace zorvane::livekit_proxy
