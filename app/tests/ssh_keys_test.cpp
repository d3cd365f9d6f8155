// The SSH key commands on the test sshd: listing, installing into authorized_keys with the
// key-only login check, the key check over live sessions, the key-places store and the kept
// passphrase.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/ssh/key_commands.h"
#include "app/tests/ssh_fixture.h"
#include "core/ssh/keys/key_files.h"
#include "core/ssh/keys/key_places.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using core::ssh::testing::read_text;
using core::ssh::testing::run_text;
using core::ssh::testing::write_text;

// Takes a copy and cuts every trailing CR and LF, so "a\r\n" and "a\n\n" both give "a". The
// empty() test comes first because back() on an empty string is undefined.
std::string trim_nl(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// An error answer, member order aside.
nlohmann::json plain_error(const testing::Answered& r) { return nlohmann::json::parse(r.text()); }
// The expected side of plain_error. The detail is a json value rather than a string because some
// errors carry text there and ssh.keyRefused carries null.
nlohmann::json error(const char* code, const std::string& message, const nlohmann::json& detail) {
  return {{"zova", code}, {"message", message}, {"detail", detail}};
}

// Keeps the permission, setuid, setgid and sticky bits and masks off the file type. A path that
// cannot be read gives 0, the same as a file of mode 0000, so a missing file fails a comparison
// with 0700 or 0600.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Gives each test a running sshd, a local key directory of its own and one open connection, "srv".
// Tests make key pairs with make_key, shape the server's home with put_remote, run a command, then
// read the remote files and the places store straight from disk.
class SshKeys : public testing::SshTest {
 protected:
  // The defaults suit most tests. The derived fixtures change one flag each: home_keys off makes
  // the login with an installed key fail, proxy on puts the rule-driven proxy in the SFTP path.
  explicit SshKeys(bool home_keys = true, bool proxy = false)
      : SshTest(core::ssh::testing::SshdOptions{.sftp = true, .config = {}, .proxy = proxy, .home_keys = home_keys}) {
    // ssh-keygen does not create missing parent directories, so this has to exist before the first
    // make_key.
    fs::create_directories(keys());
    ::setenv("KIV_ZOVA_SSH_DIR", keys().c_str(), 1);
    // A constructor cannot use the ASSERT macros, so it just stops here. The first assertion of
    // each test then reports that the server did not start.
    if (!sshd_.ok()) return;
    trust();
    // The session stays open for the test body. Installs and key checks work over it, and an
    // install for an id without one answers ssh.offline.
    auto r = connect(spec());
    EXPECT_TRUE(r) << r.failure_text();
  }
  // The environment belongs to the whole process, so the variable must not outlive the directory
  // it names.
  ~SshKeys() override { ::unsetenv("KIV_ZOVA_SSH_DIR"); }

  std::string keys() const { return dir_.path() + "/keys"; }
  // Without a name this is the home directory itself, with no trailing slash; remote(".ssh") is
  // home + "/.ssh".
  std::string remote(const std::string& name = "") const { return sshd_.home() + (name.empty() ? "" : "/" + name); }
  std::string places_file() const { return dir_.path() + "/data/kiv-code/ssh/key-places.json"; }
  // The command goes through a shell inside single quotes, so neither the name nor the passphrase
  // may contain one. Input comes from /dev/null so that a question cannot hang the run. Output is
  // dropped, so a failed ssh-keygen shows up later as a missing file. The listing and export tests
  // rely on the comment me@laptop.
  std::string make_key(const std::string& name, const std::string& pass = "") {
    const std::string path = keys() + "/" + name;
    run_text("ssh-keygen -q -t ed25519 -N '" + pass + "' -C 'me@laptop' -f '" + path + "' </dev/null >/dev/null 2>&1");
    return path;
  }
  // Reads the .pub file at the time of the call, so a test that deletes or rewrites that file has
  // to take the line first.
  std::string line_of(const std::string& key) const { return trim_nl(read_text(key + ".pub")); }
  // Dereferences the result unchecked, so the .pub file must exist and hold a valid key. The
  // places store is keyed by this value.
  std::string fingerprint(const std::string& key) const { return *core::ssh::key_fingerprint(read_text(key + ".pub")); }
  // Replaces the whole file and creates its parent directories. The give call comes last so that
  // it covers what was just created.
  void put_remote(const std::string& name, const std::string& text, mode_t mode = 0600) {
    fs::create_directories(fs::path(remote(name)).parent_path());
    write_text(remote(name), text, mode);
    sshd_.give(remote());
  }
  // Starts from an install with no passphrase and nothing kept. Members of extra replace a default
  // of the same name or are added, so {{"passphrase", "pw"}} changes that one argument.
  testing::Answered install(const std::string& key, json extra = json::object()) {
    json args = {{"spec", spec()}, {"keyPath", key}, {"passphrase", nullptr}, {"keepPassphrase", false}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return call("ssh_key_install", args);
  }
};

TEST_F(SshKeys, InstallsIntoAFreshAccountAndProvesTheKey) {
  ASSERT_TRUE(sshd_.ok());
  const std::string key = make_key("id_new");
  auto r = install(key);
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(r.json(), json({{"added", true}}));
  EXPECT_EQ(mode_of(remote(".ssh")), 0700u);
  EXPECT_EQ(mode_of(remote(".ssh/authorized_keys")), 0600u);
  EXPECT_EQ(read_text(remote(".ssh/authorized_keys")), line_of(key) + "\n");

  // A successful login check records where the key is installed: one fingerprint with one place
  // under it.
  const auto places = core::ssh::read_key_places(places_file());
  ASSERT_EQ(places.size(), 1u);
  const auto& list = places.at(fingerprint(key));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].connection, "srv");
  EXPECT_EQ(list[0].host, "127.0.0.1");
  EXPECT_EQ(list[0].user, sshd_.user());
  // A first record carries the same time twice; a zero would mean that no time was set.
  EXPECT_EQ(list[0].since, list[0].checked);
  EXPECT_GT(list[0].since, 0u);
  // Reading the store and serializing it again must give the same bytes, so the file on disk is
  // already in the serializer's own form.
  EXPECT_EQ(read_text(places_file()), core::ssh::serialize_key_places(places));
  auto listed = call("ssh_key_places", json::object());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed.json(), core::ssh::key_places_json(places));

  // Once more: found, nothing written, the login check still passes.
  auto again = install(key);
  ASSERT_TRUE(again) << again.failure_text();
  EXPECT_EQ(again.json(), json({{"added", false}}));
  // Still one line: a second install that appended without looking would leave the key here twice.
  EXPECT_EQ(read_text(remote(".ssh/authorized_keys")), line_of(key) + "\n");
}

