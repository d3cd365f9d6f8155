// PuTTY key files: our export read back by puttygen and ssh-keygen for every exportable type
// and source format, puttygen's files of formats 2 and 3 read by us, and the reader's checks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/ssh/keys/key_export.h"
#include "core/ssh/keys/key_files.h"
#include "core/ssh/keys/ppk.h"
#include "core/ssh/private_key.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_text;
using testing::TempFolder;
using testing::write_text;

// Checks the reader and writer of .ppk files against puttygen and ssh-keygen, so that a mistake
// made alike in both directions still shows. The fixture gives each test a temporary folder,
// generated keys and passphrase files, and keys pass between our code and the tools as files in
// that folder. Public halves are mostly compared by type and blob, because comments do not survive
// every format. The later tests take a good file, change one thing in it and expect a refusal.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// "type blob" of a public line, comment dropped.
std::string identity(const std::string& line) {
  // A line that cannot be parsed is returned inside the text, so a tool's error output appears in
  // the failed comparison instead of passing for a key.
  auto id = authorized_key_identity(line);
  return id ? id->first + " " + id->second : "(none: " + line + ")";
}

// gtest builds a new fixture for each test, so file names need to be unique only within one test.
class Ppk : public ::testing::Test {
 protected:
  // puttygen takes passphrases as file names, not as values. The counter gives each call its own
  // file, so an earlier path stays valid.
  std::string pass_file(const std::string& pass) {
    const std::string p = dir_.path() + "/pass-" + std::to_string(++passes_);
    write_text(p, pass, 0600);
    return p;
  }
  // Name and passphrase are put between single quotes in a shell command, so neither may contain
  // one. An empty passphrase makes an unencrypted key. Standard input is /dev/null, so an existing
  // file of that name ends in a failure, not in a question that hangs the test.
  std::string keygen(const std::string& name, const std::string& args, const std::string& pass) {
    const std::string path = dir_.path() + "/" + name;
    int status = 0;
    run_text("ssh-keygen -q " + args + " -N '" + pass + "' -C 'comment of " + name + "' -f '" + path +
                 "' </dev/null >/dev/null 2>&1",
             &status);
    // EXPECT and not ASSERT, because gtest's fatal checks work only in functions returning void.
    EXPECT_EQ(status, 0) << name;
    return path;
  }
  TempFolder dir_;
  int passes_ = 0;
};

