/*
 * Implements the SSH key commands: listing, generating and exporting local keys, importing
 * connections from OpenSSH and Bitvise, and installing or checking a public key on servers.
 * Installing goes over a live session's SFTP channel to edit authorized_keys, then proves the key
 * with a separate login, and only then records where the key lives. Checking reads the same remote
 * file over the live sessions and updates the same record. That record is bookkeeping in a local
 * JSON file, so failing to write it does not fail a command.
 */
#include "app/ssh/key_commands.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "app/ssh/commands.h"
#include "app/ssh/prompt_context.h"
#include "base/utf8.h"
#include "base/io.h"
#include "core/ssh/import/bitvise_profile.h"
#include "core/ssh/import/openssh_config.h"
#include "core/ssh/keys/key_export.h"
#include "core/ssh/keys/key_files.h"
#include "core/ssh/keys/key_generate.h"
#include "core/ssh/keys/key_places.h"
#include "core/ssh/sftp/primitives.h"

namespace app {

// Fields are read in one pass and the reader's error is looked at once at the end, so `o` may be
// half filled until then and must not be used before that test.
std::expected<ssh::BitviseInstallOptions, std::string> ArgReader<ssh::BitviseInstallOptions>::read(
    const nlohmann::json& v) {
  RecordReader r(v, "BitviseInstallOptions");
  ssh::BitviseInstallOptions o;
  o.spec = r.field<ssh::ConnSpec>("spec");
  o.profile_path = r.field<std::string>("profilePath");
  o.key_path = r.field<std::string>("keyPath");
  o.passphrase = r.field<std::optional<std::string>>("passphrase");
  o.keep_passphrase = r.field<bool>("keepPassphrase");
  o.sexec_path = r.field<std::optional<std::string>>("sexecPath");
  if (r.error()) return std::unexpected(*r.error());
  return o;
}

// Runs on an already parsed value and refuses a path holding a NUL, which would be cut short where
// a C string is expected. The optional client path is tested when given.
std::optional<CommandError> ArgReader<ssh::BitviseInstallOptions>::check(const ssh::BitviseInstallOptions& o) {
  if (auto e = nul_path_error(o.profile_path)) return e;
  if (auto e = nul_path_error(o.key_path)) return e;
  if (o.sexec_path) return nul_path_error(*o.sexec_path);
  return std::nullopt;
}

}  // namespace app