TEST_F(SshKeys, InstallKeepsWhatTheFileHeld) {
  ASSERT_TRUE(sshd_.ok());
  const std::string key = make_key("id_k");
  const std::string line = line_of(key);
  // Cuts the comment at the last space, leaving the key type and the base64 data. This works
  // because the comment me@laptop has no space in it.
  const std::string blob = line.substr(0, line.rfind(' '));
  struct Case {
    const char* name;
    std::string before;
    bool added;
    std::string after;  // empty: unchanged
  };
  // A line counts as the key when type and data match, whatever options, comment or line ending
  // surround them. Existing bytes stay as they are, CRLF included. Where the last line is
  // unfinished a LF goes in first, since otherwise "ssh-rsa AAAA other" and the new key would run
  // together into one broken line.
  const Case cases[] = {
      {"empty", "", true, line + "\n"},
      {"no final LF", "ssh-rsa AAAA other", true, "ssh-rsa AAAA other\n" + line + "\n"},
      {"CRLF without the key", "ssh-rsa AAAA a\r\n", true, "ssh-rsa AAAA a\r\n" + line + "\n"},
      {"CRLF with the key", "ssh-rsa AAAA a\r\n" + blob + " x\r\n", false, ""},
      {"with options and another comment", "from=\"127.0.0.1\",no-pty " + blob + " old@box\n", false, ""},
  };
  for (const auto& c : cases) {
    // Resets the file for each case, since the key from the previous case would otherwise be
    // found. The directory is then opened to 0755 so that the 0700 check below shows the install
    // tightening it, even when no line is added.
    put_remote(".ssh/authorized_keys", c.before);
    ::chmod(remote(".ssh").c_str(), 0755);
    auto r = install(key);
    ASSERT_TRUE(r) << c.name << ": " << r.failure_text();
    EXPECT_EQ(r.json()["added"], c.added) << c.name;
    // An empty "after" can safely mean unchanged: the one case that starts from an empty file
    // expects a line.
    EXPECT_EQ(read_text(remote(".ssh/authorized_keys")), c.after.empty() ? c.before : c.after) << c.name;
    EXPECT_EQ(mode_of(remote(".ssh")), 0700u) << c.name;
  }
}