TEST_F(Ppk, ExportReadsBackInPuttygenAndSshKeygen) {
  struct Case {
    const char* name;
    const char* args;
    const char* type;
  };
  // Without -m ssh-keygen writes its own format; the other rows cover PEM and PKCS#8. The args
  // text is searched for "-m " further down, so a new row has to keep that spelling.
  const Case cases[] = {
      {"ed", "-t ed25519", "ssh-ed25519"},
      {"p256", "-t ecdsa -b 256", "ecdsa-sha2-nistp256"},
      {"p384pem", "-t ecdsa -b 384 -m PEM", "ecdsa-sha2-nistp384"},
      {"p521pkcs8", "-t ecdsa -b 521 -m PKCS8", "ecdsa-sha2-nistp521"},
      {"rsa", "-t rsa -b 2048", "ssh-rsa"},
      {"rsapem", "-t rsa -b 2048 -m PEM", "ssh-rsa"},
      {"rsapkcs8", "-t rsa -b 2048 -m PKCS8", "ssh-rsa"},
  };
  for (const auto& c : cases)
    for (const std::string pass : {"", "pass word"}) {
      const std::string label = std::string(c.name) + (pass.empty() ? "" : " encrypted");
      // The suffix keeps the plain and the encrypted key of one row in separate files.
      const std::string key = keygen(std::string(c.name) + (pass.empty() ? "" : "_enc"), c.args, pass);
      const std::string want = trim(read_text(key + ".pub"));
      std::optional<std::string> secret;
      // No passphrase is an empty optional, not an empty string; the header check below expects
      // "Encryption: none" for it.
      if (!pass.empty()) secret = pass;
      auto parts = ppk_key_from_file(key, secret);
      ASSERT_TRUE(parts) << label << ": " << fmt_ssh_error(parts.error());
      EXPECT_EQ(parts->algorithm, c.type);
      auto text = write_ppk(*parts, secret);
      ASSERT_TRUE(text) << label;
      EXPECT_TRUE(text->starts_with(std::string("PuTTY-User-Key-File-3: ") + c.type + "\nEncryption: " +
                                    (pass.empty() ? "none" : "aes256-cbc") + "\n"))
          << label;
      // Compares presence with need: the Argon2 lines must be there with a passphrase and must be
      // absent without one.
      EXPECT_EQ(text->find("Key-Derivation: Argon2id\nArgon2-Memory: 8192\nArgon2-Passes: 21\nArgon2-Parallelism: 1\n") !=
                    std::string::npos,
                !pass.empty())
          << label;
      const std::string out = key + ".ppk";
      ASSERT_TRUE(replace_private_file(out, *text));
      const std::string old = pass.empty() ? "" : " --old-passphrase '" + pass_file(pass) + "'";
      int status = 0;
      // Standard error is merged into the output so that puttygen's complaint ends up in the
      // failure message.
      const std::string pub = run_text("puttygen '" + out + "' -O public-openssh -o /dev/stdout" + old + " 2>&1", &status);
      EXPECT_EQ(status, 0) << label << ": " << pub;
      EXPECT_EQ(identity(pub), identity(want)) << label;
      // PEM and PKCS#8 files carry no comment.
      if (std::string(c.args).find("-m ") == std::string::npos) EXPECT_NE(pub.find("comment of"), std::string::npos) << label;
      const std::string back = key + ".back";
      // An empty new passphrase, read from /dev/null, makes puttygen write an unencrypted key,
      // which ssh-keygen can then open without asking.
      run_text("puttygen '" + out + "' -O private-openssh -o '" + back + "'" + old + " --new-passphrase /dev/null 2>&1",
               &status);
      EXPECT_EQ(status, 0) << label;
      EXPECT_EQ(identity(run_text("ssh-keygen -y -f '" + back + "' 2>&1")), identity(want)) << label;
      // And we read our own file as a login would.
      auto again = read_public_key_file(out, secret);
      ASSERT_TRUE(again) << label << ": " << fmt_ssh_error(again.error());
      EXPECT_EQ(identity(*again), identity(want)) << label;
    }
}

TEST_F(Ppk, ExportRefusals) {
  const std::string dsa = keygen("dsa", "-t dsa", "");
  EXPECT_EQ(ppk_key_from_file(dsa, std::nullopt), std::unexpected(SshError::key("ssh-dss keys cannot go to .ppk")));
  const std::string locked = keygen("locked", "-t ed25519", "pw");
  EXPECT_EQ(ppk_key_from_file(locked, std::nullopt), std::unexpected(SshError::key("The key is encrypted")));
  // For a wrong passphrase only the failure is required, while the missing one above has a fixed
  // message.
  EXPECT_FALSE(ppk_key_from_file(locked, "wrong"));
  EXPECT_FALSE(ppk_key_from_file(dir_.path() + "/missing", std::nullopt));
}

