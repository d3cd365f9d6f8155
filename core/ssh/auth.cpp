/*
 * Logs in over one connection by trying ways in a fixed order, as far as the plan and the server's
 * list allow, until one is accepted: no credentials, the agent, the key file, a stored password,
 * keyboard-interactive, then a typed password. A refusal only leads on to the next way, while an
 * error or an unanswered question ends the login, except in the agent step, where any failure
 * counts as a refusal. The outcome carries the password or passphrase that worked, if there was
 * one.
 */
#include "core/ssh/auth.h"

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"
#include "core/ssh/private_key.h"

namespace core::ssh {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct Auth {
  Connection& c;
  const ConnectPlan& plan;
  Prompter& prompter;
  const ConnectLimits& limits;

  // One request, repeated until the server answers; each answer has its own time limit.
  std::expected<int, SshError> call(std::function<int(ssh_session)> request) {
    // `nullopt` means that the request must be made again, so it has to bear being repeated. A
    // refusal comes back as a plain code: callers check for an error and then for
    // SSH_AUTH_SUCCESS. The time limit starts here, so time spent typing a secret does not use it
    // up.
    return c.run<int>(
        [request = std::move(request)](ssh_session s) -> std::optional<std::expected<int, SshError>> {
          const int rc = request(s);
          if (rc == SSH_AUTH_AGAIN) return std::nullopt;
          if (rc == SSH_AUTH_ERROR) return std::unexpected(ssh_error_from_library(s));
          return rc;
        },
        Clock::now() + limits.auth_reply);
  }

  // A question that got no answer: the connection's end when it ended meanwhile, else a cancel.
  SshError unanswered() { return c.open() ? SshError::cancelled() : c.end_error(); }

  bool with_agent() {
    const char* sock = std::getenv("SSH_AUTH_SOCK");
    if (!sock || !base::is_valid_utf8(sock)) return false;
    const std::string path = sock;
    auto rc = call([path](ssh_session s) {
      ssh_options_set(s, SSH_OPTIONS_IDENTITY_AGENT, path.c_str());
      return ssh_userauth_agent(s, nullptr);
    });
    return rc && *rc == SSH_AUTH_SUCCESS;
  }

  // The key file: answers the passphrase that opened it on success, none when the server
  // refused the key.
  std::expected<std::optional<std::optional<std::string>>, SshError> key_file(const std::string& path) {
    std::optional<std::string> passphrase = plan.stored_passphrase;
    int typed = 0;
    for (;;) {
      auto key = read_private_key(path, passphrase);
      if (!key) {
        // Checked after the read, so the third typed passphrase is still tried. The first read
        // uses the stored passphrase or none, which makes at most four reads.
        if (typed >= 3) return std::unexpected(SshError::key(key.error().text));
        const bool used = passphrase.has_value();
        // With no passphrase tried, only an error about encryption leads to a question; once one
        // was tried, any failure counts as a wrong one.
        if (key.error().encrypted || lower(key.error().text).find("encrypted") != std::string::npos || used) {
          auto answer = prompter.ask_secret(path, used, c.interrupt());
          if (!answer) return std::unexpected(unanswered());
          passphrase = std::move(*answer);
          ++typed;
          continue;
        }
        return std::unexpected(SshError::key(key.error().text));
      }
      // Borrowed: `key` owns it and lives until the end of this turn, past the request.
      ssh_key k = key->get();
      auto rc = call([k](ssh_session s) { return ssh_userauth_publickey(s, nullptr, k); });
      if (!rc) return std::unexpected(rc.error());
      // The outer value says that the server took the key; the inner one is the passphrase, empty
      // when none was given, which must not be mistaken for a refusal.
      if (*rc == SSH_AUTH_SUCCESS) return std::optional<std::optional<std::string>>(passphrase);
      return std::optional<std::optional<std::string>>();
    }
  }

  // Up to three passwords, the first one `first` when given; none after three refusals.
  std::expected<std::optional<std::string>, SshError> passwords(std::optional<std::string> first) {
    // A stored password uses one of the three turns, so after its refusal the user is asked at
    // most twice.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::optional<std::string> password;
      if (first) {
        password = std::move(first);
        first.reset();
      } else {
        password = prompter.ask_secret(std::nullopt, attempt != 0, c.interrupt());
        if (!password) return std::unexpected(unanswered());
      }
      const std::string pw = *password;
      auto rc = call([pw](ssh_session s) { return ssh_userauth_password(s, nullptr, pw.c_str()); });
      if (!rc) return std::unexpected(rc.error());
      if (*rc == SSH_AUTH_SUCCESS) return password;
    }
    return std::optional<std::string>();
  }

  struct Info {
    std::string name, instructions;
    std::vector<KeyboardPrompt> prompts;
  };

