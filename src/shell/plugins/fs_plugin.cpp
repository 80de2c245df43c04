/*
 * Carries out the page's file operations: a call's path is extracted, checked against the call's
 * scope, and only then handed to the helper for its operation. The helpers report failure as a
 * Result instead of throwing filesystem errors, and the single Result that comes back becomes the
 * call's answer. Operations with nothing to return answer with JSON null.
 */
#include "shell/plugins/fs_plugin.hpp"

#include <fstream>
#include <iterator>

#include "core/base64.hpp"
#include "shell/plugins/file_io.hpp"
#include "shell/plugins/plugin_args.hpp"

namespace zorvane::shell {
namespace fs = std::filesystem;

namespace {

std::string failure(const std::string& what, const std::string& path, const std::string& why) {
  return "failed to " + what + " " + path + ": " + why;
}

Result<Json> read_dir(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return fail(failure("read directory", path, ec.message()));
  Json entries = Json::array();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // symlink_status does not follow links, so a link to a folder has isSymlink true and
    // isDirectory false.
    auto type = it->symlink_status(ec).type();
    // The next increment(ec) resets the error, so one lost entry does not fail the listing.
    if (ec) continue;  // vanished while listing
    Json entry{{"name", it->path().filename().string()},
               {"isDirectory", type == fs::file_type::directory},
               {"isFile", type == fs::file_type::regular},
               {"isSymlink", type == fs::file_type::symlink}};
    // The page bounds its log folder by the files' sizes.
    if (type == fs::file_type::regular) {
      // A separate error code: a failed size lookup only leaves "size" out of the entry.
      std::error_code size_ec;
      auto size = it->file_size(size_ec);
      if (!size_ec) entry["size"] = size;
    }
    entries.push_back(std::move(entry));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // shows up here; the partial list is dropped.
  if (ec) return fail(failure("read directory", path, ec.message()));
  return entries;
}

Result<Json> make_dir(const std::string& path, bool recursive) {
  std::error_code ec;
  if (recursive) {
    // Accepts a folder that already exists, unlike the branch below.
    fs::create_directories(path, ec);
  } else if (!fs::create_directory(path, ec) && !ec) {
    // create_directory returns false without an error when the folder is already there.
    ec = std::make_error_code(std::errc::file_exists);
  }
  if (ec) return fail(failure("create directory", path, ec.message()));
  return Json(nullptr);
}

Result<Json> remove_entry(const std::string& path) {
  std::error_code ec;
  // A missing path also gives false without an error. A folder must be empty, and a link is
  // removed rather than its target.
  if (!fs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return fail(failure("remove", path, ec.message()));
  return Json(nullptr);
}

Result<Json> read_text(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return fail(failure("read", path, ec ? ec.message() : std::string("not a file")));
  }
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that cannot be opened sets failbit without eofbit and ends here.
  if (!in && !in.eof()) return fail(failure("read", path, "read error"));
  return Json(std::move(text));
}

Result<Json> done(Result<void> r) {
  if (!r) return Error{r.error()};
  return Json(nullptr);
}

}  // namespace

void FsPlugin::handle(PluginCall call) { answer(call, run(call)); }

Result<Json> FsPlugin::run(const PluginCall& call) {
  auto path = string_arg(call, "path");
  if (!path) return Error{path.error()};

  PathScopeContext context{std::nullopt, chosen_.get()};
  if (auto log_dir = app_.app_log_dir()) context.app_log_dir = *log_dir;
  // Must stay ahead of every operation, since even "exists" would reveal something about a path
  // outside the scope.
  if (!path_in_scope(*path, call.scope, context)) return fail("forbidden path: " + *path);

  const std::string& op = call.operation;
  if (op == "exists") {
    std::error_code ec;
    return Json(fs::exists(*path, ec));
  }
  if (op == "mkdir") return make_dir(*path, bool_option(call, "recursive"));
  if (op == "read_dir") return read_dir(*path);
  if (op == "remove") return remove_entry(*path);
  if (op == "read_text_file") return read_text(*path);
  if (op == "write_text_file") {
    auto data = string_arg(call, "data");
    if (!data) return Error{data.error()};
    if (bool_option(call, "append")) return done(append_to_file(*path, *data));
    return done(write_file_atomically(*path, *data, 0644));
  }
  if (op == "write_file") {
    auto data = string_arg(call, "data");
    if (!data) return Error{data.error()};
    // Decoded before the writer starts, so bad Base64 leaves the existing file untouched.
    auto bytes = decode_base64(*data);
    if (!bytes) return invalid_plugin_args(call, "data", "not valid Base64");
    return done(write_file_atomically(*path, *bytes, 0644));
  }
  return fail("fs." + op + " is not supported");
}

}  // namespace zorvane::shell