TEST_F(Ppk, ReplacedTargetEndsPrivateAndAFailedWriteKeepsIt) {
  const std::string target = dir_.path() + "/out.ppk";
  // The old file starts out readable by everyone, so the 0600 found later shows that its mode is
  // not carried over.
  write_text(target, "old", 0644);
  ASSERT_TRUE(replace_private_file(target, "new"));
  EXPECT_EQ(read_text(target), "new");
  struct stat st {};
  ::stat(target.c_str(), &st);
  // The mask drops the file type and keeps the set-id and sticky bits, so a stray one of those
  // would fail too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A target that cannot be replaced (a folder stands there): the folder stays, no sibling is left.
  fs::create_directory(dir_.path() + "/taken");
  EXPECT_FALSE(replace_private_file(dir_.path() + "/taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir_.path() + "/taken"));
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find("kiv-code-tmp"), std::string::npos) << e.path();
  EXPECT_FALSE(replace_private_file(dir_.path() + "/no/such/folder/x.ppk", "x"));

  // A write that the system cuts short (the file-size limit stands in for a full disk).
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ kills the process. Ignored, it lets the write past the limit return an
  // error that the code under test can handle.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit goes down. The hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 1000 bytes against a limit of 100. The result is kept and checked only after limit and signal
  // handler are back, because a fatal check returns at once and would leave the whole test process
  // limited.
  auto cut = replace_private_file(target, std::string(1000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(cut);
  EXPECT_EQ(read_text(target), "new");
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find("kiv-code-tmp"), std::string::npos) << e.path();
}

TEST_F(Ppk, PuttygenFilesOfEveryFormatAndFlavour) {
  struct Case {
    const char* name;
    const char* type;
    const char* params;
    const char* pass;
  };
  // In the last row 16 lanes with 128 KiB sit at Argon2's minimum of 8 KiB per lane, and the 2000
  // passes show that a high pass count is acceptable when memory is small.
  const Case cases[] = {
      {"v2 plain", "ed25519", "version=2", ""},
      {"v2 rsa", "rsa", "version=2", "pw2"},
      {"v3 plain", "ecdsa", "version=3", ""},
      {"v3 argon2id", "ed25519", "version=3,kdf=argon2id", "pw3"},
      {"v3 argon2i", "ed25519", "version=3,kdf=argon2i", "pw3"},
      {"v3 argon2d", "ecdsa", "version=3,kdf=argon2d", "pw3"},
      {"v3 sixteen lanes, many passes", "ed25519", "version=3,memory=128,passes=2000,parallelism=16", "pw3"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = dir_.path() + "/p" + std::to_string(++n) + ".ppk";
    const std::string pass = std::string(c.pass).empty() ? "/dev/null" : pass_file(c.pass);
    int status = 0;
    run_text(std::string("puttygen -t ") + c.type + " -C 'made by puttygen' --ppk-param " + c.params + " --new-passphrase '" +
                 pass + "' -o '" + path + "' 2>&1",
             &status);
    ASSERT_EQ(status, 0) << c.name;
    // puttygen's own public line is the expected value, so nothing about the random key has to be
    // known beforehand.
    const std::string want = run_text("puttygen '" + path + "' -O public-openssh --old-passphrase '" + pass + "'");
    const bool encrypted = std::string(c.pass) != "";
    std::optional<std::string> secret;
    if (encrypted) secret = c.pass;
    auto line = read_public_key_file(path, secret);  // no .pub beside it: the private key is loaded
    ASSERT_TRUE(line) << c.name << ": " << fmt_ssh_error(line.error());
    // The whole line is compared here, comment included.
    EXPECT_EQ(*line, trim(want)) << c.name;
    auto key = parse_public_key_line(want);
    ASSERT_TRUE(key);
    EXPECT_EQ(key_info(path, *key).encrypted, encrypted) << c.name;
    if (encrypted) {
      auto none = read_private_key(path, std::nullopt);
      ASSERT_FALSE(none);
      // The encrypted flag is set for a missing passphrase and for a wrong one alike, so the flag
      // alone does not tell them apart.
      EXPECT_TRUE(none.error().encrypted);
      EXPECT_EQ(none.error().text, "The key is encrypted");
      auto wrong = read_private_key(path, "wrong");
      ASSERT_FALSE(wrong);
      EXPECT_TRUE(wrong.error().encrypted) << c.name;
      const std::string text = read_text(path);
      // The first half still holds the header that names the encryption, yet key_info must no
      // longer report the file as encrypted. This overwrites the key, so it has to come last in
      // the loop.
      write_text(path, text.substr(0, text.size() / 2), 0600);
      EXPECT_FALSE(key_info(path, *key).encrypted) << c.name;
    }
  }
}

TEST_F(Ppk, DamagedFilesFailBeforeAnythingIsDerived) {
  const std::string path = dir_.path() + "/k.ppk";
  const std::string pass = pass_file("pw");
  run_text("puttygen -t ed25519 --new-passphrase '" + pass + "' -o '" + path + "' 2>&1");
  const std::string text = read_text(path);
  // The untouched text has to load first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(read_ppk(text, "pw"));

  // One byte of the MAC changed.
  std::string bent = text;
  // 13 is the length of the searched label, so the index lands on the first digit of the MAC.
  const size_t mac = bent.find("Private-MAC: ") + 13;
  // The new character always differs from the old one and is still a hex digit, so the value is
  // wrong but well formed.
  bent[mac] = bent[mac] == '0' ? '1' : '0';
  auto changed = read_ppk(bent, "pw");
  ASSERT_FALSE(changed);
  write_text(dir_.path() + "/bent.ppk", bent, 0600);
  EXPECT_FALSE(ppk_key_from_file(dir_.path() + "/bent.ppk", "pw"));

  const std::string plain_path = dir_.path() + "/plain.ppk";
  run_text("puttygen -t ed25519 --new-passphrase /dev/null -o '" + plain_path + "' 2>&1");
  std::string plain = read_text(plain_path);
  const size_t pmac = plain.find("Private-MAC: ") + 13;
  plain[pmac] = plain[pmac] == '0' ? '1' : '0';
  // Without encryption a bad MAC cannot come from a mistyped passphrase, so the message is fixed
  // here; for the encrypted file above only failure is asked.
  EXPECT_EQ(read_ppk(plain, std::nullopt).error().text, "the key file's MAC does not match");
  write_text(plain_path, plain, 0600);
  EXPECT_EQ(ppk_key_from_file(plain_path, std::nullopt).error().kind, SshError::Kind::Key);

  // Argon2 figures out of bounds are refused at once (4 GiB of memory would not even fit).
  struct Case {
    const char* line;
    const char* replacement;
  };
  // 99999999999 does not fit 32 bits, and 4294967295 is the largest value that does. Parallelism
  // is tried at 0 and 17, just outside a range whose upper end of 16 is accepted in the test
  // before.
  const Case cases[] = {
      {"Argon2-Memory: 8192", "Argon2-Memory: 4194304"},
      {"Argon2-Memory: 8192", "Argon2-Memory: 99999999999"},
      {"Argon2-Passes: ", "Argon2-Passes: 100000"},
      {"Argon2-Parallelism: 1", "Argon2-Parallelism: 0"},
      {"Argon2-Parallelism: 1", "Argon2-Parallelism: 17"},
      {"Public-Lines: 2", "Public-Lines: 4294967295"},
      {"Private-Lines: 1", "Private-Lines: 99"},
  };
  for (const auto& c : cases) {
    std::string t = text;
    const size_t at = t.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.line;
    // The line is replaced up to its newline, whatever its value. That matters for the passes,
    // where only the label is searched.
    const size_t end = t.find('\n', at);
    t.replace(at, end - at, c.replacement);
    EXPECT_FALSE(read_ppk(t, "pw")) << c.replacement;
  }
  // Memory and passes each within their bounds, but together hours of work on two cores.
  std::string heavy = text;
  // 19 is the length of the text being replaced, label and number together.
  heavy.replace(heavy.find("Argon2-Memory: 8192"), 19, "Argon2-Memory: 262144");
  const size_t passes = heavy.find("Argon2-Passes: ");
  // 262144 KiB filled 1000 times is 250 GiB of work. The accepted row with 128 KiB and 2000 passes
  // comes to 250 MiB, so it is the product that is refused, not the pass count.
  heavy.replace(passes, heavy.find('\n', passes) - passes, "Argon2-Passes: 1000");
  auto refused = read_ppk(heavy, "pw");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "unsupported Argon2 figures in the PuTTY key file");
}

}  // namespace
}  // namespace core::ssh
