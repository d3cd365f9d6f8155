// The desktop keyring (Secret Service): one secret text per entry, under the product's
// service name. Every failure reads as a missing entry or is dropped; nothing is logged.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace app {

class Keyring {
 public:
  virtual ~Keyring() = default;
  // The entry's text; none when it is missing or the keyring cannot be read.
  virtual std::optional<std::string> get(const std::string& entry) = 0;
  // The entry's text, none when there is no such entry, or the store's error text when it
  // cannot be asked (locked, unreachable). A store that cannot tell them apart answers as get.
  virtual std::expected<std::optional<std::string>, std::string> lookup(const std::string& entry) {
    return get(entry);
  }
  // Stores the text, replacing an earlier one; failures are ignored.
  virtual void set(const std::string& entry, const std::string& text) = 0;
  // The same, telling a store that did not take the text (none running, locked, refused) by
  // its error text. A store that cannot tell answers as set.
  virtual std::expected<void, std::string> store(const std::string& entry, const std::string& text) {
    set(entry, text);
    return {};
  }
  // Removes the entry; failures (a missing entry too) are ignored.
  virtual void remove(const std::string& entry) = 0;
};

inline constexpr std::string_view kKeyringService = "Kiv Zova";
// The error text of lookup and store when the store did not answer within its wait.
inline constexpr std::string_view kKeyringNoAnswer = "the keyring did not answer";

// The Secret Service through libsecret: attributes "service" and "account" (the entry). With a
// wait, a call the service has not answered by then (a prompt nobody sees, a service that
// hangs) is given up: get and set as failures, lookup and store with kKeyringNoAnswer.
class SecretServiceKeyring : public Keyring {
 public:
  explicit SecretServiceKeyring(std::string service = std::string(kKeyringService),
                                std::optional<std::chrono::milliseconds> wait = std::nullopt)
      : service_(std::move(service)), wait_(wait) {}
  std::optional<std::string> get(const std::string& entry) override;
  std::expected<std::optional<std::string>, std::string> lookup(const std::string& entry) override;
  void set(const std::string& entry, const std::string& text) override;
  std::expected<void, std::string> store(const std::string& entry, const std::string& text) override;
  void remove(const std::string& entry) override;

 private:
  std::string service_;
  std::optional<std::chrono::milliseconds> wait_;
};

}  // namespace app
