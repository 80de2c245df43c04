#include "trust/cert_store.hpp"

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <spdlog/spdlog.h>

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

// The member that says the saved trust was lost: a host without a pin is then not
// trusted on first use but goes through the user's confirmation. Not a host key's
// form, and a boolean, which no command writes.
constexpr const char* kConfirmFirstUse = "zorvane:confirm-first-use";

enum class FileState { usable, damaged };

// What the file on disk is, before the key-value store loads it (which would move a
// damaged file aside and start empty: for certificates, trusting anything anew).
// The texts name the file, not its folder: they reach the page.
Result<FileState> inspect_store_file(const fs::path& path) {
  const std::string name = path.filename().string();
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec) return fail(name + ": " + ec.message());
    return FileState::usable;
  }
  if (!fs::is_regular_file(path, ec)) return fail(name + " is not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + name);
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("cannot read " + name);
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  return parsed.is_object() ? FileState::usable : FileState::damaged;
}

bool confirms_first_use(const shell::KvStore& store) { return store.get(kConfirmFirstUse) == Json(true); }

// The pin of a host: its member under the trust key, else the members an earlier
// release wrote under another spelling of it ("Host:8443", "host:443"). Spellings
// that disagree pin nothing anyone can trust: they count as a changed certificate.
struct Pin {
  std::optional<std::string> fingerprint;
  bool conflicting = false;
};

Pin pin_of(const shell::KvStore& store, const std::string& host) {
  const std::string key = host_key_of_authority(host);
  auto own = store.get(key);
  if (own) return {own->is_string() ? std::optional(own->get<std::string>()) : std::nullopt};
  Pin pin;
  const Json entries = store.entries();
  for (const auto& [name, value] : entries.items()) {
    if (!value.is_string() || name == kConfirmFirstUse || host_key_of_authority(name) != key) continue;
    auto fingerprint = value.get<std::string>();
    if (pin.fingerprint && *pin.fingerprint != fingerprint) pin.conflicting = true;
    if (!pin.fingerprint) pin.fingerprint = std::move(fingerprint);
  }
  return pin;
}

// Members of an earlier release's spellings move under their trust key, so the file
// holds one member per host again. Spellings that disagree stay until the user
// accepts a certificate for that host.
void migrate_spellings(shell::KvStore& store) {
  bool changed = false;
  for (const auto& name : store.keys()) {
    const std::string key = host_key_of_authority(name);
    if (name == kConfirmFirstUse || key == name) continue;
    Pin pin = pin_of(store, key);
    if (pin.conflicting) continue;
    if (!store.get(key) && pin.fingerprint) store.set(key, *pin.fingerprint);
    store.remove(name);
    changed = true;
  }
  if (!changed) return;
  if (auto saved = store.save(); !saved)
    spdlog::warn("the certificate store keeps its old host spellings: {}", saved.error());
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
  Pin pin = pin_of(store, host);
  if (pin.conflicting) return std::nullopt;
  return pin.fingerprint;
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
  if (opened.contains(path)) {
    auto store = app.store(kCertStoreName);
    if (!store) return fail(open_failure(store.error()));
    return store;
  }
  auto state = inspect_store_file(path);
  if (!state) return fail(open_failure(state.error()));
  if (*state == FileState::damaged) {
    // Kept for whoever wants to look into it; the trust it held is gone.
    auto aside = shell::set_aside(path);
    if (!aside) return fail(open_failure(std::string(kCertStoreName) + " is damaged: " + aside.error()));
    spdlog::error("the certificate store was damaged; kept aside as {}", aside->filename().string());
  }
  auto store = app.store(kCertStoreName);
  if (!store) return fail(open_failure(store.error()));
  if (*state == FileState::damaged) {
    (*store)->set(kConfirmFirstUse, true);
    // Unsaved, it still holds for this run.
    if (auto saved = (*store)->save(); !saved) spdlog::error("the certificate store: {}", saved.error());
  }
  migrate_spellings(**store);
  opened.insert(path);
  return store;
}

Result<Json> get_cert_fingerprint(const shell::AppHandle& app, const std::string& host) {
  if (host.empty()) return fail("host must not be empty");
  auto store = open_cert_store(app);
  if (!store) return Error{store.error()};
  auto stored = pin_of(**store, host).fingerprint;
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

std::string unconfirmed_text(const std::string& host, const std::string& current) {
  return "Certificate of " + host +
         " needs confirmation: the saved certificate trust was damaged.\nCurrent: " + current +
         "\nUse accept_cert_fingerprint to trust the certificate.";
}

std::string mismatch_text(const std::string& host, const std::string& stored, const std::string& current) {
  return "Certificate fingerprint changed for " + host + ".\nStored:  " + stored + "\nCurrent: " + current +
         "\nThis may indicate a man-in-the-middle attack or a server certificate rotation.\n"
         "Use accept_cert_fingerprint to trust the new certificate.";
}

TofuResult tofu_check(const shell::AppHandle& app, const std::string& host, const std::string& current) {
  auto store = open_cert_store(app);
  if (!store) return {TofuStatus::store_failed, store.error(), std::nullopt};
  const std::string key = host_key_of_authority(host);
  Pin pin = pin_of(**store, host);
  if (pin.fingerprint && !pin.conflicting && *pin.fingerprint == current)
    return {TofuStatus::trusted, {}, std::nullopt};
  if (pin.fingerprint) return {TofuStatus::mismatch, mismatch_text(key, *pin.fingerprint, current), pin.fingerprint};
  if (confirms_first_use(**store)) return {TofuStatus::mismatch, unconfirmed_text(key, current), std::nullopt};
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
