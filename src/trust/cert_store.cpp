#include "trust/cert_store.hpp"

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "tls/fingerprint.hpp"
#include "trust/host_key.hpp"

namespace zorvane::trust {
namespace fs = std::filesystem;

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_hex(char c) { return is_lower_hex(c) || (c >= 'A' && c <= 'F'); }

std::string ascii_lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The checks of the accepted form; the first offending character decides.
enum class FormFault { none, length, colon, hex };
FormFault form_fault(std::string_view fp) {
  if (fp.size() != tls::kFingerprintLength) return FormFault::length;
  for (std::size_t p = 0; p < fp.size(); ++p) {
    if (p % 3 == 2) {
      if (fp[p] != ':') return FormFault::colon;
    } else if (!is_hex(fp[p])) {
      return FormFault::hex;
    }
  }
  return FormFault::none;
}

std::string open_failure(const std::string& why) { return "failed to open certs store: " + why; }

// Whether the file on disk can become the store. The key-value store would move a
// damaged file aside and start empty; for certificates that means trusting again.
Result<void> usable_store_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec) return fail(path.string() + ": " + ec.message());
    return {};
  }
  if (!fs::is_regular_file(path, ec)) return fail(path.string() + " is not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("cannot read " + path.string());
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded()) return fail(path.string() + " is not valid JSON");
  if (!parsed.is_object()) return fail(path.string() + " does not hold a JSON object");
  return {};
}

// Sets the member and saves; a failed save takes the member back, so the open
// store never trusts what the file does not hold.
Result<void> set_and_save(shell::KvStore& store, const std::string& host, const std::string& value) {
  const std::string key = host_key_of_authority(host);
  auto previous = store.get(key);
  store.set(key, value);
  auto saved = store.save();
  if (saved) return {};
  if (previous) {
    store.set(key, *previous);
  } else {
    store.remove(key);
  }
  return fail("failed to persist cert fingerprint: " + saved.error());
}

std::optional<std::string> stored_text(const shell::KvStore& store, const std::string& host) {
  auto value = store.get(host_key_of_authority(host));
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::string host_key_from_url(std::string_view url) {
  constexpr std::string_view scheme = "wss://";
  if (url.size() >= scheme.size() && url.substr(0, scheme.size()) == scheme) url.remove_prefix(scheme.size());
  return host_key_of_authority(url.substr(0, url.find('/')));
}

std::string host_key_for_remote_host(std::string_view remote_host) { return host_key_of_authority(remote_host); }

Result<std::shared_ptr<shell::KvStore>> open_cert_store(const shell::AppHandle& app) {
  static std::mutex mutex;
  static std::set<fs::path> opened;  // files already loaded into their open store
  auto dir = app.app_data_dir();
  if (!dir) return fail(open_failure(dir.error()));
  fs::path path = *dir / kCertStoreName;
  std::lock_guard lock(mutex);
  if (!opened.contains(path)) {
    auto usable = usable_store_file(path);
    if (!usable) return fail(open_failure(usable.error()));
  }
  auto store = app.store(kCertStoreName);
  if (!store) return fail(open_failure(store.error()));
  opened.insert(path);
  return store;
}

Result<Json> get_cert_fingerprint(const shell::AppHandle& app, const std::string& host) {
  if (host.empty()) return fail("host must not be empty");
  auto store = open_cert_store(app);
  if (!store) return Error{store.error()};
  auto stored = stored_text(**store, host);
  return stored ? Json(*stored) : Json(nullptr);
}

Result<Json> store_cert_fingerprint(const shell::AppHandle& app, const std::string& host,
                                    const std::string& fingerprint) {
  std::string lower = ascii_lower(fingerprint);
  if (host.empty()) return fail("host must not be empty");
  if (lower.empty()) return fail("fingerprint must not be empty");
  switch (form_fault(lower)) {
    case FormFault::length:
      return fail("fingerprint must be a SHA-256 colon-hex string (95 chars)");
    case FormFault::colon:
      return fail("fingerprint must use colon-separated hex pairs");
    case FormFault::hex:
      return fail("fingerprint contains invalid hex character");
    case FormFault::none:
      break;
  }
  auto store = open_cert_store(app);
  if (!store) return Error{store.error()};
  auto saved = set_and_save(**store, host, lower);
  if (!saved) return Error{saved.error()};
  return Json(nullptr);
}

Result<Json> accept_cert_fingerprint(const shell::AppHandle& app, const std::string& host,
                                     const std::string& fingerprint) {
  if (host.empty() || fingerprint.empty()) return fail("host and fingerprint must not be empty");
  if (form_fault(fingerprint) != FormFault::none)
    return fail("fingerprint must be SHA-256 colon-hex format (e.g. aa:bb:cc:...)");
  auto store = open_cert_store(app);
  if (!store) return Error{store.error()};
  // Computed fingerprints are lower case; an upper-case copy would never match again.
  auto saved = set_and_save(**store, host, ascii_lower(fingerprint));
  if (!saved) return Error{saved.error()};
  return Json(nullptr);
}

const char* TofuResult::status_text() const {
  switch (status) {
    case TofuStatus::trusted:
      return "trusted";
    case TofuStatus::trusted_first_use:
      return "trusted_first_use";
    default:
      return "mismatch";
  }
}

std::string mismatch_text(const std::string& host, const std::string& stored, const std::string& current) {
  return "Certificate fingerprint changed for " + host + ".\nStored:  " + stored + "\nCurrent: " + current +
         "\nThis may indicate a man-in-the-middle attack or a server certificate rotation.\n"
         "Use accept_cert_fingerprint to trust the new certificate.";
}

TofuResult tofu_check(const shell::AppHandle& app, const std::string& host, const std::string& current) {
  auto store = open_cert_store(app);
  if (!store) return {TofuStatus::store_failed, store.error(), std::nullopt};
  auto stored = stored_text(**store, host);
  if (stored && *stored == current) return {TofuStatus::trusted, {}, std::nullopt};
  if (stored) return {TofuStatus::mismatch, mismatch_text(host_key_of_authority(host), *stored, current), stored};
  auto saved = set_and_save(**store, host, current);
  if (!saved) return {TofuStatus::store_failed, saved.error(), std::nullopt};
  return {TofuStatus::trusted_first_use, {}, std::nullopt};
}

Result<std::optional<std::string>> lookup_pinned_fingerprint(const shell::AppHandle& app, const std::string& key) {
  auto store = open_cert_store(app);
  if (!store) return Error{store.error()};
  return stored_text(**store, key);
}

}  // namespace zorvane::trust