namespace app::ssh {

namespace cs = core::ssh;
namespace sf = core::ssh::sftp;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The environment variable replaces the whole folder and is used as given, with no tilde
// expansion. Without it and without HOME the result is the relative path ".ssh".
fs::path ssh_key_dir(const EnvLookup& env) {
  if (auto dir = env("KIV_ZOVA_SSH_DIR")) return fs::path(*dir);
  return fs::path(expand_tilde("~/.ssh", env));
}

std::expected<fs::path, CommandError> key_places_path(const EnvLookup& env) {
  auto base = data_home(env);
  if (!base) return std::unexpected(base.error());
  return fs::path(*base) / std::string(kProductFolder) / "ssh" / "key-places.json";
}

// Proves that the server accepts this one key, by opening a connection of its own and closing it
// after the login. The live session cannot show this, as it may have logged in by other means. A
// passphrase that worked may be kept in the keyring on the way out.
std::expected<void, CommandError> check_key_login(Ssh& ssh, const ConnSpec& spec, const std::string& window,
                                                  const std::string& key_path,
                                                  const std::optional<std::string>& passphrase, bool keep_passphrase,
                                                  const EventSink& sink) {
  std::shared_ptr<cs::Connection> jump;
  if (spec.jump) {
    // Works on a copy with its own jump removed, so the path has at most one hop and the caller's
    // settings stay as they were.
    ConnSpec hop = *spec.jump;
    hop.jump.reset();
    // The hop logs in with its own settings, but whether it may ask the user follows the outer
    // connection's unattended flag.
    auto jumped = authenticate_session(ssh, hop, nullptr, window, spec.unattended, sink);
    if (!jumped) return std::unexpected(jumped.error());
    jump = jumped->connection;
  }
  cs::ConnectPlan plan;
  plan.host = spec.host;
  plan.port = spec.port;
  plan.user = spec.user;
  plan.key_path = key_path;
  plan.stored_passphrase = passphrase;  // tried first, as a stored one would be
  plan.keepalive = std::chrono::seconds(0);
  // Without this, a login by another method could succeed and say nothing about the key.
  plan.key_only = true;
  // Must outlive the attempt: it is asked afterwards which passphrase the user typed.
  PromptContext prompts(ssh, window, {spec.id, spec.name, spec.host, spec.user}, spec.unattended, sink);
  auto files = known_hosts_files(ssh.env);
  if (!files) return std::unexpected(files.error());
  auto connected = cs::connect_ssh(plan, jump, prompts, *files, ssh.limits);
  jump.reset();
  if (!connected) {
    // A refused login gets a code of its own, so the interface can tell "the key does not work"
    // from a network or host key failure.
    if (connected.error().kind == cs::SshError::Kind::AuthFailed)
      return std::unexpected(CommandError("ssh.keyRefused", "the server did not accept the key"));
    return std::unexpected(cs::command_error_from_ssh(connected.error()));
  }
  cs::disconnect_session(*connected->connection);
  // This is the passphrase the attempt reports as used; an unencrypted key leaves nothing to
  // store.
  const auto& used = connected->outcome.passphrase;
  if (used && !used->empty()) {
    auto typed = prompts.typed_passphrase();
    // The choice made at the prompt wins only if the typed text is the one used. If "abc" was
    // typed with keep on and "abc" was used, it is stored even when keep_passphrase is false; if
    // the passphrase passed in was used instead, keep_passphrase decides.
    const bool keep = typed && typed->value == *used ? typed->keep : keep_passphrase;
    if (keep) ssh.keyring->set(passphrase_entry(spec.id), *used);
  }
  return {};
}

namespace {

CommandError from_ssh(cs::SshError e) { return cs::command_error_from_ssh(std::move(e)); }

// A clock set before 1970 gives 0, since a negative count cast to unsigned would become a huge
// time.
std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Bookkeeping: a store that cannot be written leaves the old file, and the command goes on.
void record_place(Ssh& ssh, const std::string& fingerprint, const std::optional<cs::KeyPlace>& place,
                  const std::string& connection) {
  // Without a data folder there is nowhere to record, and that is not an error for the caller. An
  // empty `place` is passed on too: ssh_key_check uses it for a key not found on that connection.
  auto path = key_places_path(ssh.env);
  if (!path) return;
  (void)cs::record_key_place(*path, fingerprint, place, connection);
}

Result ssh_keys_list(Ssh& ssh) {
  auto keys = cs::list_keys(ssh_key_dir(ssh.env));
  cs::sort_key_infos(keys);
  json list = json::array();
  for (const auto& k : keys) list.push_back(cs::key_info_json(k));
  return list;
}

// A missing data folder gives an empty set of places rather than an error.
Result ssh_key_places(Ssh& ssh) {
  auto path = key_places_path(ssh.env);
  return cs::key_places_json(path ? cs::read_key_places(*path) : cs::KeyPlaces{});
}

// The name is joined onto the key folder, so it must stay a single plain file name: "id_work.2"
// passes, while "", ".hidden", "../x" and "a/b" are refused. The unsigned char matters, as
// std::isalnum is undefined for negative values.
bool good_key_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-';
  });
}