TEST_F(SshKeys, ATwoLinePubFileInstallsOneLine) {
  ASSERT_TRUE(sshd_.ok());
  const std::string key = make_key("id_two");
  const std::string line = line_of(key);
  // Runs after the real line was taken. The second line would let a different key into the account
  // if the file were copied whole.
  write_text(key + ".pub", line + "\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPlanted planted@elsewhere\n");
  auto r = install(key);
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(read_text(remote(".ssh/authorized_keys")), line + "\n");
}

TEST_F(SshKeys, InstallFailures) {
  ASSERT_TRUE(sshd_.ok());
  // The spec names a connection that was not opened. The command has to stop before touching the
  // server, hence no .ssh directory afterwards.
  auto offline = call("ssh_key_install", {{"spec", spec("nobody")}, {"keyPath", make_key("k")}, {"passphrase", nullptr},
                                          {"keepPassphrase", false}});
  EXPECT_EQ(offline.json()["zova"], "ssh.offline");
  EXPECT_FALSE(fs::exists(remote(".ssh")));

  const std::string locked = make_key("locked", "pw");
  // With the .pub file gone the public half must come out of the private key, which is encrypted,
  // and install passes no passphrase.
  fs::remove(locked + ".pub");
  auto r = install(locked);
  EXPECT_EQ(plain_error(r), error("ssh.key", "key: The key is encrypted", "The key is encrypted"));

  // A refused read of authorized_keys ends the install with the SFTP error.
  put_remote(".ssh/authorized_keys", "", 0000);
  // This key is unencrypted and has its .pub file, so the error can come from the barred
  // authorized_keys and not from the key.
  auto refused = install(make_key("k2"));
  EXPECT_EQ(refused.json()["zova"], "ssh.sftp") << refused.text();
}

TEST_F(SshKeys, PublicHalfDerivedWhenThePubFileIsMissing) {
  ASSERT_TRUE(sshd_.ok());
  const std::string key = make_key("derived", "pw");
  // Taken before the .pub file is removed. It includes the comment, so the derived line must
  // recover that from the private key as well.
  const std::string line = line_of(key);
  fs::remove(key + ".pub");
  auto r = install(key, {{"passphrase", "pw"}});
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(read_text(remote(".ssh/authorized_keys")), line + "\n");
}

