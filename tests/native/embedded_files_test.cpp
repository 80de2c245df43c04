// Serving the page's files: lookup with fallbacks, unpacking, content types, policy.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "lib/app_context.hpp"
#include "shell/embedded_files.hpp"

using namespace zorvane::shell;

namespace {

// Packs a few page files with Brotli, lists them in a table and checks what EmbeddedFiles serves
// for a request path: which entry, which content type and which bytes. Requests that match no
// usable entry fall back to the page shell, if the table has one. The remaining tests pin the
// security policy's text and how script hashes and the policy itself are put into a page.
std::vector<unsigned char> pack(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t n = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &n, out.data());
  out.resize(n);
  return out;
}

// The table holds raw pointers into the byte vectors, so these must stay unchanged for as long as
// files is used.
class EmbeddedFilesTest : public ::testing::Test {
 protected:
  EmbeddedFilesTest()
      : html(pack("<html><head><title>t</title></head><body></body></html>")),
        js(pack(std::string(10000, 'x'))),  // several 4 KiB output chunks
        css(pack("body{}")),
        wasm(pack(std::string("\0asm\1\0\0\0", 8))),
        corrupt{1, 2, 3, 4, 5},
        table{{"/assets/index-A.js", js.data(), js.size(), 10000},
              {"/assets/style-B.css", css.data(), css.size(), 6},
              {"/broken.js", corrupt.data(), corrupt.size(), 5},
              {"/index.html", html.data(), html.size(), 0},
              {"/rnnoise.wasm", wasm.data(), wasm.size(), 8}},
        files(table, std::size(table), hashes, std::size(hashes)) {}

  // Members are initialised in the order of declaration: the vectors first, then the table that
  // points into them, then files, which is built from the table.
  std::vector<unsigned char> html, js, css, wasm, corrupt;
  // Entries stand in ascending path order. Their last number is the unpacked length for the
  // script, style and wasm entries, such as 6 for body{}; the page gives 0 and is still served.
  EmbeddedFile table[5];
  const char* hashes[2] = {"'sha256-one'", "'sha256-two'"};
  EmbeddedFiles files;
};

TEST_F(EmbeddedFilesTest, LookupTable) {
  struct Case {
    const char* request;
    const char* key;
    const char* type;
  };
  // Doubled slashes, %2F and backslashes all end up as a single slash before the lookup. A path
  // without an entry gets the page, so client routes such as /channels/42/messages load it, and so
  // does an unknown script, with the type text/html.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets", "/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/channels/42/messages", "/index.html", "text/html"},
      {"/assets/unknown.js", "/index.html", "text/html"},
      {"/broken.js", "/index.html", "text/html"},  // corrupt bytes count as missing
      {"/assets/index-A.js", "/assets/index-A.js", "text/javascript"},
      {"//assets//index-A.js", "/assets/index-A.js", "text/javascript"},
      {"/assets%2Fstyle-B.css", "/assets/style-B.css", "text/css"},
      {"\\assets\\style-B.css", "/assets/style-B.css", "text/css"},
      {"/rnnoise.wasm", "/rnnoise.wasm", "application/wasm"},
  };
  for (const auto& c : cases) {
    auto served = files.serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
  }
  // Comparing the whole text catches a chunk that is lost or repeated while unpacking.
  EXPECT_EQ(files.serve("/assets/index-A.js")->bytes, std::string(10000, 'x'));
}

// With no /index.html in the table there is nothing to fall back to, so an unknown path yields no
// result, while an entry that exists is still served.
TEST_F(EmbeddedFilesTest, NothingWithoutThePageShell) {
  EmbeddedFile only_js[] = {table[0]};
  EmbeddedFiles partial(only_js, 1, hashes, 0);
  EXPECT_FALSE(partial.serve("/anything"));
  EXPECT_TRUE(partial.serve("/assets/index-A.js"));
}

TEST(PolicyTest, TextIsExact) {
  EXPECT_EQ(
      zorvane::lib::content_security_policy(),
      "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
      "connect-src 'self' https: wss: http://127.0.0.1:* ws://127.0.0.1:*; "
      "img-src 'self' data: blob: https://i.ytimg.com; media-src 'self' blob:; font-src 'self'; object-src 'none'; "
      "base-uri 'self'; frame-src https://youtube.com https://www.youtube.com");
}

TEST(PolicyTest, HashesGoToScriptSrcAndTheMetaIntoHead) {
  // The hashes join the end of script-src, not the end of the policy, and the directive after it
  // stays as it was.
  std::string p = policy_with_hashes("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src data:",
                                     {"'sha256-a'", "'sha256-b'"});
  EXPECT_EQ(p, "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-a' 'sha256-b'; img-src data:");
  // The meta goes directly after the opening head tag, because a policy given this way does not
  // cover content that precedes it. Double quotes become &quot; since they would end the
  // attribute; single quotes can stay.
  EXPECT_EQ(inject_policy_meta("<html><head><title>x</title></head></html>", "a 'b' \"c\""),
            "<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"a 'b' &quot;c&quot;\"><title>x</title>"
            "</head></html>");
}

}  // namespace