Result ssh_key_generate(CommandContext& c, Ssh& ssh) {
  auto name = c.args.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto passphrase = c.args.optional<std::string>("passphrase");
  if (!passphrase) return std::unexpected(passphrase.error());
  auto comment = c.args.required<std::string>("comment");
  if (!comment) return std::unexpected(comment.error());
  if (!good_key_name(*name)) return std::unexpected(CommandError("ssh.keyName", "bad key name", *name));
  std::optional<std::string> secret = *passphrase;
  // An empty field from the interface means no passphrase, not a passphrase of length zero.
  if (secret && secret->empty()) secret.reset();
  auto info = cs::generate_key(ssh_key_dir(ssh.env) / *name, secret, *comment);
  if (!info) {
    // An existing key is reported under its own code with the name, so the interface can ask for
    // another one; other failures are plain "io" errors.
    if (info.error().exists) return std::unexpected(CommandError("ssh.keyExists", info.error().text, *name));
    return std::unexpected(CommandError::with_text("io", info.error().text));
  }
  return cs::key_info_json(*info);
}

// The one passphrase both opens the source key and goes to the PPK writer. The file is replaced
// only after the key has been read and encoded, so a wrong passphrase leaves an existing target
// alone.
Result ssh_key_export_ppk(CommandContext& c, Ssh& ssh) {
  auto key_path = c.args.required<Path>("keyPath");
  if (!key_path) return std::unexpected(key_path.error());
  auto passphrase = c.args.optional<std::string>("passphrase");
  if (!passphrase) return std::unexpected(passphrase.error());
  auto target = c.args.required<Path>("target");
  if (!target) return std::unexpected(target.error());
  std::optional<std::string> secret = *passphrase;
  if (secret && secret->empty()) secret.reset();
  auto key = cs::ppk_key_from_file(expand_tilde(*key_path, ssh.env), secret);
  if (!key) return std::unexpected(from_ssh(key.error()));
  auto text = cs::write_ppk(*key, secret);
  if (!text) return std::unexpected(from_ssh(cs::SshError::key(text.error())));
  cs::SecretText kept(std::move(*text));
  auto written = cs::replace_private_file(std::string(*target), kept.text);
  if (!written) return std::unexpected(CommandError::with_text("io", written.error()));
  return null_result();
}

// A missing or unreadable config gives an empty list, because having no OpenSSH hosts is a normal
// state.
Result ssh_import_openssh(Ssh& ssh) {
  json list = json::array();
  auto bytes = base::read_file_bytes(expand_tilde("~/.ssh/config", ssh.env));
  if (!bytes) return list;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // These strings end up in JSON, which must be UTF-8; nlohmann throws when it serialises invalid
  // bytes.
  if (!base::is_valid_utf8(text)) return list;
  for (const auto& h : cs::openssh_hosts(text)) {
    json j;
    j["name"] = h.name;
    j["host"] = h.host;
    j["port"] = h.port;
    j["user"] = h.user;
    j["identityFile"] = h.identity_file ? json(*h.identity_file) : json(nullptr);
    j["jump"] = h.jump ? json(*h.jump) : json(nullptr);
    list.push_back(std::move(j));
  }
  return list;
}

Result ssh_bitvise_profiles(CommandContext& c) {
  auto directory = c.args.required<Path>("directory");
  if (!directory) return std::unexpected(directory.error());
  auto list = cs::bitvise_profiles(*directory);
  if (!list) return std::unexpected(list.error());
  return std::move(*list);
}

// Folds A to Z only ('A' 65 + 32 = 'a' 97) and compares other bytes exactly, independent of the
// locale. The size test comes first because std::equal reads as many bytes from `b` as `a` has.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// Carrying the key through the Bitvise client needs that client, which runs on Windows only.
std::expected<void, CommandError> run_bitvise_bridge(std::string, std::optional<std::string>, std::string, std::string,
                                                     std::string) {
  return std::unexpected(CommandError("ssh.bitvise", "Bitvise bridge requires Windows"));
}

