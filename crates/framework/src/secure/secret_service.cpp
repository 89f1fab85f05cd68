// The Secret Service backend of the secure store (libsecret over D-Bus).
// Each entry is one item of the default collection, found by its "target"
// attribute and labelled with the target name. Blobs go through the binary
// calls, so bytes that are not UTF-8 come back as written and the store can
// refuse them.

#include <libsecret/secret.h>

#include <string>

#include "vorla_framework/secure/store.hpp"

namespace vorla_framework::secure::store {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.tervane.SecureStore",
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes the error's text and frees it.
std::string take_error(GError* e) {
  std::string text = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

class SecretServiceBackend final : public SecretBackend {
 public:
  SecureResult<std::optional<std::string>> read(const std::string& target) override {
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(schema(), nullptr, &error, "target", target.c_str(), nullptr);
    if (error) {
      if (value) secret_value_unref(value);
      return base::Err{SecureStoreError::storage(take_error(error))};
    }
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> out(std::in_place, bytes, length);
    secret_value_unref(value);
    return out;
  }

  SecureResult<void> write(const std::string& target, std::string_view blob) override {
    // The content type is what the service reports back; the store checks
    // UTF-8 itself.
    SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()), "text/plain");
    GError* error = nullptr;
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, target.c_str(), value,
                                                          nullptr, &error, "target", target.c_str(), nullptr);
    secret_value_unref(value);
    if (!ok || error) return base::Err{SecureStoreError::storage(take_error(error))};
    return base::ok;
  }

  SecureResult<bool> remove(const std::string& target) override {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "target", target.c_str(), nullptr);
    if (error) return base::Err{SecureStoreError::storage(take_error(error))};
    return removed != FALSE;
  }
};

}  // namespace

std::shared_ptr<SecretBackend> secret_service_backend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace vorla_framework::secure::store
