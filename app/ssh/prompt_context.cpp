#include "app/ssh/prompt_context.h"

#include "base/utf8.h"

namespace app::ssh {

std::string password_entry(const std::string& id) { return "ssh/" + id + "/password"; }
std::string passphrase_entry(const std::string& id) { return "ssh/" + id + "/passphrase"; }

std::optional<TypedSecret> PromptContext::typed_passphrase() {
  std::lock_guard lock(typed_mutex_);
  return passphrase_;
}

std::optional<nlohmann::json> PromptContext::ask_interface(nlohmann::ordered_json question,
                                                           const core::ssh::Interrupt& interrupt) {
  if (unattended_) return std::nullopt;
  nlohmann::ordered_json full;
  full["connection"] = who_.id;
  full["name"] = who_.name;
  full["host"] = who_.host;
  full["user"] = who_.user;
  for (auto& [key, value] : question.items()) full[key] = value;
  return ssh_.prompts.ask(
      window_, std::move(full),
      [this](const nlohmann::ordered_json& payload) { return sink_ && sink_(window_, "ssh-prompt", payload); }, interrupt);
}

core::ssh::HostKeyDecision PromptContext::ask_host_key(const std::string& host, std::uint16_t port,
                                                       const std::string& algorithm, const std::string& fingerprint,
                                                       const core::ssh::Interrupt& interrupt) {
  nlohmann::ordered_json q;
  q["kind"] = "host";
  q["server"] = host;
  q["port"] = port;
  q["algorithm"] = algorithm;
  q["fingerprint"] = fingerprint;
  auto answer = ask_interface(std::move(q), interrupt);
  if (answer && answer->is_string()) {
    if (*answer == "once") return core::ssh::HostKeyDecision::AcceptOnce;
    if (*answer == "remember") return core::ssh::HostKeyDecision::AcceptAndRemember;
  }
  return core::ssh::HostKeyDecision::Refuse;
}

std::optional<std::string> PromptContext::ask_secret(const std::optional<std::string>& key_path, bool retry,
                                                     const core::ssh::Interrupt& interrupt) {
  nlohmann::ordered_json q;
  q["kind"] = "secret";
  q["secret"] = key_path ? "passphrase" : "password";
  q["path"] = key_path ? nlohmann::ordered_json(base::utf8_lossy(*key_path)) : nlohmann::ordered_json(nullptr);
  q["retry"] = retry;
  auto answer = ask_interface(std::move(q), interrupt);
  if (!answer || !answer->is_object()) return std::nullopt;
  auto value = answer->find("value");
  if (value == answer->end() || !value->is_string()) return std::nullopt;
  auto save = answer->find("save");
  TypedSecret typed{value->get<std::string>(), save != answer->end() && save->is_boolean() && save->get<bool>()};
  {
    std::lock_guard lock(typed_mutex_);
    (key_path ? passphrase_ : password_) = typed;
  }
  return typed.value;
}

std::optional<std::vector<std::string>> PromptContext::ask_keyboard(const std::string& title,
                                                                    const std::string& instructions,
                                                                    const std::vector<core::ssh::KeyboardPrompt>& prompts,
                                                                    const core::ssh::Interrupt& interrupt) {
  nlohmann::ordered_json q;
  q["kind"] = "keyboard";
  q["title"] = base::utf8_lossy(title);
  q["instructions"] = base::utf8_lossy(instructions);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : prompts) {
    nlohmann::ordered_json item;
    item["text"] = base::utf8_lossy(p.text);
    item["echo"] = p.echo;
    list.push_back(std::move(item));
  }
  q["prompts"] = std::move(list);
  auto answer = ask_interface(std::move(q), interrupt);
  if (!answer || !answer->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *answer) out.push_back(element.is_string() ? element.get<std::string>() : std::string());
  return out;
}

void PromptContext::settle(const core::ssh::AuthOutcome& outcome) {
  std::optional<TypedSecret> password, passphrase;
  {
    std::lock_guard lock(typed_mutex_);
    password.swap(password_);
    passphrase.swap(passphrase_);
  }
  auto apply = [&](const std::optional<TypedSecret>& typed, const std::optional<std::string>& used, const std::string& entry) {
    if (!typed || !used || typed->value != *used) return;
    if (typed->keep) {
      ssh_.keyring->set(entry, typed->value);
    } else {
      ssh_.keyring->remove(entry);
    }
  };
  apply(password, outcome.password, password_entry(who_.id));
  apply(passphrase, outcome.passphrase, passphrase_entry(who_.id));
}

}  // namespace app::ssh
