/*
 * Stores, looks up and clears secrets through libsecret's asynchronous calls, made blocking but
 * cancellable. Each vault method starts its call inside run_call, which turns a private main
 * context until the result arrives, then hands that result to the matching finish function. A
 * GError becomes a VaultError through vault_error and code_of. The methods share no state beyond
 * the constant schema, and the attributes passed on write must be the same on read and remove, or
 * the item is not found.
 */
#include "platform/credential_vault.hpp"

#include <atomic>
#include <cstdio>

#include <libsecret/secret.h>

namespace zorvane::platform {

// The code is padded to eight digits, so kVaultNotFound with its message reads "Element not found.
// (0x80070490)".
std::string VaultError::text() const {
  char code_text[16];
  std::snprintf(code_text, sizeof code_text, "0x%08X", static_cast<unsigned>(code));
  return message + " (" + code_text + ")";
}

namespace {

constexpr const char* kApplication = "com.zorvane.client";

const SecretSchema* schema() {
  // The entry with a null name ends the attribute list. The object is static because libsecret is
  // given a pointer to it that must outlast the asynchronous call.
  static const SecretSchema s = {"com.zorvane.client.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Sorts by error domain first, since the same number means different things in different domains.
// A call ended through its cancellable normally fails with G_IO_ERROR_CANCELLED, so callers see
// kVaultUnavailable for it.
std::uint32_t code_of(const GError* error) {
  if (error->domain == SECRET_ERROR) {
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return kVaultNotFound;
    if (error->code == SECRET_ERROR_IS_LOCKED) return kVaultAccessDenied;
    return kVaultFailure;
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
        return kVaultAccessDenied;
      default:
        return kVaultUnavailable;  // no bus, no service, no answer
    }
  }
  if (error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR) return kVaultUnavailable;
  return kVaultFailure;
}

// Takes ownership of the error.
VaultError vault_error(GError* error) {
  // Message and code are copied out before the error is freed.
  VaultError out{error->message ? error->message : "unknown error", code_of(error)};
  g_error_free(error);
  return out;
}

// How often a waiting call looks at its `cancelled`.
constexpr guint kCancelPollMs = 50;

// Runs one asynchronous libsecret call to its end on a main context of this thread's
// own, as the library's blocking calls do, but giving up once `cancelled` turns true
// (a blocking call waits for an unanswered prompt for ever). The result, referenced.
template <class Start>
GAsyncResult* run_call(const std::atomic<bool>& cancelled, GCancellable* cancellable, Start start) {
  GMainContext* context = g_main_context_new();
  // Must come before start: GIO delivers a call's completion to the context that was the thread's
  // default when the call began.
  g_main_context_push_thread_default(context);
  GAsyncResult* result = nullptr;
  // GIO lends the result only for the length of the callback, so a reference is taken here; the
  // caller of run_call drops it after the finish function.
  GAsyncReadyCallback done = [](GObject*, GAsyncResult* res, gpointer out) {
    *static_cast<GAsyncResult**>(out) = G_ASYNC_RESULT(g_object_ref(res));
  };
  start(done, &result);
  // The iteration below blocks until some source is ready. This timer does nothing itself but
  // wakes it every 50 ms, so that `cancelled` is looked at even while the service stays silent.
  GSource* tick = g_timeout_source_new(kCancelPollMs);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  // Cancelling does not leave the loop: the callback still has to arrive, because it writes to the
  // local `result` and the finish function needs what it delivers.
  while (!result) {
    if (cancelled.load() && !g_cancellable_is_cancelled(cancellable)) g_cancellable_cancel(cancellable);
    g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return result;
}

class SecretServiceVault final : public CredentialVault {
 public:
  std::optional<VaultError> write(const std::string& target, const std::string& label, const VaultBytes& secret,
                                  const std::atomic<bool>& cancelled) override {
    GError* error = nullptr;
    // libsecret copies the bytes into the value, which is held until the call has finished.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "text/plain");
    GCancellable* cancellable = g_cancellable_new();
    GAsyncResult* result = run_call(cancelled, cancellable, [&](GAsyncReadyCallback done, gpointer out) {
      secret_password_store_binary(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, cancellable, done, out,
                                   "application", kApplication, "target", target.c_str(), nullptr);
    });
    gboolean stored = secret_password_store_finish(result, &error);
    g_object_unref(result);
    g_object_unref(cancellable);
    secret_value_unref(value);
    if (error) return vault_error(error);
    if (!stored) return VaultError{"the secret service did not store the item", kVaultFailure};
    return std::nullopt;
  }

  std::variant<VaultBytes, VaultError> read(const std::string& target, const std::atomic<bool>& cancelled) override {
    GError* error = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    GAsyncResult* result = run_call(cancelled, cancellable, [&](GAsyncReadyCallback done, gpointer out) {
      secret_password_lookup(schema(), cancellable, done, out, "application", kApplication, "target", target.c_str(),
                             nullptr);
    });
    SecretValue* value = secret_password_lookup_binary_finish(result, &error);
    g_object_unref(result);
    g_object_unref(cancellable);
    if (error) return vault_error(error);
    // A lookup that matches no item succeeds with a null value, so only the missing error tells it
    // from a failure.
    if (!value) return VaultError{"Element not found.", kVaultNotFound};
    gsize size = 0;
    const gchar* bytes = secret_value_get(value, &size);
    // The bytes belong to the value, so they are copied before it is released.
    VaultBytes out(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + size);
    secret_value_unref(value);
    return out;
  }

  std::optional<VaultError> remove(const std::string& target, const std::atomic<bool>& cancelled) override {
    GError* error = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    GAsyncResult* result = run_call(cancelled, cancellable, [&](GAsyncReadyCallback done, gpointer out) {
      secret_password_clear(schema(), cancellable, done, out, "application", kApplication, "target", target.c_str(),
                            nullptr);
    });
    gboolean removed = secret_password_clear_finish(result, &error);
    g_object_unref(result);
    g_object_unref(cancellable);
    if (error) return vault_error(error);
    // False without an error means that no item matched and nothing was deleted.
    if (!removed) return VaultError{"Element not found.", kVaultNotFound};
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<CredentialVault> secret_service_vault() { return std::make_shared<SecretServiceVault>(); }

}  // namespace zorvane::platform