// Reads the profile again, as it may have changed since it was imported. "Example.com" matches
// "example.com", but the user is compared exactly, so "Root" does not match "root". The bridge is
// called only after this test.
std::expected<void, CommandError> bitvise_bridge_job(const std::string& profile_path, const std::string& host,
                                                     const std::string& user, std::uint16_t port,
                                                     const std::string& public_line,
                                                     const std::optional<std::string>& sexec_path) {
  auto profile = cs::read_bitvise_profile(profile_path);
  if (!profile) return std::unexpected(profile.error());
  if (!ascii_iequal(profile->host, host) || profile->user != user || profile->port != port || profile->obfuscated)
    return std::unexpected(CommandError(
        "ssh.bitvise", "Profile no longer matches the imported host, port and user, or requires obfuscated SSH"));
  return run_bitvise_bridge(profile_path, sexec_path, public_line, host, user);
}

Result ssh_bitvise_install(CommandContext& c, Ssh& ssh) {
  auto options = c.args.required<BitviseInstallOptions>("options");
  if (!options) return std::unexpected(options.error());
  const auto& o = *options;
  // Refused before the key is opened, as the bridge is given a host and no way to pass a jump.
  if (o.spec.jump) return std::unexpected(CommandError("ssh.bitvise", "Bridge import requires a directly reachable host"));
  const std::string key_path = expand_tilde(o.key_path, ssh.env);
  // The private key is loaded to derive its public line; that line, not the private key or its
  // passphrase, is what goes on to the bridge.
  auto loaded = cs::load_private_key(key_path, o.passphrase);
  if (!loaded) return std::unexpected(from_ssh(cs::SshError::key(loaded.error().text)));
  auto key = cs::public_key_of(loaded->key.get(), loaded->comment);
  if (!key) return std::unexpected(from_ssh(cs::SshError::key(key.error())));
  auto line = cs::encode_public_key_line(*key);
  if (!line) return std::unexpected(from_ssh(cs::SshError::key(line.error())));
  std::expected<void, CommandError> done = std::unexpected(CommandError("ssh.bitvise", "Bitvise worker failed"));
  // Anything thrown by the job becomes an ordinary ssh.bitvise error instead of leaving the
  // command.
  try {
    done = bitvise_bridge_job(o.profile_path, o.spec.host, o.spec.user, o.spec.port, *line, o.sexec_path);
  } catch (...) {
    done = std::unexpected(CommandError("ssh.bitvise", "Bitvise worker failed"));
  }
  if (!done) return std::unexpected(done.error());
  return null_result();
}

// Owned copies of the arguments, so the installing thread does not depend on the command's
// context.
struct InstallArgs {
  ConnSpec spec;
  std::string key_path;
  std::optional<std::string> passphrase;
  bool keep = false;
};

