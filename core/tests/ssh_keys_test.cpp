// Key files, public key lines, the authorized_keys identity, the key listing, the key-places
// store and the wire helpers, against keys made by ssh-keygen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "base/io.h"
#include "base/tests/test_util.h"
#include "core/ssh/keys/key_files.h"
#include "core/ssh/keys/key_generate.h"
#include "core/ssh/keys/key_places.h"
#include "core/ssh/keys/wire.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_text;
using testing::TempFolder;
using testing::write_text;

// Runs the key code on real files in temporary folders and takes ssh-keygen as the reference: one
// side makes a key, the other reads it, and fingerprints, public lines and file modes must agree.
// Helpers run the tool and pull single values from its output, so the tests need ssh-keygen on the
// path. Later tests turn to generation, which must never overwrite a file, and to the JSON store
// of key places, taken from parsing and layout through the update rules to updates from several
// threads. Tests share no files, since each one that writes has its own temporary folder.
std::string trim_nl(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// ssh-keygen's fingerprint of a key file ("SHA256:…").
std::string keygen_fingerprint(const std::string& path) {
  // The tool prints size, fingerprint, comment and type with blanks between, so the text between
  // the first two blanks is the answer: "256 SHA256:abc me (ED25519)" gives "SHA256:abc". If the
  // run prints nothing, the npos arithmetic wraps round and the result is an empty string, which
  // fails the caller's comparison.
  const std::string out = run_text("ssh-keygen -E sha256 -lf '" + path + "' 2>/dev/null");
  const size_t a = out.find(' ');
  const size_t b = out.find(' ', a + 1);
  return out.substr(a + 1, b - a - 1);
}

std::string make_key(const std::string& dir, const std::string& name, const std::string& args,
                     const std::string& pass = "", const std::string& comment = "someone@box") {
  const std::string path = dir + "/" + name;
  int status = 0;
  // args stays unquoted so that the shell splits it into options, while passphrase, comment and
  // path sit in single quotes: they may hold blanks but no single quote. Input comes from
  // /dev/null so that a question from ssh-keygen, such as whether to overwrite, cannot hang the
  // test.
  run_text("ssh-keygen -q " + args + " -N '" + pass + "' -C '" + comment + "' -f '" + path + "' </dev/null >/dev/null 2>&1",
           &status);
  EXPECT_EQ(status, 0) << name;
  return path;
}

TEST(SshWire, MpintHexAndLines) {
  struct Case {
    std::vector<std::uint8_t> in, out;
  };
  // An SSH mpint is a signed big-endian number behind a four-byte length. Leading zeros go, and
  // one zero byte comes back when the top bit is set, or the number would read as negative: 00 00
  // 91 00 00 shrinks to 91 00 00 and is written as 00 91 00 00 with length 4. Zero has length 0.
  const Case cases[] = {
      {{}, {0, 0, 0, 0}},
      {{0, 0}, {0, 0, 0, 0}},
      {{0x7f}, {0, 0, 0, 1, 0x7f}},
      {{0x80}, {0, 0, 0, 2, 0, 0x80}},
      {{0, 0, 0x91, 0, 0}, {0, 0, 0, 4, 0, 0x91, 0, 0}},
      {{0, 1, 0, 2}, {0, 0, 0, 3, 1, 0, 2}},
  };
  for (const auto& c : cases) {
    // The 9 already in the buffer shows that the writer appends and leaves earlier bytes alone.
    std::vector<std::uint8_t> buf = {9};
    write_ssh_mpint(buf, c.in);
    std::vector<std::uint8_t> want = {9};
    want.insert(want.end(), c.out.begin(), c.out.end());
    EXPECT_EQ(buf, want);
  }
  const std::vector<std::uint8_t> bytes = {0x0a, 0xff, 0x00};
  EXPECT_EQ(hex_lower(bytes), "0aff00");
  EXPECT_TRUE(base64_lines({}).empty());
  // 48 bytes make exactly 64 Base64 characters, which is one full line with no empty line after
  // it. With 50 bytes, the last two spill into a second, padded line.
  EXPECT_EQ(base64_lines(std::vector<std::uint8_t>(48, 1)).size(), 1u);
  const auto two = base64_lines(std::vector<std::uint8_t>(50, 1));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].size(), 64u);
  EXPECT_EQ(two[1], "AQE=");
}