TEST_F(SshKeys, KeptPassphrase) {
  ASSERT_TRUE(sshd_.ok());
  const std::string key = make_key("kept", "pw");
  struct Case {
    const char* name;
    json passphrase;
    bool keep;
    std::optional<json> typed;  // the prompt's answer
    bool stored;
  };
  // A passphrase that works is stored according to keepPassphrase. Once the prompt is used, the
  // "save" in its answer decides instead: "typed, not remembered" passes keep as true and still
  // stores nothing.
  const Case cases[] = {
      {"given, not kept", "pw", false, std::nullopt, false},
      {"given, kept", "pw", true, std::nullopt, true},
      {"typed and remembered", nullptr, false, json({{"value", "pw"}, {"save", true}}), true},
      {"typed, not remembered", nullptr, true, json({{"value", "pw"}, {"save", false}}), false},
      {"wrong, then typed", "nope", false, json({{"value", "pw"}, {"save", true}}), true},
  };
  for (const auto& c : cases) {
    // Drops what an earlier case stored, which would otherwise break the cases that expect no
    // entry.
    keyring_->remove("ssh/srv/passphrase");
    // The answer has to be in place before the install, because the prompt is raised and answered
    // while that call runs.
    if (c.typed) answer_with(*c.typed);
    // Events pile up across the cases, so the prompts of one install are the difference between
    // two counts.
    const size_t prompts_before = events_named("ssh-prompt").size();
    auto r = install(key, {{"passphrase", c.passphrase}, {"keepPassphrase", c.keep}});
    ASSERT_TRUE(r) << c.name << ": " << r.failure_text();
    EXPECT_EQ(keyring_->get("ssh/srv/passphrase"), c.stored ? std::optional<std::string>("pw") : std::nullopt) << c.name;
    const auto prompts = events_named("ssh-prompt");
    EXPECT_EQ(prompts.size() - prompts_before, c.typed ? 1u : 0u) << c.name;
    if (c.typed) {
      // Retry tells a second attempt from a first: "nope" was tried and failed, so it is true;
      // with a null passphrase nothing was tried yet, so it is false.
      EXPECT_EQ(prompts.back()["retry"], !c.passphrase.is_null()) << c.name;
    }
  }
}

// The same choice against the desktop's Secret Service, read back with secret-tool.
TEST_F(SshKeys, KeptPassphraseInTheSecretService) {
  ASSERT_TRUE(sshd_.ok());
  testing::KeyringSession session;
  ssh.keyring = std::make_shared<SecretServiceKeyring>();
  const std::string key = make_key("real", "pw");
  // The install that keeps nothing goes first; after the other one the entry would exist and
  // "(none)" could not be expected.
  ASSERT_TRUE(install(key, {{"passphrase", "pw"}, {"keepPassphrase", false}}));
  EXPECT_EQ(testing::keyring_lookup("ssh/srv/passphrase"), "(none)");
  ASSERT_TRUE(install(key, {{"passphrase", "pw"}, {"keepPassphrase", true}}));
  EXPECT_EQ(testing::keyring_lookup("ssh/srv/passphrase"), "pw");
  ssh.keyring = keyring_;
}

// The answer lists the connections whose file could be examined, not those that hold the key.
// "srv" is therefore returned both when the key is found and when the file is gone; the difference
// shows in the places store.
TEST_F(SshKeys, KeyCheckFollowsTheFile) {
  ASSERT_TRUE(sshd_.ok());
  const std::string key = make_key("checked");
  const std::string fp = fingerprint(key);
  const std::string line = line_of(key);
  // The same key with an option, another comment and a CRLF ending, so that comparing whole lines
  // would miss it.
  put_remote(".ssh/authorized_keys", "no-pty " + line.substr(0, line.rfind(' ')) + " other\r\n");
  auto r = call("ssh_key_check", {{"keyPath", key}});
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(r.json(), json::array({"srv"}));
  auto places = core::ssh::read_key_places(places_file());
  ASSERT_EQ(places[fp].size(), 1u);
  // A place learned from a check has empty host and user, unlike one recorded by an install. The
  // expected times are taken from the entry itself, so the test does not depend on the clock.
  EXPECT_EQ(places[fp][0], (core::ssh::KeyPlace{"srv", "", "", places[fp][0].since, places[fp][0].since}));

  // A read refused: not checked, the place stays.
  // (The server runs as a user of its own, or as ours without root: either way 0000 bars it.)
  ::chmod(remote(".ssh/authorized_keys").c_str(), 0000);
  auto refused = call("ssh_key_check", {{"keyPath", key}});
  ASSERT_TRUE(refused) << refused.failure_text();
  EXPECT_EQ(refused.json(), json::array());
  // Failing to read the file proves nothing about the key, so the known place must survive.
  EXPECT_EQ(core::ssh::read_key_places(places_file())[fp].size(), 1u);

  // The file gone: checked, the place dropped.
  fs::remove(remote(".ssh/authorized_keys"));
  auto gone = call("ssh_key_check", {{"keyPath", key}});
  ASSERT_TRUE(gone) << gone.failure_text();
  EXPECT_EQ(gone.json(), json::array({"srv"}));
  EXPECT_TRUE(core::ssh::read_key_places(places_file()).empty());
  // Dropping the last place of a key removes its fingerprint too, leaving an empty object rather
  // than an empty list.
  EXPECT_EQ(read_text(places_file()), "{}");

  write_text(keys() + "/junk", "x");
  auto junk = call("ssh_key_check", {{"keyPath", keys() + "/junk"}});
  EXPECT_EQ(junk.json()["zova"], "ssh.key");

  // With no live session there is nothing to examine, and the answer is an empty list, not an
  // error.
  call("ssh_disconnect", {{"id", "srv"}});
  auto none = call("ssh_key_check", {{"keyPath", key}});
  EXPECT_EQ(none.json(), json::array());
}

