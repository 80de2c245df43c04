/*
 * Keeps JSON objects in memory and hands callers that open the same path one shared store. open()
 * looks the path up in the process-wide registry and builds the store on first use; the
 * constructor clears leftovers, then loads the file, or tries to rename it when it holds no JSON
 * object. Reads and changes touch only data_ under mutex_, so they reach the disk only when save()
 * writes a snapshot.
 */
#include "shell/kv_store.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include <spdlog/spdlog.h>

#include "shell/plugins/file_io.hpp"

namespace zorvane::shell {
namespace fs = std::filesystem;

namespace {

// Every store opened in the process, by path: a store lives as long as the process.
struct Registry {
  std::mutex mutex;
  std::map<fs::path, std::shared_ptr<KvStore>> stores;
};
Registry& registry() {
  static Registry r;
  return r;
}

// A file we cannot use is kept beside the store instead of being overwritten later.
void keep_aside(const fs::path& path, const std::string& why) {
  auto kept = set_aside(path);
  if (!kept) {
    spdlog::error("key-value store {} is unusable ({}) and could not be kept aside: {}", path.string(), why,
                  kept.error());
  } else {
    spdlog::error("key-value store {} is unusable ({}); kept aside as {}", path.string(), why, kept->string());
  }
}

// What a save killed halfway leaves beside the file: "<name>.tmp" or "<name>.tmp-<digits>".
bool is_stale_temporary(const fs::path& candidate, const fs::path& path) {
  const std::string name = candidate.filename().string();
  const std::string stem = path.filename().string() + ".tmp";
  if (!name.starts_with(stem)) return false;
  std::string_view rest = std::string_view(name).substr(stem.size());
  if (rest.empty()) return true;
  // A lone "-" is refused here because all_of is true for an empty range: for "a.json",
  // "a.json.tmp-42" matches and "a.json.tmp-" does not.
  if (!rest.starts_with('-') || rest.size() == 1) return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Before the first save of the process: none of these belongs to a save in progress.
void remove_stale_temporaries(const fs::path& path) {
  std::error_code ec;
  fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // is_regular_file() follows links, so a link to a file needs the separate test to be left
    // alone.
    if (!is_stale_temporary(it->path(), path) || !it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec)) spdlog::info("removed {} left by an interrupted save", it->path().string());
  }
}
}  // namespace

Result<fs::path> set_aside(const fs::path& path) {
  auto stamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  fs::path backup = path;
  backup += ".corrupt-" + std::to_string(stamp);
  std::error_code ec;
  fs::rename(path, backup, ec);
  if (ec) return fail(ec.message());
  return backup;
}

KvStore::KvStore(fs::path path) : path_(std::move(path)) {
  remove_stale_temporaries(path_);
  std::error_code ec;
  if (!fs::exists(path_, ec)) return;
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    keep_aside(path_, "cannot be read");
    return;
  }
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  // With exceptions off, bad text, an empty file included, comes back as a discarded value.
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    keep_aside(path_, parsed.is_discarded() ? "not JSON" : "not a JSON object");
    return;
  }
  // data_ has to stay an object, as the keyed lookups, inserts and erases below rely on it; a file
  // holding [] was turned away above.
  data_ = std::move(parsed);
}

std::shared_ptr<KvStore> KvStore::open(const fs::path& path) {
  std::error_code ec;
  // Spellings that differ, such as a path through ".." or a linked folder, meet in one entry this
  // way.
  fs::path key = fs::weakly_canonical(path, ec);
  if (ec) key = path;
  Registry& r = registry();
  // Held while the store is built too, so two threads opening a path for the first time cannot
  // each load it.
  std::lock_guard lock(r.mutex);
  auto& slot = r.stores[key];
  if (!slot) slot = std::make_shared<KvStore>(path);
  return slot;
}

std::vector<std::string> KvStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

// Returns a copy, usable after the lock is gone; a stored JSON null comes back as a value, not as
// nullopt.
std::optional<nlohmann::json> KvStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void KvStore::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  data_[key] = std::move(value);
}

bool KvStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  return data_.erase(key) > 0;
}

nlohmann::json KvStore::entries() const {
  std::lock_guard lock(mutex_);
  return data_;
}

Result<void> KvStore::save() {
  // Without this, two threads saving at once would share the temporary file,
  // and an older snapshot could be renamed over a newer one.
  std::lock_guard save_lock(save_mutex_);
  std::string text;
  {
    // Held only for the dump, so get() and set() need not wait for the disk.
    std::lock_guard lock(mutex_);
    // Invalid UTF-8 becomes U+FFFD in the written text; the default handler would throw.
    text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::error_code ec;
  fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());

  return write_file_atomically(path_, text, 0600);
}

}  // namespace zorvane::shell