// GoogleTest builds a new fixture object for each test, so dir_ is a fresh folder every time and
// key names such as "k" can be used again.
class KeyFiles : public ::testing::Test {
 protected:
  TempFolder dir_;
};

TEST_F(KeyFiles, FingerprintsMatchSshKeygenForEveryType) {
  const std::pair<const char*, const char*> types[] = {
      {"ed", "-t ed25519"},        {"p256", "-t ecdsa -b 256"}, {"p384", "-t ecdsa -b 384"},
      {"p521", "-t ecdsa -b 521"}, {"rsa", "-t rsa -b 2048"},   {"dsa", "-t dsa"},
  };
  for (const auto& [name, args] : types) {
    const std::string path = make_key(dir_.path(), name, args);
    const std::string line = read_text(path + ".pub");
    auto fp = key_fingerprint(line);
    ASSERT_TRUE(fp) << name;
    EXPECT_EQ(*fp, keygen_fingerprint(path + ".pub")) << name;
    // No passphrase is passed: the .pub file beside the key answers, and its line comes back
    // without the final newline.
    auto pub = read_public_key_file(path, std::nullopt);
    ASSERT_TRUE(pub) << name;
    EXPECT_EQ(*pub, trim_nl(line)) << name;
    auto key = parse_public_key_line(line);
    ASSERT_TRUE(key);
    const KeyInfo info = key_info(path, *key);
    EXPECT_EQ(info.algorithm, std::string(line.substr(0, line.find(' '))));
    EXPECT_EQ(info.comment, "someone@box");
    EXPECT_FALSE(info.encrypted);
  }
  // Blanks and a newline around the line change nothing; an Ed25519 fingerprint is unpadded.
  const std::string line = trim_nl(read_text(dir_.path() + "/ed.pub"));
  // The fingerprint is taken from the key itself, so two spellings of the same line must agree.
  EXPECT_EQ(key_fingerprint("  \t" + line + "\n\n"), key_fingerprint(line));
  EXPECT_EQ(key_fingerprint(line)->size(), 7u + 43u);
  EXPECT_FALSE(key_fingerprint("not a key"));
  EXPECT_FALSE(key_fingerprint("ssh-rsa " + line.substr(line.find(' ') + 1)));  // blob of another type
  EXPECT_FALSE(key_fingerprint("ssh-ed25519 AAAA"));
}

TEST_F(KeyFiles, PublicHalfFromThePrivateKey) {
  const std::string plain = make_key(dir_.path(), "plain", "-t ed25519", "", "from-private");
  const std::string want = trim_nl(read_text(plain + ".pub"));
  // With the .pub gone, the line has to be derived from the private file, its comment included.
  fs::remove(plain + ".pub");
  EXPECT_EQ(read_public_key_file(plain, std::nullopt), want);
  write_text(plain + ".pub", "garbage\n");  // a damaged .pub: the private key decides
  EXPECT_EQ(read_public_key_file(plain, std::nullopt), want);

  const std::string locked = make_key(dir_.path(), "locked", "-t ed25519", "secret");
  fs::remove(locked + ".pub");
  // A locked key without a .pub gives this exact error when no passphrase comes with the call. The
  // command layer shows the same text behind "key: ", so both wordings are pinned here.
  EXPECT_EQ(read_public_key_file(locked, std::nullopt), std::unexpected(SshError::key("The key is encrypted")));
  EXPECT_EQ(command_error_from_ssh(read_public_key_file(locked, std::nullopt).error()).message,
            "key: The key is encrypted");
  auto opened = read_public_key_file(locked, "secret");
  ASSERT_TRUE(opened);
  // Fingerprints are compared instead of lines because they do not depend on the comment.
  EXPECT_EQ(key_fingerprint(*opened), key_fingerprint(run_text("ssh-keygen -y -P secret -f '" + locked + "'")));
  EXPECT_FALSE(read_public_key_file(dir_.path() + "/missing", std::nullopt));
}