// Needs a live session for the connection's id. Local reading comes first, then the remote edit,
// then the login check, then the record, so a bad key file is reported before anything on the
// server changes.
Result install_key(Ssh& ssh, const InstallArgs& a, const std::string& window, const EventSink& sink) {
  auto session = lookup_ssh_session(ssh, a.spec.id);
  if (!session) return std::unexpected(session.error());
  const std::string key_path = expand_tilde(a.key_path, ssh.env);
  auto line = cs::read_public_key_file(key_path, a.passphrase);
  if (!line) return std::unexpected(from_ssh(line.error()));
  // The search in authorized_keys goes by this identity rather than by the text of the whole line.
  auto identity = cs::authorized_key_identity(*line);
  if (!identity) return std::unexpected(from_ssh(cs::SshError::key("not a public key")));

  const auto& sftp = (*session)->sftp;
  auto home = sf::remote_home_dir(*sftp);
  if (!home) return std::unexpected(from_ssh(home.error()));
  const std::string dir = sf::join_remote_path(*home, ".ssh");
  auto dir_there = sf::remote_path_exists(*sftp, dir);
  if (!dir_there) return std::unexpected(from_ssh(dir_there.error()));
  if (!*dir_there)
    if (auto made = sf::make_remote_dir(*sftp, dir); !made) return std::unexpected(from_ssh(made.error()));
  (void)sf::chmod_remote(*sftp, dir, 0700);
  const std::string file = sf::join_remote_path(dir, "authorized_keys");
  // Only a certain "No such file" means an empty file: any other failure would have the
  // install replace every key on the account with this one.
  auto there = sf::stat_remote_entry_if_any(*sftp, file);
  if (!there) return std::unexpected(from_ssh(there.error()));
  std::string content;
  // When the file is absent, `content` stays empty and the new file will hold just this key.
  if (*there) {
    auto read = sf::read_remote_file(sftp, file);
    if (!read) return std::unexpected(from_ssh(read.error()));
    // A read that came short of what STAT saw would shrink the file.
    if (read->size() < (*there)->size)
      return std::unexpected(from_ssh(cs::SshError::sftp("Failure: " + file + " was read short")));
    content = std::move(*read);
  }
  // Stays false when the key is already listed, so installing twice adds no second line and does
  // not rewrite the file.
  bool added = false;
  if (!cs::authorized_keys_hold(content, *identity)) {
    std::string next = content;
    // A last line without a newline would run into the new key. With "key1" in the file and "key2"
    // to add, the result is "key1\nkey2\n".
    if (!next.empty() && next.back() != '\n') next.push_back('\n');
    next += base::trim_unicode_white_space(*line);
    next.push_back('\n');
    // This replaces the whole file, not just its end, so `next` has to start from the complete old
    // content.
    auto written = sf::write_remote_file_atomic(
        sftp, file, std::span(reinterpret_cast<const std::uint8_t*>(next.data()), next.size()), 0600);
    if (!written) return std::unexpected(from_ssh(written.error()));
    (void)sf::chmod_remote(*sftp, file, 0600);
    added = true;
  }
  // Lets go of the session before the login check, which can wait at prompts for a long time and
  // would otherwise keep it alive.
  session->reset();

  // The key is already on the server at this point. If the login fails the command reports an
  // error but the line stays, and a later try returns "added" as false once the login works.
  auto login = check_key_login(ssh, a.spec, window, key_path, a.passphrase, a.keep, sink);
  if (!login) return std::unexpected(login.error());
  // A key without a fingerprint is not recorded, yet the install still counts as done.
  if (auto fingerprint = cs::key_fingerprint(*line)) {
    const std::uint64_t now = now_seconds();
    record_place(ssh, *fingerprint, cs::KeyPlace{a.spec.id, a.spec.host, a.spec.user, now, now}, a.spec.id);
  }
  json reply;
  reply["added"] = added;
  return reply;
}

// Arguments are read on the calling thread, so a bad one is answered at once without starting a
// thread.
Result ssh_key_install(CommandContext& c, Ssh& ssh) {
  auto spec = c.args.required<ConnSpec>("spec");
  if (!spec) return std::unexpected(spec.error());
  auto key_path = c.args.required<Path>("keyPath");
  if (!key_path) return std::unexpected(key_path.error());
  auto passphrase = c.args.optional<std::string>("passphrase");
  if (!passphrase) return std::unexpected(passphrase.error());
  auto keep = c.args.required<bool>("keepPassphrase");
  if (!keep) return std::unexpected(keep.error());
  InstallArgs a{std::move(*spec), std::move(*key_path), std::move(*passphrase), *keep};
  // The login check may wait for answers at prompts, as a connection attempt does.
  return answer_from_own_thread(ssh, [&ssh, a = std::move(a), window = c.call.window, sink = ssh.sink(c.app)] {
    return install_key(ssh, a, window, sink);
  });
}

