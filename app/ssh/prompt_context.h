// The prompts of one connection attempt: each question goes to the window that started it
// as an "ssh-prompt" event and waits for `ssh_answer`; typed passwords and passphrases are
// kept with the user's keep choice until the login settles them in the keyring.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "app/ssh/ssh.h"
#include "core/ssh/prompter.h"

namespace app::ssh {

struct TypedSecret {
  std::string value;
  bool keep = false;
};

class PromptContext : public core::ssh::Prompter {
 public:
  struct Who {
    std::string id, name, host, user;
  };
  PromptContext(Ssh& ssh, std::string window, Who who, bool unattended, EventSink sink)
      : ssh_(ssh), window_(std::move(window)), who_(std::move(who)), unattended_(unattended), sink_(std::move(sink)) {}

  core::ssh::HostKeyDecision ask_host_key(const std::string& host, std::uint16_t port, const std::string& algorithm,
                                          const std::string& fingerprint, const core::ssh::Interrupt& interrupt) override;
  std::optional<std::string> ask_secret(const std::optional<std::string>& key_path, bool retry,
                                        const core::ssh::Interrupt& interrupt) override;
  std::optional<std::vector<std::string>> ask_keyboard(const std::string& title, const std::string& instructions,
                                                       const std::vector<core::ssh::KeyboardPrompt>& prompts,
                                                       const core::ssh::Interrupt& interrupt) override;

  // After a successful login: a typed secret equal to the one that worked is stored when the
  // user chose to keep it and removed otherwise; anything else leaves the keyring alone.
  void settle(const core::ssh::AuthOutcome& outcome);
  // The passphrase last typed at a prompt, with the keep choice.
  std::optional<TypedSecret> typed_passphrase();

 private:
  std::optional<nlohmann::json> ask_interface(nlohmann::ordered_json question, const core::ssh::Interrupt& interrupt);

  Ssh& ssh_;
  std::string window_;
  Who who_;
  bool unattended_;
  EventSink sink_;
  std::mutex typed_mutex_;
  std::optional<TypedSecret> password_, passphrase_;
};

// The keyring entries of a connection: "ssh/{id}/password" and "ssh/{id}/passphrase".
std::string password_entry(const std::string& id);
std::string passphrase_entry(const std::string& id);

}  // namespace app::ssh
