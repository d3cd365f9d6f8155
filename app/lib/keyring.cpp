#include "app/lib/keyring.h"

#include <libsecret/secret.h>

namespace app {

namespace {

// Not bound to a schema name, so that other clients (secret-tool) find the entries by their
// two attributes.
const SecretSchema kSchema = {"org.kivzova.Secret",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

std::optional<std::string> SecretServiceKeyring::get(const std::string& entry) {
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(&kSchema, nullptr, &error, "service", service_.c_str(), "account",
                                            entry.c_str(), nullptr);
  if (error) g_error_free(error);
  if (!text) return std::nullopt;
  std::string out(text);
  secret_password_free(text);
  return out;
}

std::expected<std::optional<std::string>, std::string> SecretServiceKeyring::lookup(const std::string& entry) {
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(&kSchema, nullptr, &error, "service", service_.c_str(), "account",
                                            entry.c_str(), nullptr);
  if (error) {
    std::string message = error->message ? error->message : "the keyring cannot be read";
    g_error_free(error);
    if (text) secret_password_free(text);
    return std::unexpected(std::move(message));
  }
  if (!text) return std::optional<std::string>();
  std::string out(text);
  secret_password_free(text);
  return std::optional<std::string>(std::move(out));
}

void SecretServiceKeyring::set(const std::string& entry, const std::string& text) { (void)store(entry, text); }

std::expected<void, std::string> SecretServiceKeyring::store(const std::string& entry, const std::string& text) {
  GError* error = nullptr;
  const std::string label = service_ + ": " + entry;
  const gboolean stored = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                     nullptr, &error, "service", service_.c_str(), "account",
                                                     entry.c_str(), nullptr);
  if (error) {
    std::string message = error->message ? error->message : "the keyring did not store the secret";
    g_error_free(error);
    return std::unexpected(std::move(message));
  }
  if (!stored) return std::unexpected(std::string("the keyring did not store the secret"));
  return {};
}

void SecretServiceKeyring::remove(const std::string& entry) {
  GError* error = nullptr;
  secret_password_clear_sync(&kSchema, nullptr, &error, "service", service_.c_str(), "account", entry.c_str(), nullptr);
  if (error) g_error_free(error);
}

}  // namespace app