// Looks for one key in authorized_keys on each live session and returns the ids that could be
// examined, whether or not the key was there. The public key is read without a passphrase, so
// nothing is asked of the user.
Result ssh_key_check(CommandContext& c, Ssh& ssh) {
  auto given = c.args.required<Path>("keyPath");
  if (!given) return std::unexpected(given.error());
  const std::string key_path = expand_tilde(*given, ssh.env);
  auto line = cs::read_public_key_file(key_path, std::nullopt);
  if (!line) return std::unexpected(from_ssh(line.error()));
  auto fingerprint = cs::key_fingerprint(*line);
  if (!fingerprint) return std::unexpected(CommandError("ssh.key", "not a public key", std::string(*given)));

  // The live sessions are copied out under the lock and examined after it is released. Holding the
  // mutex during SFTP calls would block other users of the session table on a slow server, and the
  // shared pointers keep the copied sessions alive meanwhile.
  std::vector<std::pair<std::string, std::shared_ptr<SshSession>>> live;
  {
    std::lock_guard lock(ssh.sessions_mutex);
    for (const auto& [id, session] : ssh.sessions)
      if (is_session_live(*session)) live.emplace_back(id, session);
  }
  json checked = json::array();
  for (const auto& [id, session] : live) {
    auto identity = cs::authorized_key_identity(*line);
    if (!identity) continue;
    auto home = sf::remote_home_dir(*session->sftp);
    if (!home) continue;
    const std::string file = sf::join_remote_path(sf::join_remote_path(*home, ".ssh"), "authorized_keys");
    // A missing authorized_keys file is a definite answer: the key is not there.
    bool found = false;
    auto there = sf::remote_path_exists(*session->sftp, file);
    // A check that could not look records nothing either way.
    if (!there) continue;
    if (*there) {
      auto content = sf::read_remote_file(session->sftp, file);
      if (!content) continue;
      found = cs::authorized_keys_hold(*content, *identity);
    }
    const std::uint64_t now = now_seconds();
    // An empty place says the key is absent. With sessions "a" and "b", where "a" lists the key
    // and the read of "b" fails, "a" is recorded and returned while the record for "b" stays as it
    // was. Host and user are left blank, since this check has no connection settings at hand.
    record_place(ssh, *fingerprint, found ? std::optional(cs::KeyPlace{id, "", "", now, now}) : std::nullopt, id);
    checked.push_back(id);
  }
  return checked;
}

}  // namespace

// The handlers refer to `ssh`, so it must outlive them.
std::vector<Command> key_commands(Ssh& ssh) {
  using K = CommandKind;
  const auto with = [&ssh](Result (*run)(CommandContext&, Ssh&)) {
    return [&ssh, run](CommandContext& c) { return run(c, ssh); };
  };
  // Work on disk or network goes to the blocking pool. ssh_key_install is not put there because it
  // hands its work to its own thread and returns soon; ssh_key_places is synchronous, as it reads
  // one local file.
  return {
      {"ssh_keys_list", K::Async, [&ssh](CommandContext&) { return ssh_keys_list(ssh); }, WorkPool::Blocking},
      {"ssh_key_generate", K::Async, with(ssh_key_generate), WorkPool::Blocking},
      {"ssh_import_openssh", K::Async, [&ssh](CommandContext&) { return ssh_import_openssh(ssh); }, WorkPool::Blocking},
      {"ssh_bitvise_profiles", K::Async, [](CommandContext& c) { return ssh_bitvise_profiles(c); }, WorkPool::Blocking},
      {"ssh_bitvise_install", K::Async, with(ssh_bitvise_install), WorkPool::Blocking},
      {"ssh_key_export_ppk", K::Async, with(ssh_key_export_ppk), WorkPool::Blocking},
      {"ssh_key_places", K::Sync, [&ssh](CommandContext&) { return ssh_key_places(ssh); }},
      {"ssh_key_install", K::Async, with(ssh_key_install)},
      {"ssh_key_check", K::Async, with(ssh_key_check), WorkPool::Blocking},
  };
}

}  // namespace app::ssh