TEST_F(SshKeys, ListingThroughTheCommand) {
  ASSERT_TRUE(sshd_.ok());
  // Made in the opposite order to the expected listing, so creation order alone would not pass.
  make_key("b");
  make_key("A", "pw");
  auto r = call("ssh_keys_list", json::object());
  ASSERT_TRUE(r) << r.failure_text();
  const json list = r.json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["path"], keys() + "/A");
  EXPECT_EQ(list[0]["encrypted"], true);
  EXPECT_EQ(list[1]["comment"], "me@laptop");
  // A missing key directory counts as having no keys.
  fs::remove_all(keys());
  EXPECT_EQ(call("ssh_keys_list", json::object()).json(), json::array());
}

TEST_F(SshKeys, GeneratedKeyLogsIn) {
  ASSERT_TRUE(sshd_.ok());
  // Rejected are the empty name, a leading dot, a slash, a space and a non-ASCII letter. The error
  // returns the name unchanged as its detail.
  for (const char* bad : {"", ".hidden", "a/b", "a b", "caf\u00e9", "../x"}) {
    auto r = call("ssh_key_generate", {{"name", bad}, {"passphrase", nullptr}, {"comment", ""}});
    EXPECT_EQ(plain_error(r), error("ssh.keyName", "bad key name", bad)) << bad;
  }
  // A leading dash and a trailing dot are allowed. The passphrase is left out here, null above and
  // empty below, and all three forms are accepted as arguments.
  for (const char* good : {"id_ed25519", "work-laptop.2", "-x", "a."}) {
    auto r = call("ssh_key_generate", {{"name", good}, {"comment", "c"}});
    ASSERT_TRUE(r) << good << ": " << r.failure_text();
    EXPECT_EQ(r.json()["path"], keys() + "/" + good);
  }
  // A lone .pub file is enough to make the name taken, so generating a key cannot overwrite
  // someone's public half.
  write_text(keys() + "/only.pub", "x");
  auto exists = call("ssh_key_generate", {{"name", "only"}, {"passphrase", ""}, {"comment", "c"}});
  EXPECT_EQ(plain_error(exists), error("ssh.keyExists", keys() + "/only exists", "only"));

  auto made = call("ssh_key_generate", {{"name", "assistant"}, {"passphrase", "pass phrase"}, {"comment", "me@here"}});
  ASSERT_TRUE(made) << made.failure_text();
  EXPECT_EQ(made.json()["encrypted"], true);
  auto r = install(keys() + "/assistant", {{"passphrase", "pass phrase"}, {"keepPassphrase", true}});
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(keyring_->get("ssh/srv/passphrase"), "pass phrase");
}