TEST_F(KeyFiles, EncryptedForEachFormatAndNotForAHalfFile) {
  struct Case {
    const char* name;
    const char* args;
  };
  // The three formats mark encryption in different places: OpenSSH names a cipher inside the
  // encoded body, the older PEM form has a header line, and PKCS8 says it in the BEGIN line. A
  // probe that knew one form would miss the others.
  const Case cases[] = {{"openssh", "-t ed25519"}, {"pem", "-t rsa -b 2048 -m PEM"}, {"pkcs8", "-t ecdsa -m PKCS8"}};
  for (const auto& c : cases) {
    const std::string path = make_key(dir_.path(), c.name, c.args, "pass phrase");
    auto key = parse_public_key_line(read_text(path + ".pub"));
    ASSERT_TRUE(key) << c.name;
    EXPECT_TRUE(key_info(path, *key).encrypted) << c.name;
    const std::string text = read_text(path);
    // Half of the text loses the END line. The probe must then answer false, even where the mark
    // of encryption near the start is still there.
    write_text(path, text.substr(0, text.size() / 2), 0600);
    EXPECT_FALSE(key_info(path, *key).encrypted) << c.name;
  }
}

TEST_F(KeyFiles, CommentCutAtItsFirstInvalidByte) {
  const std::string path = make_key(dir_.path(), "k", "-t ed25519");
  auto key = parse_public_key_line(read_text(path + ".pub"));
  // The literal is split because a hex escape takes in every hex digit that follows; written as
  // one piece, the "e" would become part of the escape.
  key->comment = "abcd\xff" "e";
  const KeyInfo info = key_info(path, *key);
  EXPECT_EQ(info.comment, "abcd");
  // The comment for display is shortened, but no public line is offered, as it could not carry the
  // comment unchanged.
  EXPECT_EQ(info.public_line, "");
  key->comment = "";
  // Without a comment the line ends right after the blob: the one blank stands between algorithm
  // and blob, and none trails.
  const std::string bare = *encode_public_key_line(*key);
  EXPECT_EQ(std::count(bare.begin(), bare.end(), ' '), 1);
  // The suffix is added to the whole name and does not replace an extension, so "id.old" and "id"
  // keep separate public files.
  EXPECT_EQ(public_key_path("/x/id.old"), fs::path("/x/id.old.pub"));
}

TEST_F(KeyFiles, PublicKeysAreExactlyOneLine) {
  const std::string path = make_key(dir_.path(), "k", "-t ed25519", "", "me@laptop");
  const std::string line = trim_nl(read_text(path + ".pub"));
  const std::string other = trim_nl(read_text(make_key(dir_.path(), "o", "-t ed25519", "", "other@box") + ".pub"));
  // What follows the first line break is never part of the key.
  struct Case {
    const char* name;
    std::string text;
    std::string comment;
  };
  // A lone CR ends the line just as LF does, and a comment runs up to that break with its blanks
  // kept, as "me@laptop first" shows.
  const Case cases[] = {
      {"two keys", line + "\n" + other + "\n", "me@laptop"},
      {"a CR inside", line + "\rinjected", "me@laptop"},
      {"a comment line", line + " first\nssh-ed25519 AAAA second\n", "me@laptop first"},
      {"one line", line + "\n", "me@laptop"},
  };
  for (const auto& c : cases) {
    auto key = parse_public_key_line(c.text);
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(key->comment, c.comment) << c.name;
    auto encoded = encode_public_key_line(*key);
    ASSERT_TRUE(encoded) << c.name;
    EXPECT_EQ(encoded->find_first_of("\r\n"), std::string::npos) << c.name;
  }
  write_text(path + ".pub", line + "\n" + other + "\n");
  EXPECT_EQ(read_public_key_file(path, std::nullopt), line);

  // A comment with a control character is refused wherever a line would be written.
  auto key = parse_public_key_line(line);
  // The explicit length 5 keeps the NUL and the "x" behind it; built from the bare literal, the
  // string would stop at "nul".
  const std::string bads[] = {"a\nb", "a\rb", "tab\there", std::string("nul\0x", 5), "esc\x1b[0m", "del\x7f"};
  for (const std::string& bad : bads) {
    key->comment = bad;
    EXPECT_EQ(encode_public_key_line(*key), std::unexpected(std::string(kControlInComment))) << bad;
    EXPECT_EQ(key_info(path, *key).public_line, "") << bad;
    EXPECT_EQ(key_info(path, *key).comment.find_first_of("\r\n\x1b"), std::string::npos) << bad;
    // The file name comes from the comment's length, so the first two comments, both 3 long, share
    // "g3". That works because a refused call leaves no file behind, which the last check of the
    // loop confirms.
    auto generated = generate_key(dir_.path() + "/g" + std::to_string(bad.size()), std::nullopt, bad);
    ASSERT_FALSE(generated) << bad;
    EXPECT_EQ(generated.error().text, kControlInComment);
    EXPECT_FALSE(fs::exists(dir_.path() + "/g" + std::to_string(bad.size())));
  }
}

