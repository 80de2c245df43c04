// What a page call reaches first: the decoding of its argument text, the
// reading of the arguments by command rows and shell services, the copies and
// texts made of them; and the lookup of an embedded file by its URL path.
// An input whose first byte is odd is argument text (after that byte), an even
// one a URL path. A broken expectation aborts, as a crash does.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/call_args.hpp"
#include "shell/command_table.hpp"
#include "shell/embedded_files.hpp"
#include "shell/plugins/plugin_args.hpp"

using namespace zorvane;

namespace {

void expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken expectation: %s\n", what);
  std::abort();
}

void read_members(const Json& args) {
  std::vector<std::string> keys = {"key", "value", "vkCode", "message", "password", "options", "title", ""};
  if (args.is_object()) {
    for (const auto& [key, member] : args.items()) keys.push_back(key);
  }
  shell::Invocation inv;
  inv.command = "fuzz";
  inv.args = args;
  for (bool bytes : {false, true}) {
    inv.bytes_payload = bytes;
    shell::Args a(inv);
    for (const auto& key : keys) {
      auto text = a.text(key);
      auto optional = a.optional_text(key);
      auto number = a.i32(key);
      auto any = a.any(key);
      if (any && any->is_string()) expect(text && *text == any->get<std::string>(), "a string member reads as text");
      if (!any) expect(!text && !number, "an absent member fails every type");
      if (number && any) expect(any->is_number_integer() && any->get<std::int64_t>() == *number, "i32 keeps the value");
      (void)optional;
    }
  }
  shell::PluginCall call{"fuzz", args, {}, nullptr, shell::Responder([](bool, Json) {})};
  for (const auto& key : keys) {
    (void)shell::string_arg(call, key);
    (void)shell::option(call, key);
    (void)shell::bool_option(call, key);
    (void)shell::string_option(call, key);
  }
}

void fuzz_args(std::string_view text) {
  auto args = shell::decode_call_args(text);
  if (!args) {
    expect(args.error().rfind("a text holds", 0) == 0 || args.error().rfind("the arguments are", 0) == 0,
           "a refusal gives its reason");
    return;
  }
  read_members(*args);
  // The answer's text, the settings' copy, and the texts of a mismatch.
  std::string answer = args->dump(-1, ' ', false, Json::error_handler_t::replace);
  auto again = shell::decode_call_args(answer);
  expect(again && *again == *args, "what was decoded decodes again from its own text");
  auto stored = json_cast<nlohmann::json>(*args);
  expect(json_cast<nlohmann::json>(json_cast<Json>(stored)) == stored, "the copies keep the value");
  (void)json_type_mismatch(*args, "a string");
  if (args->is_structured()) {
    for (const auto& member : *args) (void)json_type_mismatch(member, "i32");
  }
}

// A few files of each kind the table serves, and two broken ones.
struct Table {
  std::vector<std::string> paths, contents, packed;
  std::vector<shell::EmbeddedFile> files;
  shell::EmbeddedFiles embedded{nullptr, 0, nullptr, 0};

  Table() {
    add("/index.html", "<!doctype html><head></head><p>page</p>");
    add("/assets/main.js", std::string(10000, 'j'));
    add("/a b.css", "p{}");
    add("/dir/index.html", "<head></head>dir");
    add("/rnnoise.wasm", std::string("\0asm\1\0\0\0", 8));
    add("/broken.js", "x", "not brotli at all");
    std::string whole = pack(std::string(5000, 't'));
    add("/truncated.js", "", whole.substr(0, whole.size() / 2));
    // The table points into the strings: made once all are in place.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      files.push_back({paths[i].c_str(), reinterpret_cast<const unsigned char*>(packed[i].data()), packed[i].size(),
                       contents[i].size()});
    }
    static const char* const hashes[] = {"'sha256-AAAA'"};
    embedded = shell::EmbeddedFiles(files.data(), files.size(), hashes, 1);
  }
  static std::string pack(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
  }
  void add(std::string path, std::string content, std::string stored = {}) {
    paths.push_back(std::move(path));
    packed.push_back(stored.empty() ? pack(content) : std::move(stored));
    contents.push_back(std::move(content));
  }
};

void fuzz_path(std::string_view path) {
  static const Table table;
  auto served = table.embedded.serve(path);
  if (served) {
    bool known = false;
    for (std::size_t i = 0; i < table.paths.size(); ++i) {
      if (served->key == table.paths[i]) {
        expect(served->bytes == table.contents[i], "a served file is the file as it was packed");
        expect(i < 5, "a broken file is never served");
        known = true;
      }
    }
    expect(known, "only a file of the table is served");
    expect(!served->content_type.empty(), "a served file has a content type");
    std::string page = shell::inject_policy_meta(served->bytes, shell::policy_with_hashes(path, {"'sha256-B'"}));
    expect(page.size() > served->bytes.size(), "the policy goes into the page");
  }
  (void)table.embedded.get(path);
  (void)shell::EmbeddedFiles::content_type_for(path, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    fuzz_args(rest);
  } else {
    fuzz_path(rest);
  }
  return 0;
}