TEST_F(SshKeys, PuttyKeysLogIn) {
  ASSERT_TRUE(sshd_.ok());
  write_text(dir_.path() + "/pp", "pw", 0600);
  int n = 0;
  // Covers the older file version and version 3 with each Argon2 variant, as every one derives its
  // decryption key differently.
  for (const char* params : {"version=2", "version=3,kdf=argon2id", "version=3,kdf=argon2i", "version=3,kdf=argon2d"}) {
    const std::string key = keys() + "/putty" + std::to_string(++n) + ".ppk";
    run_text(std::string("puttygen -t ed25519 --ppk-param ") + params + " --new-passphrase '" + dir_.path() + "/pp' -o '" + key + "' 2>&1");
    ASSERT_TRUE(fs::exists(key)) << params;
    // The public half beside it, so that the wrong passphrase reaches the login and its prompt.
    run_text("puttygen '" + key + "' -O public-openssh --old-passphrase '" + dir_.path() + "/pp' -o '" + key + ".pub'");
    // "wrong" fails at the login, which raises the prompt, and this answer then opens the key.
    answer_with(json({{"value", "pw"}, {"save", false}}));
    auto r = install(key, {{"passphrase", "wrong"}});
    ASSERT_TRUE(r) << params << ": " << r.failure_text();
    // True in every round although authorized_keys is not reset, because each round generates a
    // new key.
    EXPECT_EQ(r.json()["added"], true) << params;
  }
}

TEST_F(SshKeys, ExportToPutty) {
  ASSERT_TRUE(sshd_.ok());
  const std::string key = make_key("exported");
  const std::string target = dir_.path() + "/out.ppk";
  // The target already exists with looser permissions, so the export has to replace the content
  // and also tighten the mode to 0600.
  write_text(target, "old content", 0644);
  auto r = call("ssh_key_export_ppk", {{"keyPath", key}, {"passphrase", nullptr}, {"target", target}});
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(r.json(), json(nullptr));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_TRUE(read_text(target).starts_with("PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: me@laptop\n"));

  // A PuTTY key exported over itself, under a passphrase.
  auto self = call("ssh_key_export_ppk", {{"keyPath", target}, {"passphrase", "pw"}, {"target", target}});
  ASSERT_TRUE(self) << self.failure_text();
  // The source was written without encryption just above, so the passphrase given here applies to
  // the output. The key must be read in full before the same path is replaced.
  EXPECT_NE(read_text(target).find("Encryption: aes256-cbc\n"), std::string::npos);

  run_text("ssh-keygen -q -t dsa -N '' -f '" + keys() + "/dsa' >/dev/null 2>&1");
  auto dsa = call("ssh_key_export_ppk", {{"keyPath", keys() + "/dsa"}, {"target", dir_.path() + "/dsa.ppk"}});
  EXPECT_EQ(plain_error(dsa), error("ssh.key", "key: ssh-dss keys cannot go to .ppk", "ssh-dss keys cannot go to .ppk"));
  // An unsupported key type must be refused before the target is created.
  EXPECT_FALSE(fs::exists(dir_.path() + "/dsa.ppk"));
  auto nowhere = call("ssh_key_export_ppk", {{"keyPath", key}, {"target", "~/x.ppk"}});
  EXPECT_EQ(nowhere.json()["zova"], "io");
}

TEST_F(SshKeys, OpensshImport) {
  ASSERT_TRUE(sshd_.ok());
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(call("ssh_import_openssh", json::object()).json(), json::array());
  fs::create_directories(home + "/.ssh");
  // User stands above the first Host, so it applies to both names. "Host web db" yields two
  // entries, the port becomes a number, and "ProxyJump none" becomes a null jump.
  write_text(home + "/.ssh/config", "User root\nHost web db\n  HostName 10.0.0.5\n  Port 2222\n  ProxyJump none\n");
  EXPECT_EQ(call("ssh_import_openssh", json::object()).json(),
            json::array({{{"name", "web"}, {"host", "10.0.0.5"}, {"port", 2222}, {"user", "root"}, {"identityFile", nullptr}, {"jump", nullptr}},
                         {{"name", "db"}, {"host", "10.0.0.5"}, {"port", 2222}, {"user", "root"}, {"identityFile", nullptr}, {"jump", nullptr}}}));
  // The byte 0xff cannot occur in UTF-8. Such a file gives an empty list instead of an error.
  write_text(home + "/.ssh/config", "Host a\xff\n");
  EXPECT_EQ(call("ssh_import_openssh", json::object()).json(), json::array());
}

