// The SSH key commands: the key folder's pairs, the record of where each key is installed,
// installing a key into a server account and proving it with a key-only login, and checking
// on which connected servers a key is present.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"
#include "app/ssh/conn_spec.h"
#include "app/ssh/ssh.h"

namespace app::ssh {

struct BitviseInstallOptions {
  ConnSpec spec;
  std::string profile_path;
  std::string key_path;
  std::optional<std::string> passphrase;
  bool keep_passphrase = false;  // required, and read by nothing here
  std::optional<std::string> sexec_path;
};

// "KIV_ZOVA_SSH_DIR" as it is when present (even empty), else "~/.ssh" expanded.
std::filesystem::path ssh_key_dir(const EnvLookup& env);
// The data folder, "kiv-code", "ssh", "key-places.json"; "io" without a data folder.
std::expected<std::filesystem::path, CommandError> key_places_path(const EnvLookup& env);

// A separate login to the connection's server with only that key file; on success the
// passphrase that opened it may go to the keyring. "ssh.keyRefused" when the server will not
// take the key, else the code of the failure.
std::expected<void, CommandError> check_key_login(Ssh& ssh, const ConnSpec& spec, const std::string& window,
                                                  const std::string& key_path,
                                                  const std::optional<std::string>& passphrase, bool keep_passphrase,
                                                  const EventSink& sink);

std::vector<Command> key_commands(Ssh& ssh);

}  // namespace app::ssh

namespace app {

template <>
struct ArgReader<ssh::BitviseInstallOptions> {
  static std::expected<ssh::BitviseInstallOptions, std::string> read(const nlohmann::json& v);
  static std::optional<CommandError> check(const ssh::BitviseInstallOptions& o);
};

}  // namespace app