  // Keyboard-interactive: success answers the last password sent in it (or none inside);
  // a failed exchange answers none outside.
  std::expected<std::optional<std::optional<std::string>>, SshError> keyboard(std::optional<std::string> stored) {
    auto rc = call([](ssh_session s) { return ssh_userauth_kbdint(s, nullptr, nullptr); });
    if (!rc) return std::unexpected(rc.error());
    std::optional<std::string> last_password;
    // A round is one set of questions with its answers, even an empty set; the limit of eight ends
    // an exchange with a server that keeps asking.
    for (int examined = 1;; ++examined) {
      if (*rc == SSH_AUTH_SUCCESS) return std::optional<std::optional<std::string>>(last_password);
      if (*rc != SSH_AUTH_INFO) return std::optional<std::optional<std::string>>();
      auto info = c.run<Info>([](ssh_session s) -> std::optional<std::expected<Info, SshError>> {
        Info out;
        const char* name = ssh_userauth_kbdint_getname(s);
        const char* instructions = ssh_userauth_kbdint_getinstruction(s);
        out.name = name ? name : "";
        out.instructions = instructions ? instructions : "";
        const int n = ssh_userauth_kbdint_getnprompts(s);
        for (int i = 0; i < n; ++i) {
          char echo = 0;
          const char* text = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
          out.prompts.push_back({text ? text : "", echo != 0});
        }
        return out;
      });
      if (!info) return std::unexpected(info.error());
      std::vector<std::string> answers;
      // One hidden prompt that names a password, such as "Password: ", is taken as the password
      // question and can use the stored one. A visible prompt, several at once or a hidden "Code:
      // " go to the user as sent, and those answers never become `last_password`.
      if (info->prompts.size() == 1 && !info->prompts[0].echo &&
          (lower(info->prompts[0].text).find("password") != std::string::npos ||
           lower(info->prompts[0].text).find("senha") != std::string::npos)) {
        std::optional<std::string> password;
        if (stored) {
          password = std::move(stored);
          stored.reset();
        } else {
          password = prompter.ask_secret(std::nullopt, last_password.has_value(), c.interrupt());
          if (!password) return std::unexpected(unanswered());
        }
        last_password = password;
        answers.push_back(*password);
      } else if (!info->prompts.empty()) {
        auto given = prompter.ask_keyboard(info->name, info->instructions, info->prompts, c.interrupt());
        if (!given) return std::unexpected(unanswered());
        answers = std::move(*given);
      }
      // `asked` keeps the answers from being set again while the same request is repeated. With no
      // prompts there is nothing to set, but the exchange still has to be continued.
      rc = call([answers, asked = false](ssh_session s) mutable {
        if (!asked) {
          for (size_t i = 0; i < answers.size(); ++i)
            ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), answers[i].c_str());
          asked = true;
        }
        return ssh_userauth_kbdint(s, nullptr, nullptr);
      });
      if (!rc) return std::unexpected(rc.error());
      // The reply to the eighth answers is never taken, whatever it says.
      if (examined == 8) return std::optional<std::optional<std::string>>();
    }
  }

  std::expected<AuthOutcome, SshError> run() {
    // Comes first because the library learns the server's method list from the reply to a request
    // such as this.
    auto none = call([](ssh_session s) { return ssh_userauth_none(s, nullptr); });
    if (!none) return std::unexpected(none.error());
    if (*none == SSH_AUTH_SUCCESS) {
      // Entry without credentials used no key, so a key-only plan does not accept it.
      if (plan.key_only) return std::unexpected(SshError::auth_failed());
      return AuthOutcome{};
    }
    auto methods = c.run<int>([](ssh_session s) -> std::optional<std::expected<int, SshError>> {
      return ssh_userauth_list(s, nullptr);
    });
    if (!methods) return std::unexpected(methods.error());
    const bool publickey = *methods & SSH_AUTH_METHOD_PUBLICKEY;
    const bool password = *methods & SSH_AUTH_METHOD_PASSWORD;
    const bool interactive = *methods & SSH_AUTH_METHOD_INTERACTIVE;

    if (plan.agent && publickey && with_agent()) return AuthOutcome{std::nullopt, std::nullopt, true};
    if (plan.key_path && publickey) {
      // A refused key goes on to the next way, but a key file that cannot be opened ends the login
      // before any password is tried.
      auto step = key_file(*plan.key_path);
      if (!step) return std::unexpected(step.error());
      if (*step) return AuthOutcome{std::nullopt, **step, false};
    }
    // The agent counts as a key here: key-only allows both ways above and stops before the
    // passwords.
    if (plan.key_only) return std::unexpected(SshError::auth_failed());

    std::optional<std::string> stored = plan.stored_password;
    // Without the password method the stored password is kept for the keyboard exchange. After
    // three refusals it is dropped, so that the exchange does not send it again.
    if (stored && password) {
      auto accepted = passwords(stored);
      if (!accepted) return std::unexpected(accepted.error());
      if (*accepted) return AuthOutcome{*accepted, std::nullopt, false};
      stored.reset();
    }
    if (interactive) {
      auto exchange = keyboard(stored);
      if (!exchange) return std::unexpected(exchange.error());
      if (*exchange) return AuthOutcome{**exchange, std::nullopt, false};
    }
    if (!password) return std::unexpected(SshError::auth_failed());
    auto typed = passwords(std::nullopt);
    if (!typed) return std::unexpected(typed.error());
    if (*typed) return AuthOutcome{*typed, std::nullopt, false};
    return std::unexpected(SshError::auth_failed());
  }
};

}  // namespace

std::expected<AuthOutcome, SshError> run_authentication(Connection& c, const ConnectPlan& plan, Prompter& prompter,
                                                        const ConnectLimits& limits) {
  return Auth{c, plan, prompter, limits}.run();
}

}  // namespace core::ssh