TEST_F(SshKeys, BitviseInstallAlwaysEndsAtTheBridge) {
  ASSERT_TRUE(sshd_.ok());
  const std::string key = make_key("bv");
  const std::string locked = make_key("bvlocked", "pw");
  // A profile of host WEB01, port 0 (22), user root, not obfuscated; and one obfuscated.
  auto profile = [&](const std::string& name, std::uint8_t obfuscated) {
    std::vector<std::uint8_t> s1, out;
    // Writes a four-byte length, highest byte first, then the text: "root" becomes 00 00 00 04 and
    // four letters, and an empty string is just four zero bytes.
    auto str = [](std::vector<std::uint8_t>& b, const std::string& t) {
      const std::uint32_t n = static_cast<std::uint32_t>(t.size());
      for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
      b.insert(b.end(), t.begin(), t.end());
    };
    auto u32 = [](std::vector<std::uint8_t>& b, std::uint32_t n) {
      for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    };
    str(s1, "WEB01");
    u32(s1, 0);
    s1.push_back(obfuscated);
    str(s1, "");
    str(s1, "");
    s1.push_back(0);
    s1.push_back(0);
    str(s1, "root");
    str(out, "Tunnelier 8.60");
    u32(out, 2);
    // The header states the size of the body, which is why s1 is built first. With "WEB01" and
    // "root" it comes to 32 bytes.
    u32(out, static_cast<std::uint32_t>(s1.size()));
    for (int i = 0; i < 4; ++i) u32(out, 0);
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), s1.begin(), s1.end());
    const std::string path = dir_.path() + "/" + name;
    // Built from iterators because the data is full of zero bytes, where a C string would end.
    write_text(path, std::string(out.begin(), out.end()));
    return path;
  };
  const std::string good = profile("good.tlp", 0), obfuscated = profile("obf.tlp", 1);
  auto conn = [](const std::string& host, const std::string& user, int port) {
    return json({{"id", "bv"}, {"name", "bv"}, {"host", host}, {"port", port}, {"user", user}, {"auth", "password"}});
  };
  const std::string kMismatch = "Profile no longer matches the imported host, port and user, or requires obfuscated SSH";
  struct Case {
    const char* name;
    json spec;
    std::string profile, key;
    json passphrase;
    const char* code;
    std::string message;
  };
  json jumped = conn("web01", "root", 22);
  jumped["jump"] = conn("hop", "u", 22);
  // The jump case names a key and a profile that do not exist, so its error shows that the jump
  // host is refused before either is opened. Host names match without regard to case, "web01"
  // against "WEB01", while "Root" against "root" is a mismatch. The last two cases pass all these
  // checks and stop at the platform.
  const Case cases[] = {
      {"jump host", jumped, "/nope", "/nope", nullptr, "ssh.bitvise", "Bridge import requires a directly reachable host"},
      {"missing key", conn("web01", "root", 22), good, "/nope", nullptr, "ssh.key", ""},
      {"encrypted key, no passphrase", conn("web01", "root", 22), good, locked, nullptr, "ssh.key", "key: The key is encrypted"},
      {"profile gone", conn("web01", "root", 22), dir_.path() + "/gone.tlp", key, nullptr, "io", ""},
      {"user differs in case", conn("web01", "Root", 22), good, key, nullptr, "ssh.bitvise", kMismatch},
      {"port differs", conn("web01", "root", 2222), good, key, nullptr, "ssh.bitvise", kMismatch},
      {"obfuscated", conn("web01", "root", 22), obfuscated, key, nullptr, "ssh.bitvise", kMismatch},
      {"the bridge", conn("web01", "root", 22), good, key, nullptr, "ssh.bitvise", "Bitvise bridge requires Windows"},
      {"the bridge, encrypted key", conn("WEB01", "root", 22), good, locked, "pw", "ssh.bitvise", "Bitvise bridge requires Windows"},
  };
  for (const auto& c : cases) {
    json options = {{"spec", c.spec}, {"profilePath", c.profile}, {"keyPath", c.key}, {"keepPassphrase", true}, {"sexecPath", nullptr}};
    if (!c.passphrase.is_null()) options["passphrase"] = c.passphrase;
    auto r = call("ssh_bitvise_install", {{"options", options}});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.json()["zova"], c.code) << c.name << ": " << r.text();
    // An empty message means that only the error code is compared.
    if (!c.message.empty()) {
      EXPECT_EQ(r.json()["message"], c.message) << c.name;
    }
  }
  // keepPassphrase has no default: leaving it out is an error that names the field.
  auto missing = call("ssh_bitvise_install", {{"options", {{"spec", conn("web01", "root", 22)}, {"profilePath", good}, {"keyPath", key}}}});
  EXPECT_NE(missing.failure_text().find("keepPassphrase"), std::string::npos) << missing.text();
  EXPECT_FALSE(fs::exists(places_file()));
  // Every case in the table asked to keep the passphrase, yet a failed install must leave the
  // keyring untouched, just as it records no place.
  EXPECT_EQ(keyring_->writes, 0);
}