TEST(AuthorizedKeyIdentity, Table) {
  using Id = std::optional<std::pair<std::string, std::string>>;
  // Options before the key type are skipped, and a tab or a Unicode blank such as U+2003 parts
  // fields as a space does. The type must match in case, and a type with no blob after it gives no
  // identity.
  const std::pair<const char*, Id> cases[] = {
      {"from=\"10.0.0.1\",no-pty ssh-ed25519 AAAAblob me@box", Id({"ssh-ed25519", "AAAAblob"})},
      {"ecdsa-sha2-nistp256 BBBB", Id({"ecdsa-sha2-nistp256", "BBBB"})},
      {"sk-ssh-ed25519@openssh.com\tCCCC\u00a0c", Id({"sk-ssh-ed25519@openssh.com", "CCCC"})},
      {"ssh-ed25519\u2003DDDD", Id({"ssh-ed25519", "DDDD"})},
      {"ssh-ed25519", std::nullopt},
      {"# a comment", std::nullopt},
      {"", std::nullopt},
      {"SSH-ED25519 AAAA", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(authorized_key_identity(line), want) << line;
  const std::pair<std::string, std::string> id{"ssh-ed25519", "AAAA"};
  // Lines may end in CRLF or, for the last one, in nothing. The blob is compared as a whole field,
  // so "AAAAB" does not count as "AAAA".
  EXPECT_TRUE(authorized_keys_hold("x\r\nssh-ed25519 AAAA c\r\n", id));
  EXPECT_TRUE(authorized_keys_hold("ssh-rsa B\nssh-ed25519 AAAA", id));
  EXPECT_FALSE(authorized_keys_hold("ssh-ed25519 AAAAB\n", id));
}

TEST_F(KeyFiles, ListingTakesPairsOnly) {
  const std::string d = dir_.path() + "/keys";
  EXPECT_TRUE(list_keys(d).empty());  // a missing folder
  fs::create_directories(d);
  make_key(d, "id_ed25519", "-t ed25519");
  make_key(d, "B", "-t ed25519");
  make_key(d, "a", "-t ed25519");
  make_key(d, "A2", "-t ed25519", "locked");
  make_key(d, "no_pub", "-t ed25519");
  fs::remove(d + "/no_pub.pub");
  fs::copy_file(d + "/a.pub", d + "/orphan.pub");
  write_text(d + "/bad", "x");
  write_text(d + "/bad.pub", "no-pty " + read_text(d + "/a.pub"));  // options: not a key line
  write_text(d + "/spaced", "x");
  // Blank lines and indentation around the key are accepted, so "spaced" is listed.
  write_text(d + "/spaced.pub", "\n  " + read_text(d + "/a.pub") + "\n\n");
  write_text(d + "/upper", "x");
  // The suffix must be ".pub" in lower case, and a bare ".pub" has no private file's name in front
  // of it; neither yields an entry.
  fs::copy_file(d + "/a.pub", d + "/upper.PUB");
  fs::copy_file(d + "/a.pub", d + "/.pub");
  fs::create_directory(d + "/folder");
  fs::copy_file(d + "/a.pub", d + "/folder.pub");
  // A link to a regular file counts as a key. The folder above and the link to nowhere below do
  // not, although both have a valid .pub beside them.
  fs::create_symlink(d + "/a", d + "/linked");
  fs::copy_file(d + "/a.pub", d + "/linked.pub");
  fs::create_symlink(d + "/nowhere", d + "/broken");
  fs::copy_file(d + "/a.pub", d + "/broken.pub");
  write_text(d + "/known_hosts", "x");
  write_text(d + "/authorized_keys", read_text(d + "/a.pub"));

  auto keys = list_keys(d);
  sort_key_infos(keys);
  std::vector<std::string> names;
  for (const auto& k : keys) names.push_back(k.path.filename());
  // Sorting goes by byte value, so capitals come before small letters: "A2", "B", then "a". The
  // checks on keys[0] and keys[1] below rely on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"A2", "B", "a", "id_ed25519", "linked", "spaced"}));
  EXPECT_TRUE(keys[0].encrypted);
  EXPECT_EQ(keys[0].fingerprint, keygen_fingerprint(d + "/A2.pub"));
  const auto j = key_info_json(keys[1]);
  std::vector<std::string> members;
  for (const auto& [k, v] : j.items()) members.push_back(k);
  // The order of the JSON members is checked too, so the JSON type must keep insertion order; a
  // sorting one would put "algorithm" first.
  EXPECT_EQ(members, (std::vector<std::string>{"path", "public", "algorithm", "fingerprint", "comment", "encrypted"}));
  EXPECT_EQ(j["path"], d + "/B");
  EXPECT_EQ(j["public"], trim_nl(read_text(d + "/B.pub")));
}

// --- generation ---

mode_t mode_of(const std::string& path) {
  // lstat looks at the path itself, so a link would show its own mode and not its target's. The
  // mask drops the file type bits, and a missing file gives 0, which no expected mode equals.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The decoded body of an armoured OpenSSH key.
std::string armoured_body(const std::string& text) {
  // The text between the BEGIN and END lines is one Base64 string cut into lines, so it is joined
  // before decoding. Cipher and key-derivation names stand unencrypted in the result, which lets a
  // caller search a locked key for them.
  std::string b64;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("-----")) b64 += line;
  const auto bytes = base::base64_decode(b64);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(KeyFiles, GeneratedKeysAreWhatSshKeygenReads) {
  struct Case {
    const char* name;
    std::optional<std::string> passphrase;
    const char* comment;
  };
  const Case cases[] = {{"plain", std::nullopt, "me@laptop"}, {"locked", "correct horse", "a comment with spaces"},
                        {"bare", std::nullopt, ""}};
  for (const auto& c : cases) {
    // The folders "made" and "made/deeper" do not exist at the first case, so generation has to
    // create them.
    const std::string path = dir_.path() + "/made/deeper/" + c.name;
    auto info = generate_key(path, c.passphrase, c.comment);
    ASSERT_TRUE(info) << c.name << ": " << info.error().text;
    const std::string pub = read_text(path + ".pub");
    ASSERT_TRUE(pub.ends_with("\n"));
    EXPECT_EQ(info->public_line + "\n", pub);
    EXPECT_EQ(info->encrypted, c.passphrase.has_value());
    EXPECT_EQ(info->comment, c.comment);
    EXPECT_EQ(info->algorithm, "ssh-ed25519");
    if (std::string(c.comment).empty()) EXPECT_EQ(std::count(pub.begin(), pub.end(), ' '), 1);
    else EXPECT_TRUE(pub.ends_with(std::string(" ") + c.comment + "\n"));
    int status = 0;
    // ssh-keygen derives the public line from the private file alone, so equality with the .pub
    // proves that both halves and the comment match. Error output is merged in, so a failed run
    // shows its reason in the check on status.
    const std::string derived =
        run_text("ssh-keygen -y -P '" + c.passphrase.value_or("") + "' -f '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << derived;
    EXPECT_EQ(derived, pub) << c.name;
    EXPECT_EQ(keygen_fingerprint(path), info->fingerprint);
    // The shell prints the exit status, and anything but 0 means the wrong passphrase was refused.
    // Without this check, a key written unencrypted could pass the step above.
    if (c.passphrase) EXPECT_NE(run_text("ssh-keygen -y -P wrong -f '" + path + "' >/dev/null 2>&1; echo $?"), "0\n");

    const std::string text = read_text(path);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (!line.starts_with("-----")) EXPECT_LE(line.size(), 70u);
    EXPECT_TRUE(text.ends_with("-----END OPENSSH PRIVATE KEY-----\n"));
    const std::string body = armoured_body(text);
    // Both names must be there with a passphrase and absent without one, so the choice of
    // encryption is checked in the file itself and not just in the returned info.
    EXPECT_EQ(body.find("aes256-ctr") != std::string::npos, c.passphrase.has_value());
    EXPECT_EQ(body.find("bcrypt") != std::string::npos, c.passphrase.has_value());
    EXPECT_EQ(mode_of(path), 0600u);
    // The public half gets the ordinary mode for new files, 0644 under a umask of 022, while the
    // private half is 0600 whatever the umask.
    EXPECT_EQ(mode_of(path + ".pub"), 0666u & ~base::current_umask());

    // Listing and the encrypted probe agree with what generation answered.
    auto parsed = parse_public_key_line(pub);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(key_info(path, *parsed).encrypted, c.passphrase.has_value());
  }
}

TEST_F(KeyFiles, GenerationNeverReplacesAnything) {
  const std::string d = dir_.path();
  // A lone .pub is enough to block the name. The message still names the private path, and no
  // private file may appear.
  write_text(d + "/only.pub", "x");
  auto pub_only = generate_key(d + "/only", std::nullopt, "");
  ASSERT_FALSE(pub_only);
  EXPECT_TRUE(pub_only.error().exists);
  EXPECT_EQ(pub_only.error().text, d + "/only exists");
  EXPECT_FALSE(fs::exists(d + "/only"));

  // fs::exists follows links and calls a dangling one absent, so generation has to notice the link
  // itself. Writing through it would create "nowhere", which the last check of this part rules
  // out.
  fs::create_symlink(d + "/nowhere", d + "/dangling");
  auto dangling = generate_key(d + "/dangling", std::nullopt, "");
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(dangling.error().exists);
  EXPECT_FALSE(fs::exists(d + "/nowhere"));

  ASSERT_TRUE(generate_key(d + "/twice", std::nullopt, ""));
  const std::string first = read_text(d + "/twice");
  auto again = generate_key(d + "/twice", std::nullopt, "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, d + "/twice exists");
  EXPECT_EQ(read_text(d + "/twice"), first);

  write_text(d + "/file", "x");
  // A regular file stands where a folder is needed. This is a failure too, but the exists flag
  // stays false so that a caller can tell it from a name already taken.
  auto blocked = generate_key(d + "/file/key", std::nullopt, "");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().exists);
}

// A name no file can have fails as its write would, before the key is made: no private half
// without its public one, no key folder.
TEST_F(KeyFiles, NamesTooLongForAFileFailBeforeAnythingIsWritten) {
  const std::string d = dir_.path();
  const std::string longest(251, 'k');  // its ".pub" fills NAME_MAX
  ASSERT_TRUE(generate_key(d + "/" + longest, std::nullopt, ""));
  // 252 characters fit a file name, but with ".pub" they make 256, one over the limit of 255. The
  // second path has a name of 65536 characters inside a folder that does not exist yet.
  for (const std::string& path : {d + "/" + std::string(252, 'k'), d + "/folder/" + std::string(64 << 10, 'x')}) {
    auto made = generate_key(path, "pass phrase", "");
    ASSERT_FALSE(made);
    EXPECT_FALSE(made.error().exists);
    // 36 is the Linux number for this error, so the expected text is bound to that platform.
    EXPECT_EQ(made.error().text, "File name too long (os error 36)");
  }
  // The exact listing would reveal any leftover, be it a temporary file, a lone private half or
  // "folder".
  EXPECT_EQ(base::testing::list_dir(d), (std::vector<std::string>{longest, longest + ".pub"}));
}

// --- key-places store ---

TEST(KeyPlacesParse, DamagedFilesReadEmpty) {
  // One bad entry voids the whole file. A place needs a string as its connection, times must be
  // whole numbers that fit 64 unsigned bits (18446744073709551616 is one too many), and a member
  // repeated within one place is refused.
  const char* damaged[] = {
      "[]", "", "{\"fp\": {}}", "{\"fp\": [1]}", "{\"fp\": [{\"host\": \"h\"}]}",
      "{\"fp\": [{\"connection\": 3}]}", "{\"fp\": [{\"connection\": \"c\", \"since\": -1}]}",
      "{\"fp\": [{\"connection\": \"c\", \"since\": 1.5}]}", "{\"fp\": [{\"connection\": \"c\", \"since\": 18446744073709551616}]}",
      "{\"fp\": [{\"connection\": \"c\", \"connection\": \"d\"}]}", "{\"fp\": []} x", "{\"fp\": [{\"connection\": \"c\", \"host\": []}]}",
  };
  for (const char* text : damaged) EXPECT_FALSE(parse_key_places(text)) << text;
  // Unknown members are skipped whatever their shape, the largest 64-bit time is accepted, and
  // blanks may surround the document. Unlike a repeated member in a place, a repeated fingerprint
  // is allowed.
  auto ok = parse_key_places(
      " {\"b\": [{\"connection\": \"c\", \"extra\": {\"x\": [1, {}]}, \"checked\": 18446744073709551615}],"
      " \"a\": [], \"b\": [{\"connection\": \"d\"}, {\"connection\": \"d\", \"user\": \"u\"}]}\r\n\t");
  ASSERT_TRUE(ok);
  KeyPlaces want;
  want["a"] = {};
  want["b"] = {KeyPlace{"d", "", "", 0, 0}, KeyPlace{"d", "", "u", 0, 0}};  // the later array wins, as read
  EXPECT_EQ(*ok, want);
}

TEST(KeyPlacesParse, LayoutAsWritten) {
  EXPECT_EQ(serialize_key_places({}), "{}");
  KeyPlaces p;
  // "SHA256:b" goes in first yet is written second: fingerprints come out sorted, while places
  // keep their order in the list. Control characters are escaped, and the accented letter stays as
  // UTF-8.
  p["SHA256:b"] = {KeyPlace{"c1", "h\u00e9", "u\"\n\x01", 1, 2}};
  p["SHA256:a"] = {KeyPlace{"c2", "", "", 3, 4}, KeyPlace{"c3", "x", "y", 5, 6}};
  EXPECT_EQ(serialize_key_places(p),
            "{\n"
            "  \"SHA256:a\": [\n"
            "    {\n      \"connection\": \"c2\",\n      \"host\": \"\",\n      \"user\": \"\",\n"
            "      \"since\": 3,\n      \"checked\": 4\n    },\n"
            "    {\n      \"connection\": \"c3\",\n      \"host\": \"x\",\n      \"user\": \"y\",\n"
            "      \"since\": 5,\n      \"checked\": 6\n    }\n"
            "  ],\n"
            "  \"SHA256:b\": [\n"
            "    {\n      \"connection\": \"c1\",\n      \"host\": \"h\u00e9\",\n      \"user\": \"u\\\"\\n\\u0001\",\n"
            "      \"since\": 1,\n      \"checked\": 2\n    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(parse_key_places(serialize_key_places(p)), p);
}

TEST(KeyPlacesUpdate, Rules) {
  KeyPlaces p;
  // The last argument names the connection whose place is being set. The next call finds that
  // place and updates it instead of adding a second one: since keeps the earlier 100, while
  // checked moves on to 200.
  apply_key_place(p, "f", KeyPlace{"c", "h", "u", 100, 100}, "c");
  apply_key_place(p, "f", KeyPlace{"c", "h2", "u2", 200, 200}, "c");
  EXPECT_EQ(p["f"], (std::vector<KeyPlace>{{"c", "h2", "u2", 100, 200}}));
  // An empty host means it is not known, so the stored host and user both stay and the new user is
  // dropped. The times still apply: since falls from 100 to 50 and checked rises to 300.
  apply_key_place(p, "f", KeyPlace{"c", "", "ignored", 50, 300}, "c");
  EXPECT_EQ(p["f"], (std::vector<KeyPlace>{{"c", "h2", "u2", 50, 300}}));
  // With a stored 0 and a new 400 the earlier time would be 0, but the result is raised to 1.
  p["f"][0].since = 0;
  apply_key_place(p, "f", KeyPlace{"c", "", "", 400, 400}, "c");
  EXPECT_EQ(p["f"][0].since, 1u);
  apply_key_place(p, "f", KeyPlace{"d", "", "", 7, 7}, "d");
  p["empty"] = {};
  // No place means removal. "nobody" matches nothing in f, yet the call still clears out the empty
  // list.
  apply_key_place(p, "f", std::nullopt, "nobody");
  EXPECT_EQ(p.size(), 1u);  // every empty list goes, not only f's
  apply_key_place(p, "f", std::nullopt, "c");
  EXPECT_EQ(p["f"], (std::vector<KeyPlace>{{"d", "", "", 7, 7}}));
  // Removing the last place takes the fingerprint with it, so the map ends up empty.
  apply_key_place(p, "f", std::nullopt, "d");
  EXPECT_TRUE(p.empty());
}

TEST(KeyPlacesStore, FileCreatedReplacedAndRepaired) {
  TempFolder dir;
  const fs::path path = fs::path(dir.path()) / "data/kiv-code/ssh/key-places.json";
  EXPECT_TRUE(read_key_places(path).empty());
  // The first record has to create the missing folders as well as the file.
  ASSERT_TRUE(record_key_place(path, "SHA256:x", KeyPlace{"c", "h", "u", 5, 6}, "c"));
  EXPECT_EQ(read_text(path), serialize_key_places(read_key_places(path)));
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "data/kiv-code/ssh/key-places.json.tmp"));
  // The damaged file reads as empty, so the update starts afresh: "SHA256:x" is gone and just
  // "SHA256:y" is counted below.
  write_text(path, "[]");
  ASSERT_TRUE(record_key_place(path, "SHA256:y", KeyPlace{"d", "", "", 1, 1}, "d"));
  EXPECT_EQ(read_key_places(path).size(), 1u);
  ASSERT_TRUE(record_key_place(path, "SHA256:y", std::nullopt, "d"));
  // The file stays in place with an empty object after its last entry is removed.
  EXPECT_EQ(read_text(path), "{}");
  // A folder in the way of the file: the update fails and says why.
  const fs::path blocked = fs::path(dir.path()) / "file";
  write_text(blocked, "x");
  EXPECT_FALSE(record_key_place(blocked / "key-places.json", "f", KeyPlace{"c", "", "", 1, 1}, "c"));
}

TEST(KeyPlacesStore, ConcurrentUpdatesLoseNothing) {
  TempFolder dir;
  const fs::path path = fs::path(dir.path()) / "key-places.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Thread and step number make 8 × 10 = 80 different connections, all under one
        // fingerprint, so no update may replace another. Recording reads the file, changes it and
        // writes it back; unless the whole sequence is exclusive, two threads could start from the
        // same state and the later write would drop the other's place, leaving fewer than 80.
        const std::string id = "c" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(record_key_place(path, "SHA256:k", KeyPlace{id, "", "", 1, 1}, id));
      }
    });
  // The count is read after the last thread has ended, as the lambdas also use path by reference.
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_key_places(path)["SHA256:k"].size(), 80u);
}

}  // namespace
}  // namespace core::ssh
