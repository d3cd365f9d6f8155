/*
 * Reads, stores and clears secrets through libsecret's blocking calls, finding an entry by its
 * service and account attributes. Each operation makes its own GiveUpAfter, which cancels the call
 * from a timer thread once the configured wait has passed. The lookup and store methods report a
 * failure as text, while get, set and remove drop it.
 */
#include "app/lib/keyring.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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

// Cancels the call it guards once `wait` has passed without it ending; none without a wait.
class GiveUpAfter {
 public:
  // The thread starts in the body because it uses members declared after timer_, which are built
  // by then. Without a wait there is no thread and cancellable() stays null, so the call has no
  // time limit.
  explicit GiveUpAfter(std::optional<std::chrono::milliseconds> wait) {
    if (!wait) return;
    cancel_ = g_cancellable_new();
    timer_ = std::thread([this, limit = *wait] {
      std::unique_lock lock(mutex_);
      // The predicate covers a call that ended before this wait began: with a limit of 500 ms and
      // a call done after 20 ms, it returns true and nothing is cancelled.
      if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
      fired_ = true;
      g_cancellable_cancel(cancel_);
    });
  }
  ~GiveUpAfter() {
    if (!cancel_) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    // The join must come before the unref, because the timer thread may still be using the object.
    timer_.join();
    g_object_unref(cancel_);
  }
  GiveUpAfter(const GiveUpAfter&) = delete;
  GiveUpAfter& operator=(const GiveUpAfter&) = delete;

  GCancellable* cancellable() const { return cancel_; }
  // Whether the wait ran out (then the call failed as cancelled).
  bool fired() {
    if (!cancel_) return false;
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  GCancellable* cancel_ = nullptr;
  std::thread timer_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false, fired_ = false;
};

}  // namespace

std::optional<std::string> SecretServiceKeyring::get(const std::string& entry) {
  // A failed read and a missing entry both come back as nullopt here; lookup tells them apart.
  auto found = lookup(entry);
  return found ? *found : std::nullopt;
}

std::expected<std::optional<std::string>, std::string> SecretServiceKeyring::lookup(const std::string& entry) {
  GError* error = nullptr;
  GiveUpAfter limit(wait_);
  gchar* text = secret_password_lookup_sync(&kSchema, limit.cancellable(), &error, "service", service_.c_str(),
                                            "account", entry.c_str(), nullptr);
  if (error) {
    // The timer's verdict is asked first, so a timeout gives the fixed text and not libsecret's
    // own cancellation message.
    std::string message = limit.fired()   ? std::string(kKeyringNoAnswer)
                          : error->message ? error->message
                                           : "the keyring cannot be read";
    g_error_free(error);
    if (text) secret_password_free(text);
    return std::unexpected(std::move(message));
  }
  // No error and no text means that no entry matches, which is a success holding nullopt.
  if (!text) return std::optional<std::string>();
  std::string out(text);
  secret_password_free(text);
  return std::optional<std::string>(std::move(out));
}

void SecretServiceKeyring::set(const std::string& entry, const std::string& text) { (void)store(entry, text); }

std::expected<void, std::string> SecretServiceKeyring::store(const std::string& entry, const std::string& text) {
  GError* error = nullptr;
  // The label is for display, while lookups match the attributes: service "app" and entry "token"
  // give "app: token".
  const std::string label = service_ + ": " + entry;
  GiveUpAfter limit(wait_);
  const gboolean stored = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                     limit.cancellable(), &error, "service", service_.c_str(),
                                                     "account", entry.c_str(), nullptr);
  if (error) {
    std::string message = limit.fired()   ? std::string(kKeyringNoAnswer)
                          : error->message ? error->message
                                           : "the keyring did not store the secret";
    g_error_free(error);
    return std::unexpected(std::move(message));
  }
  if (!stored) return std::unexpected(std::string("the keyring did not store the secret"));
  return {};
}

// Nothing is returned even on failure, so a caller that must know the entry is gone has to look it
// up afterwards.
void SecretServiceKeyring::remove(const std::string& entry) {
  GError* error = nullptr;
  GiveUpAfter limit(wait_);
  secret_password_clear_sync(&kSchema, limit.cancellable(), &error, "service", service_.c_str(), "account", entry.c_str(), nullptr);
  if (error) g_error_free(error);
}

}  // namespace app
