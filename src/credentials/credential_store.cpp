/*
 * Keeps sign-ins in the platform vault and exposes saving, loading and deleting them as commands.
 * A credential travels as a JSON blob: encoded on save, and checked again on load before any of it
 * is used. Each command reads its arguments first, then packs the vault call into a VaultWork that
 * in_turn runs on a separate thread. All three share one store, one lane and one mutex, so a load
 * issued after a save runs after it.
 */
#include "credentials/credential_store.hpp"

#include <cstdint>

#include "shell/async_mutex.hpp"
#include "shell/thread_task.hpp"

namespace zorvane::credentials {

namespace {

// Describes the first invalid sequence the way a strict UTF-8 decoder does;
// nothing when the bytes are valid.
std::optional<std::string> utf8_fault(const platform::VaultBytes& b) {
  std::size_t i = 0;
  const std::size_t n = b.size();
  while (i < n) {
    const std::uint8_t c = b[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    } else {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    std::uint32_t cp = c & (0xFF >> (len + 1));
    std::size_t good = 1;  // bytes that belong to a valid prefix
    for (; good < len; ++good) {
      // Reached only while the bytes so far fit, so input that merely stops early is told apart
      // from input with a wrong byte.
      if (i + good >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const std::uint8_t cont = b[i + good];
      if ((cont & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cont & 0x3F);
    }
    // A broken sequence reports the length of its valid prefix: F0 9F 41 stops with good at 2 and
    // says "2 bytes". A complete sequence with a forbidden value, such as C0 80, says "1 bytes".
    if (good < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return "invalid utf-8 sequence of " + std::to_string(good < len ? good : 1) + " bytes from index " +
             std::to_string(i);
    }
    i += len;
  }
  return std::nullopt;
}

// The parser's description without the characters it had read: those are the
// stored secret's.
std::string parse_description(const std::string& what) {
  std::string text = what;
  // Drops a leading tag such as "[json.exception.parse_error.101] "; the rfind from position 0 is
  // a starts-with test, so other text keeps its brackets.
  if (auto p = text.find("] "); p != std::string::npos && text.rfind("[json.exception", 0) == 0)
    text = text.substr(p + 2);
  // The parser quotes the input after this marker, so the rest of the message goes with it.
  if (auto p = text.find("; last read:"); p != std::string::npos) text = text.substr(0, p);
  return text;
}

Error vault_failure(const char* call, const platform::VaultError& e) {
  return fail(std::string(call) + " failed: " + e.text());
}

}  // namespace

// The host is used exactly as given: save, load and remove must get the same spelling to build the
// same name.
std::string target_name(const std::string& host) { return "zorvane/" + host; }

std::string encode_blob(const Credential& credential) {
  Json blob = Json::object();
  // Without a password the member is left out, not written as null.
  if (credential.password) blob["password"] = *credential.password;
  blob["token"] = credential.token;
  blob["username"] = credential.username;
  return blob.dump();
}

Result<Credential> decode_blob(const platform::VaultBytes& bytes) {
  // Checked ahead of the parser, so bad bytes get the message with their index and not a JSON
  // error.
  if (auto fault = utf8_fault(bytes)) return fail("credential blob is not valid UTF-8: " + *fault);
  Json blob;
  try {
    blob = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::parse_error& e) {
    return fail("credential blob is not valid JSON: " + parse_description(e.what()));
  }
  // Gives a pointer into blob, valid as long as blob is. A member of the wrong type counts as
  // missing, and so does every member when the blob is no object: "[]" ends as a missing username.
  auto text = [&](const char* key) -> const Json* {
    if (!blob.is_object()) return nullptr;
    auto it = blob.find(key);
    return it != blob.end() && it->is_string() ? &*it : nullptr;
  };
  const Json* username = text("username");
  if (!username) return fail("credential blob missing 'username' field");
  const Json* token = text("token");
  if (!token) return fail("credential blob missing 'token' field");
  Credential out{username->get<std::string>(), token->get<std::string>(), std::nullopt};
  // A password that is not a string is passed over, and the credential still loads without one.
  if (const Json* password = text("password")) out.password = password->get<std::string>();
  return out;
}

Json credential_json(const Credential& credential) {
  Json out = Json::object();
  out["username"] = credential.username;
  out["token"] = credential.token;
  if (credential.password) out["password"] = *credential.password;
  return out;
}

Result<void> CredentialStore::save(const std::string& host, const Credential& credential,
                                   const std::atomic<bool>& cancelled) {
  // The checks come before the vault is called, so a refused save leaves an existing entry as it
  // was.
  if (host.empty()) return fail("host must not be empty");
  if (credential.token.empty()) return fail("token must not be empty");
  if (credential.username.empty()) return fail("username must not be empty");
  const std::string blob = encode_blob(credential);
  const std::string label = "Zorvane sign-in for " + host + " (" + credential.username + ")";
  // The vault answers an error or nothing, so a value here means failure. The label carries the
  // host and username but not the token or password.
  if (auto e = vault_->write(target_name(host), label, platform::VaultBytes(blob.begin(), blob.end()), cancelled))
    return vault_failure("CredWriteW", *e);
  return {};
}

// Has three outcomes: an error, an empty optional when nothing is stored, or the credential.
// Callers must test the Result first and then the optional.
Result<std::optional<Credential>> CredentialStore::load(const std::string& host, const std::atomic<bool>& cancelled) {
  if (host.empty()) return fail("host must not be empty");
  auto read = vault_->read(target_name(host), cancelled);
  if (auto* e = std::get_if<platform::VaultError>(&read)) {
    // Not found is an ordinary answer here, unlike a vault that could not be read.
    if (e->code == platform::kVaultNotFound) return std::optional<Credential>{};
    return vault_failure("CredReadW", *e);
  }
  auto credential = decode_blob(std::get<platform::VaultBytes>(read));
  if (!credential) return Error{credential.error()};
  return std::optional<Credential>(std::move(*credential));
}

Result<void> CredentialStore::remove(const std::string& host, const std::atomic<bool>& cancelled) {
  if (host.empty()) return fail("host must not be empty");
  // An entry that is already gone counts as removed, so deleting twice succeeds.
  if (auto e = vault_->remove(target_name(host), cancelled); e && e->code != platform::kVaultNotFound)
    return vault_failure("CredDeleteW", *e);
  return {};
}

namespace {
using VaultWork = std::function<Result<Json>(const std::atomic<bool>& cancelled)>;

// The vault's calls in the order the page made them (the lane starts the tasks in
// that order, and the mutex hands itself on first come, first served), each on a
// thread of its own.
boost::asio::awaitable<Result<Json>> in_turn(shell::AsyncMutex& turn, VaultWork work) {
  // The guard lives in the coroutine until the thread's result is back; releasing it sooner would
  // let two vault calls overlap. The mutex is held by reference and must outlive the wait.
  auto guard = co_await turn.lock();
  co_return co_await shell::run_on_thread<Json>(std::move(work));
}
}  // namespace

void add_credential_commands(shell::CommandTable& table, std::shared_ptr<platform::CredentialVault> vault) {
  auto store = std::make_shared<CredentialStore>(std::move(vault));
  auto lane = std::make_shared<shell::TaskLane>();
  auto turn = std::make_shared<shell::AsyncMutex>();
  table.add_task(
      "save_credential",
      [store, turn](shell::CommandContext& ctx) -> boost::asio::awaitable<Result<Json>> {
        auto args = ctx.args();
        // Arguments are checked before the turn is taken, so a bad one is answered without waiting
        // for the vault. The first fault in the order host, username, token, password is the one
        // reported.
        auto host = args.text("host");
        if (!host) co_return Error{host.error()};
        auto username = args.text("username");
        if (!username) co_return Error{username.error()};
        auto token = args.text("token");
        if (!token) co_return Error{token.error()};
        auto password = args.optional_text("password");
        if (!password) co_return Error{password.error()};
        Credential credential{*username, *token, *password};
        // A local, not a temporary of the co_await expression (g++ 12 may destroy those twice).
        VaultWork work = [store, host = *host, credential](const std::atomic<bool>& cancelled) {
          if (auto saved = store->save(host, credential, cancelled); !saved) return Result<Json>(Error{saved.error()});
          return Result<Json>(Json(nullptr));
        };
        co_return co_await in_turn(*turn, std::move(work));
      },
      lane);
  table.add_task(
      "load_credential",
      [store, turn](shell::CommandContext& ctx) -> boost::asio::awaitable<Result<Json>> {
        auto host = ctx.args().text("host");
        if (!host) co_return Error{host.error()};
        VaultWork work = [store, host = *host](const std::atomic<bool>& cancelled) {
          auto loaded = store->load(host, cancelled);
          if (!loaded) return Result<Json>(Error{loaded.error()});
          // Null tells the page that nothing is stored; a failed read has already been answered as
          // an error.
          if (!*loaded) return Result<Json>(Json(nullptr));
          // The first star opens the Result, the second the optional inside it.
          return Result<Json>(credential_json(**loaded));
        };
        co_return co_await in_turn(*turn, std::move(work));
      },
      lane);
  table.add_task(
      "delete_credential",
      [store, turn](shell::CommandContext& ctx) -> boost::asio::awaitable<Result<Json>> {
        auto host = ctx.args().text("host");
        if (!host) co_return Error{host.error()};
        VaultWork work = [store, host = *host](const std::atomic<bool>& cancelled) {
          if (auto removed = store->remove(host, cancelled); !removed) return Result<Json>(Error{removed.error()});
          // The answer is null whether an entry was deleted or none existed.
          return Result<Json>(Json(nullptr));
        };
        co_return co_await in_turn(*turn, std::move(work));
      },
      lane);
}

}  // namespace zorvane::credentials
