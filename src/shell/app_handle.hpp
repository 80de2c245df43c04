#pragma once
// What native code reaches of the shell: events to the page, the per-user folders,
// the key-value store, the asynchronous runtime and the process. The Qt shell
// implements it; tests use a fake (tests/native/fake_app.hpp).
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "shell/json.hpp"
#include "shell/kv_store.hpp"
#include "shell/runtime.hpp"

namespace zorvane::shell {

struct AppConfig;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every window. Safe from any thread; events reach the page
  // in the order they were emitted.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // The same for a payload that is a text, handed to the page as it is (a
  // received frame is not encoded once more on its way).
  virtual void emit_text(const std::string& event, std::string text) { emit(event, Json(std::move(text))); }

  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual Result<std::filesystem::path> app_log_dir() const = 0;

  // Opens a store file by name in the application data folder.
  Result<std::shared_ptr<KvStore>> store(const std::string& name) const {
    auto dir = app_data_dir();
    if (!dir) return fail(dir.error());
    return KvStore::open(*dir / name);
  }

  virtual Runtime& runtime() = 0;
  virtual const AppConfig& config() const = 0;

  // Ends the event loop and the process with `code` (any thread).
  virtual void exit(int code) = 0;
  // Starts a new instance of the client, then exits with 0 (any thread).
  virtual void restart() = 0;
};

}  // namespace zorvane::shell