// The server reads only its own authorized_keys file: the line is written, the login refused.
class SshKeysElsewhere : public SshKeys {
 protected:
  SshKeysElsewhere() : SshKeys(false) {}
};

TEST_F(SshKeysElsewhere, RefusedKeyKeepsTheLineAndRecordsNoPlace) {
  ASSERT_TRUE(sshd_.ok());
  const std::string key = make_key("refused");
  auto r = install(key);
  EXPECT_EQ(plain_error(r), error("ssh.keyRefused", "the server did not accept the key", nullptr));
  EXPECT_EQ(read_text(remote(".ssh/authorized_keys")), line_of(key) + "\n");
  // A refused key is not mistaken for a wrong passphrase, so nobody is asked for one.
  EXPECT_TRUE(events_named("ssh-prompt").empty());
  EXPECT_FALSE(fs::exists(places_file()));
}

// SFTP through the test proxy, whose rules bend the server's answers.
class SshKeysProxied : public SshKeys {
 protected:
  SshKeysProxied() : SshKeys(true, true) {}
  // Replaces the whole rule file, so each call drops the earlier rules and an empty text clears
  // them. The open mode lets a server running under another user use the file.
  void rules(const std::string& text) { write_text(sshd_.rules(), text, 0666); }
};

TEST_F(SshKeysProxied, AFailedLookNeverEmptiesAuthorizedKeys) {
  ASSERT_TRUE(sshd_.ok());
  const std::string others = "ssh-rsa AAAAone first@box\nssh-ed25519 AAAAtwo second@box\n";
  put_remote(".ssh/authorized_keys", others);
  const std::string key = make_key("id_more");
  // Every look at the file fails, but not with "No such file": the install stops there.
  rules("fail-path 17 authorized_keys\n");
  // Taking this failure for a missing file would make the install write its own line alone, and
  // the two other keys would lose their access.
  auto r = install(key);
  EXPECT_EQ(r.json()["zova"], "ssh.sftp") << r.text();
  EXPECT_EQ(read_text(remote(".ssh/authorized_keys")), others);
  // Once only: the next install still finds the file whole and adds to it.
  rules("fail-once 17 authorized_keys\n");
  // This install uses up the one-time failure.
  EXPECT_EQ(install(key).json()["zova"], "ssh.sftp");
  rules("");
  auto added = install(key);
  ASSERT_TRUE(added) << added.failure_text();
  EXPECT_EQ(added.json(), json({{"added", true}}));
  // Both older lines come first and unchanged, with the new key after them, so the failed attempts
  // left nothing behind.
  EXPECT_EQ(read_text(remote(".ssh/authorized_keys")), others + line_of(key) + "\n");
}

}  // namespace
}  // namespace app
