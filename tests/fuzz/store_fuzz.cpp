// libFuzzer target: the JSON key-value store's reader, which the certificate store
// (certs.json) and the settings store (settings.json) open at start. The input is
// the file. The store must hold exactly the file's object when the file is one, and
// otherwise start empty with the file kept aside, never overwritten and never thrown.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "shell/kv_store.hpp"

namespace {

namespace fs = std::filesystem;

void expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken expectation: %s\n", what);
  std::abort();
}

const fs::path& folder() {
  static const fs::path made = [] {
    spdlog::set_level(spdlog::level::off);  // every refused file is logged
    std::string pattern = (fs::temp_directory_path() / "zorvane-store-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path path = folder() / "store.json";
  for (const auto& entry : fs::directory_iterator(folder())) fs::remove(entry.path());
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(path, std::ios::binary) << bytes;

  zorvane::shell::KvStore store(path);
  auto expected = nlohmann::json::parse(bytes, nullptr, false);
  const bool usable = !expected.is_discarded() && expected.is_object();
  std::size_t files = 0;
  bool kept_aside = false;
  for (const auto& entry : fs::directory_iterator(folder())) {
    ++files;
    kept_aside = kept_aside || entry.path().filename().string().starts_with("store.json.corrupt-");
  }
  if (usable) {
    expect(store.entries() == expected, "the store holds the file's object");
    expect(store.keys().size() == expected.size(), "one key per member");
    expect(files == 1 && fs::exists(path), "a usable file stays where it is");
  } else {
    expect(store.entries() == nlohmann::json::object(), "an unusable file gives an empty store");
    expect(files == 1 && kept_aside && !fs::exists(path), "an unusable file is kept aside");
  }
  return 0;
}
