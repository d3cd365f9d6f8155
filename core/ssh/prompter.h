// What a connection attempt asks the person at the screen: trusting an unknown server key, a
// password or a key's passphrase, and the questions of a keyboard-interactive login. Each
// question may end with no answer; a fired interrupt (the connection ended) ends it so too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ssh/connection.h"

namespace core::ssh {

enum class HostKeyDecision { Refuse, AcceptOnce, AcceptAndRemember };

struct KeyboardPrompt {
  std::string text;
  bool echo = false;
};

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual HostKeyDecision ask_host_key(const std::string& host, std::uint16_t port, const std::string& algorithm,
                                       const std::string& fingerprint, const Interrupt& interrupt) = 0;
  // The login password without a key path, that key's passphrase with one; `retry` when the
  // previous one was refused.
  virtual std::optional<std::string> ask_secret(const std::optional<std::string>& key_path, bool retry,
                                                const Interrupt& interrupt) = 0;
  virtual std::optional<std::vector<std::string>> ask_keyboard(const std::string& title, const std::string& instructions,
                                                               const std::vector<KeyboardPrompt>& prompts,
                                                               const Interrupt& interrupt) = 0;
};

}  // namespace core::ssh
