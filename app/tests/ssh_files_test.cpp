// The remote file commands through the dispatcher on the test sshd: listing and stat, the
// remote text open with its kinds and the save with its stamps, and the file operations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/ssh/remote_files.h"
#include "app/tests/ssh_fixture.h"

namespace app {
namespace {

using json = nlohmann::ordered_json;
using core::ssh::testing::read_text;
using core::ssh::testing::write_text;

// Runs each remote file command against a test server whose home is a folder on this machine, so a
// test can check both the answer and the file on disk. A typical test writes a file with put,
// opens it, takes the fingerprint from the reply's metadata and passes it through meta_for to
// save, which must refuse when the file has changed since. Metadata travels in a header, so
// percent_encode escapes every byte but letters, digits and a few marks, as encodeURIComponent
// does. The proxied fixture adds rules that make the server fail or send wrong data on demand.
std::string percent_encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      // Room for "%", two hex digits and the closing NUL. The unsigned char keeps it at two
      // digits: 0xC3 gives "%C3", where a negative char would widen to eight digits and be cut.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Both halves of an open's reply. A failed open leaves meta null, so a later look at one of its
// keys gives null and fails the check instead of throwing.
struct Opened {
  json meta;
  std::string text;
};

// The reply is a length in four bytes, that many bytes of JSON, then the text up to the end. A
// body under four bytes gives an empty Opened; a length larger than the body is not checked for.
Opened split_reply(const testing::Answered& r) {
  const auto& b = r.body;
  if (b.size() < 4) return {};
  // Lowest byte first: 2C 01 00 00 is 44 + 256 = 300. The last byte is cast before its shift
  // because a plain int would run into its sign bit from 0x80 up.
  const std::uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
  return {json::parse(std::string(b.begin() + 4, b.begin() + 4 + n)), std::string(b.begin() + 4 + n, b.end())};
}

class SshFiles : public testing::SshTest {
 protected:
  // A constructor cannot use ASSERT, so without a server it returns early and leaves the test
  // unconnected. That is why the tests begin by asserting sshd_.ok().
  explicit SshFiles(core::ssh::testing::SshdOptions options = {}) : SshTest(options) {
    if (!sshd_.ok()) return;
    trust();
    auto r = connect(spec());
    EXPECT_TRUE(r) << r.failure_text();
  }
  std::string home(const std::string& name = "") const { return sshd_.home() + (name.empty() ? "" : "/" + name); }
  // Makes missing parent folders too, and hands the whole home to the server's user again after
  // each write, since new files belong to whoever runs the test.
  void put(const std::string& name, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(home(name)).parent_path());
    write_text(home(name), text, mode);
    sshd_.give(home());
  }
  // For opens that should succeed. Tests that expect a refusal use call directly, as a failure is
  // recorded here as an error of the test.
  Opened open(const std::string& path, json extra = json::object()) {
    extra["id"] = "srv";
    extra["path"] = path;
    auto r = call("ssh_text_open", extra);
    EXPECT_TRUE(r) << path << ": " << r.failure_text();
    return r ? split_reply(r) : Opened{};
  }
  testing::Answered save(const std::string& text, const json& meta) {
    return harness_.call(testing::raw_call("ssh_text_save", text, {{"x-meta", percent_encode(meta.dump())}}));
  }
  // A null `expected` means the file should not exist yet. The extra fields go in last, so they
  // can replace the defaults as well as add to them.
  json meta_for(const std::string& path, json expected, json extra = json::object()) {
    json m = {{"connection", "srv"}, {"path", path}, {"encoding", "utf-8"}, {"bom", false}, {"lineEnding", "lf"},
              {"expected", std::move(expected)}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    return m;
  }
};

TEST_F(SshFiles, ListingAndStat) {
  ASSERT_TRUE(sshd_.ok());
  std::filesystem::create_directories(home("www/empty"));
  put("www/index.php", "<?php", 0644);
  put("www/.env", "");
  std::filesystem::create_directories(home("docs"));
  put("docs/readme.md", "hello");
  EXPECT_EQ(call("ssh_list", {{"id", "srv"}, {"path", home("www/empty")}}).text(), "[]");
  // The trailing slash must not show up as a double slash in the entries' paths.
  auto with = call("ssh_list", {{"id", "srv"}, {"path", home("www") + "/"}});
  auto without = call("ssh_list", {{"id", "srv"}, {"path", home("www")}});
  ASSERT_TRUE(with && without);
  std::set<std::string> a, b;
  for (const auto& e : with.json()) a.insert(e["path"]);
  for (const auto& e : without.json()) b.insert(e["path"]);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a.count(home("www/index.php")) && a.count(home("www/.env")));

  // A relative path starts at the login folder, and the answer gives it back as it was sent, not
  // made absolute.
  auto stat = call("ssh_stat", {{"id", "srv"}, {"path", "docs/readme.md"}});
  ASSERT_TRUE(stat) << stat.failure_text();
  const json e = stat.json();
  std::vector<std::string> keys;
  for (auto& [k, v] : e.items()) keys.push_back(k);
  // ordered_json keeps keys in the order they came, so this checks their order too.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "isDir", "isLink", "size", "modified", "permissions"}));
  EXPECT_EQ(e["name"], "readme.md");
  EXPECT_EQ(e["path"], "docs/readme.md");
  EXPECT_EQ(e["size"], 5);
  // 420 is 0644 in decimal. The file type bits are left out; with them a regular file would give
  // 0100644, which is 33188.
  EXPECT_EQ(e["permissions"], 420);
  EXPECT_TRUE(e["modified"].is_number());

  EXPECT_EQ(error_of(call("ssh_stat", {{"id", "srv"}, {"path", home("absent")}})),
            (json{{"zova", "ssh.sftp"}, {"message", "sftp: No such file: No such file"}, {"detail", "No such file: No such file"}}));
  EXPECT_EQ(error_of(call("ssh_list", {{"id", "srv"}, {"path", home("docs/readme.md")}}))["zova"], "ssh.sftp");
  EXPECT_EQ(error_of(call("ssh_stat", {{"id", "gone"}, {"path", "/"}}))["zova"], "ssh.offline");
}

TEST_F(SshFiles, TextOpenKinds) {
  ASSERT_TRUE(sshd_.ok());
  put("empty", "");
  auto empty = open(home("empty"));
  EXPECT_EQ(empty.meta["kind"], "text");
  EXPECT_EQ(empty.meta["size"], 0);
  // With no line break in the file there is no line ending to report, so it is null and not a
  // default.
  EXPECT_EQ(empty.meta["lineEnding"], nullptr);
  EXPECT_EQ(empty.meta["fingerprint"]["fileId"], nullptr);
  EXPECT_EQ(empty.meta["fingerprint"]["samples"], 0);
  EXPECT_TRUE(empty.meta["fingerprint"]["modified"].is_string());

  put("ten", "0123456789");
  // The limit is inclusive: ten bytes pass at 10 and are large at 9. A large reply still gives the
  // size but carries no text.
  EXPECT_EQ(open(home("ten"), {{"maxBytes", 10}}).meta["kind"], "text");
  auto large = open(home("ten"), {{"maxBytes", 9}});
  EXPECT_EQ(large.meta["kind"], "large");
  EXPECT_EQ(large.meta["size"], 10);
  EXPECT_EQ(large.text, "");
  // Zero is a real limit, not a way to say "no limit".
  EXPECT_EQ(open(home("ten"), {{"maxBytes", 0}}).meta["kind"], "large");

  put("crlf", "abc\r\nabcd\r\n");
  // Counted with its carriage return but not its line feed, the longer line is 5 bytes, which
  // passes a limit of 5 and exceeds one of 4.
  EXPECT_EQ(open(home("crlf"), {{"maxLine", 5}}).meta["kind"], "text");
  EXPECT_EQ(open(home("crlf"), {{"maxLine", 4}}).meta["kind"], "large");
  auto crlf = open(home("crlf"));
  EXPECT_EQ(crlf.meta["lineEnding"], "crlf");
  EXPECT_EQ(crlf.meta["encoding"], "utf-8");

  // The lengths are spelled out because the literals hold zero bytes, at which a plain C string
  // would end.
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("h\0i\0", 4);
  put("utf16", utf16);
  auto u = open(home("utf16"));
  EXPECT_EQ(u.meta["kind"], "text");
  EXPECT_EQ(u.meta["encoding"], "utf-16le");
  EXPECT_EQ(u.meta["bom"], true);
  EXPECT_EQ(u.text, "hi");
  put("no-bom", std::string("h\0i\0", 4));
  // The same bytes without the mark are not guessed to be UTF-16: their zero bytes make the file
  // binary.
  EXPECT_EQ(open(home("no-bom")).meta["kind"], "binary");

  // Zero bytes count only within the first 8192 bytes. Here the zero is at index 8192, just past
  // them, and in the next file at 8191, the last one looked at. The high maxLine keeps the one
  // long line from deciding the result.
  std::string late(8192, 'a');
  late.push_back('\0');
  put("late-zero", late);
  EXPECT_EQ(open(home("late-zero"), {{"maxLine", 100000}}).meta["kind"], "text");
  std::string early(8191, 'a');
  early.push_back('\0');
  put("early-zero", early);
  EXPECT_EQ(open(home("early-zero"), {{"maxLine", 100000}}).meta["kind"], "binary");

  put("zeros", std::string(100, '\0'));
  // Naming an encoding skips the check for zero bytes, which would otherwise call this file
  // binary.
  EXPECT_EQ(open(home("zeros"), {{"encoding", "windows-1252"}}).meta["kind"], "text");
  EXPECT_EQ(error_of(call("ssh_text_open", {{"id", "srv"}, {"path", home("zeros")}, {"encoding", "klingon"}})),
            (json{{"zova", "encoding.unknown"}, {"message", "unknown encoding klingon"}, {"detail", "klingon"}}));
  EXPECT_EQ(error_of(call("ssh_text_open", {{"id", "srv"}, {"path", home()}})),
            (json{{"zova", "io"}, {"message", "is a folder: " + home()}, {"detail", nullptr}}));
}

TEST_F(SshFiles, TextSaveStamps) {
  ASSERT_TRUE(sshd_.ok());
  // New: creates; then the same again is refused as existing.
  auto created = save("one\ntwo\n", meta_for(home("new.txt"), nullptr, {{"lineEnding", "CRLF"}}));
  ASSERT_TRUE(created) << created.failure_text();
  EXPECT_EQ(read_text(home("new.txt")), "one\r\ntwo\r\n");
  const json fp = created.json()["fingerprint"];
  EXPECT_EQ(created.json()["name"], "new.txt");
  // The size is that of the bytes written, not of the text sent: 8 bytes plus a carriage return
  // for each of the two lines.
  EXPECT_EQ(fp["size"], 10);
  EXPECT_EQ(error_of(save("x", meta_for(home("new.txt"), nullptr))),
            (json{{"zova", "ssh.exists"}, {"message", "the file exists"}, {"detail", home("new.txt")}}));

  // The fingerprint passes; a changed size or time does not; overwrite always writes.
  auto second = save("three\n", meta_for(home("new.txt"), fp, {{"lineEnding", "nonsense"}}));
  ASSERT_TRUE(second) << second.failure_text();
  // An unknown line ending is no error; the text is written with plain line feeds.
  EXPECT_EQ(read_text(home("new.txt")), "three\n");
  json stale = second.json()["fingerprint"];
  stale["size"] = stale["size"].get<int>() + 1;
  EXPECT_EQ(error_of(save("x", meta_for(home("new.txt"), stale)))["zova"], "ssh.conflict");
  json other_time = second.json()["fingerprint"];
  // Only the time differs here, so an equal size alone does not let a save through.
  other_time["modified"] = "1";
  EXPECT_EQ(error_of(save("x", meta_for(home("new.txt"), other_time))),
            (json{{"zova", "ssh.conflict"}, {"message", "the file changed on the server"}, {"detail", home("new.txt")}}));
  // A missing time is no wildcard: it does not match a file that has one.
  json no_time = second.json()["fingerprint"];
  no_time["modified"] = nullptr;
  EXPECT_EQ(error_of(save("x", meta_for(home("new.txt"), no_time)))["zova"], "ssh.conflict");
  EXPECT_TRUE(save("forced", meta_for(home("new.txt"), stale, {{"overwrite", true}})));
  EXPECT_EQ(read_text(home("new.txt")), "forced");

  // Deleted since it was opened: saved anew.
  std::filesystem::remove(home("new.txt"));
  // The stamp that was a conflict above is accepted now, because there is no newer content left to
  // lose.
  EXPECT_TRUE(save("again", meta_for(home("new.txt"), stale)));
  EXPECT_EQ(read_text(home("new.txt")), "again");

  // A number for the time is refused as the reader would.
  json numeric = meta_for(home("new.txt"), {{"size", 5}, {"modified", 5}});
  EXPECT_EQ(error_of(save("x", numeric))["zova"], "io");
  // An array form of the metadata and of the stamp.
  auto arr = save("arr", json::array({"srv", home("arr.txt"), "utf-8", false, "lf", nullptr}));
  ASSERT_TRUE(arr) << arr.failure_text();
  EXPECT_EQ(read_text(home("arr.txt")), "arr");
}

// A save onto a link on the server writes the file the link names, as a local save does: the
// link stays a link and its file takes the text, keeping its mode.
TEST_F(SshFiles, TextSaveWritesThroughALink) {
  ASSERT_TRUE(sshd_.ok());
  put("real.conf", "old\n", 0640);
  std::filesystem::create_directories(home("etc"));
  struct Case {
    std::string name;
    std::string link;    // the path saved to
    std::string target;  // what the link holds
  } cases[] = {
      {"absolute", home("abs.conf"), home("real.conf")},
      {"relative", home("etc/rel.conf"), "../real.conf"},
      {"a chain", home("chain.conf"), "etc/rel.conf"},
  };
  // A relative target counts from the link's own folder. Following chain.conf gives etc/rel.conf,
  // whose "../real.conf" must then be taken from etc; taken from home it would point outside it.
  for (const auto& c : cases) ASSERT_EQ(::symlink(c.target.c_str(), c.link.c_str()), 0) << c.name;
  sshd_.give(home());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened anew in each round, since the round before changed the file that all three links lead
    // to.
    const json fp = open(c.link).meta["fingerprint"];
    auto saved = save(c.name + "\n", meta_for(c.link, fp));
    ASSERT_TRUE(saved) << saved.failure_text();
    // The answer names the link that was saved to, not the file behind it.
    EXPECT_EQ(saved.json()["name"], std::filesystem::path(c.link).filename().string());
    EXPECT_EQ(saved.json()["fingerprint"]["size"], c.name.size() + 1);
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. A save that moved a new file
    // over the path would leave a regular file here.
    ASSERT_EQ(::lstat(c.link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(read_text(home("real.conf")), c.name + "\n");
    ASSERT_EQ(::stat(home("real.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The answer's fingerprint is that of the file: the next save passes its check.
    EXPECT_TRUE(save("again\n", meta_for(c.link, saved.json()["fingerprint"])));
  }
  // A link that names nothing yet: the file it names is made.
  ASSERT_EQ(::symlink("later.conf", home("pending.conf").c_str()), 0);
  sshd_.give(home());
  // A stat through this link finds nothing, so the save has to read the link to learn which file
  // to make.
  ASSERT_TRUE(save("made\n", meta_for(home("pending.conf"), nullptr, {{"overwrite", true}})));
  EXPECT_EQ(read_text(home("later.conf")), "made\n");
  struct stat st {};
  ASSERT_EQ(::lstat(home("pending.conf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// SFTP through the test proxy, whose rules bend the server's answers.
class SshFilesProxied : public SshFiles {
 protected:
  SshFilesProxied() : SshFiles({.sftp = true, .config = {}, .proxy = true}) {}
  // Each call replaces all the rules, so an empty text lifts them. They are written after the
  // fixture has connected and still apply to that session.
  void rules(const std::string& text) { write_text(sshd_.rules(), text, 0666); }
};

TEST_F(SshFilesProxied, AFailedStatIsNeverTakenForAbsence) {
  ASSERT_TRUE(sshd_.ok());
  put("doc", "as opened");
  const json fp = open(home("doc")).meta["fingerprint"];
  // This makes fp out of date. If the failed STAT below were read as "no such file", the save
  // would count as a new file and replace this text.
  put("doc", "changed on the server");
  // The check's STAT fails once: the save stops rather than overwrite the change.
  rules("fail-once 17 doc\n");
  auto saved = save("mine", meta_for(home("doc"), fp));
  EXPECT_EQ(error_of(saved), (json{{"zova", "ssh.sftp"}, {"message", "sftp: Failure: injected failure"},
                                   {"detail", "Failure: injected failure"}}));
  EXPECT_EQ(read_text(home("doc")), "changed on the server");
  rules("");
  // With STAT working again the same save is a conflict, so the first refusal did come from the
  // failed check.
  EXPECT_EQ(error_of(save("mine", meta_for(home("doc"), fp)))["zova"], "ssh.conflict");

  // Creating a file is one exclusive OPEN: a file there stays whatever a STAT said.
  rules("fail-once 17 /doc\n");
  EXPECT_EQ(error_of(call("ssh_create_file", {{"id", "srv"}, {"path", home("doc")}})),
            (json{{"zova", "ssh.exists"}, {"message", "the file exists"}, {"detail", home("doc")}}));
  EXPECT_EQ(read_text(home("doc")), "changed on the server");
  rules("");
  ASSERT_TRUE(call("ssh_create_file", {{"id", "srv"}, {"path", home("fresh")}}));
  EXPECT_EQ(read_text(home("fresh")), "");
}

TEST_F(SshFilesProxied, TextOpenReadsOnlyRegularFilesAndStopsAtItsLimit) {
  ASSERT_TRUE(sshd_.ok());
  // A device reports size 0 and never ends; a pipe's OPEN would hold the server.
  EXPECT_EQ(error_of(call("ssh_text_open", {{"id", "srv"}, {"path", "/dev/zero"}})),
            (json{{"zova", "io"}, {"message", "is a device: /dev/zero"}, {"detail", nullptr}}));
  ASSERT_EQ(::mkfifo(home("pipe").c_str(), 0644), 0);
  sshd_.give(home("pipe"));
  EXPECT_EQ(error_of(call("ssh_text_open", {{"id", "srv"}, {"path", home("pipe")}})),
            (json{{"zova", "io"}, {"message", "is a named pipe: " + home("pipe")}, {"detail", nullptr}}));

  // A server that sends bytes past the end: large once past the limit, whatever STAT said.
  put("small", "0123456789");
  rules("endless-data\n");
  // The file's ten bytes are far below this limit of 1 MiB, so a check of the reported size passes
  // and only counting during the read can stop it.
  auto endless = open(home("small"), {{"maxBytes", 1 << 20}});
  EXPECT_EQ(endless.meta["kind"], "large");
  EXPECT_EQ(endless.text, "");
  rules("");
  // The session must still be usable after a read that was broken off.
  EXPECT_EQ(open(home("small")).text, "0123456789");
}

// A read that ends before the size STAT gave (a server sending empty DATA where the bytes
// belong, from the start or midway) fails the open: a document opened from part of the file
// would save the part over the whole.
TEST_F(SshFilesProxied, TextOpenRefusesAReadShorterThanTheFile) {
  ASSERT_TRUE(sshd_.ok());
  const auto text_of = [](std::size_t size) {
    std::string out;
    while (out.size() < size) out += "line " + std::to_string(out.size()) + " of the file\n";
    out.resize(size);
    return out;
  };
  const std::string small = text_of(4006), big = text_of(600'000);
  put("config.php", small);
  put("big.sql", big);
  // Bytes at first, then nothing. First of all: the answers still in flight after a read that
  // ended early would count as the first ones of the next.
  rules("empty-data-from 2\n");
  auto midway = error_of(call("ssh_text_open", {{"id", "srv"}, {"path", home("big.sql")}}));
  EXPECT_EQ(midway["zova"], "ssh.sftp");
  const std::string prefix = "Failure: " + home("big.sql") + ": the read ended after ";
  // A detail that is not a string becomes empty, so the assertion below fails with a message where
  // get would throw.
  const std::string detail = midway["detail"].is_string() ? midway["detail"].get<std::string>() : "";
  ASSERT_TRUE(detail.starts_with(prefix) && detail.ends_with(" of 600000 bytes")) << detail;
  // How much arrives before the data dries up is not fixed, so only the text around the number is
  // compared exactly. stoull stops at the space after the digits.
  const auto got = std::stoull(detail.substr(prefix.size()));
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, 600'000u);
  rules("empty-data\n");
  const std::string why = "Failure: " + home("config.php") + ": the read ended after 0 of 4006 bytes";
  EXPECT_EQ(error_of(call("ssh_text_open", {{"id", "srv"}, {"path", home("config.php")}})),
            (json{{"zova", "ssh.sftp"}, {"message", "sftp: " + why}, {"detail", why}}));
  // An empty file is whole with no bytes.
  put("empty.txt", "");
  EXPECT_EQ(open(home("empty.txt")).meta["kind"], "text");
  rules("");
  EXPECT_EQ(open(home("config.php")).text, small);
  EXPECT_EQ(open(home("big.sql")).text, big);
  EXPECT_EQ(read_text(home("config.php")), small);
}

TEST_F(SshFiles, TextSaveRequestsAndEncodings) {
  ASSERT_TRUE(sshd_.ok());
  // Percent escapes by hand: %7B and %22 are a brace and a quote.
  const std::string header = "%7B%22connection%22:%22srv%22,%22path%22:%22" + percent_encode(home("p.txt")) +
                             "%22,%22encoding%22:%22utf-8%22,%22bom%22:false,%22lineEnding%22:%22lf%22%7D";
  // This header leaves out `expected` and `overwrite`, which are optional, and mixes escapes with
  // bare colons and commas.
  auto raw = harness_.call(testing::raw_call("ssh_text_save", "hand", {{"x-meta", header}}));
  ASSERT_TRUE(raw) << raw.failure_text();
  EXPECT_EQ(read_text(home("p.txt")), "hand");

  // In a JSON call x-meta is plain JSON text. Only the header form is percent-encoded, and the
  // encoded form is refused here.
  auto by_json = call("ssh_text_save", {{"text", "json body"},
                                        {"x-meta", meta_for(home("j.txt"), nullptr).dump()}});
  ASSERT_TRUE(by_json) << by_json.failure_text();
  EXPECT_EQ(read_text(home("j.txt")), "json body");
  EXPECT_EQ(error_of(call("ssh_text_save", {{"text", "x"}, {"x-meta", percent_encode(meta_for(home("k.txt"), nullptr).dump())}}))["zova"],
            "io");
  EXPECT_EQ(error_of(harness_.call(testing::raw_call("ssh_text_save", "x", {}))),
            (json{{"zova", "io"}, {"message", "missing x-meta"}, {"detail", nullptr}}));

  // ("iso-8859-1" names windows-1252, which has the euro sign; ISO 8859-2 has none.)
  auto euro = save("price: \xE2\x82\xAC", meta_for(home("latin.txt"), nullptr, {{"encoding", "iso-8859-2"}}));
  EXPECT_EQ(error_of(euro),
            (json{{"zova", "encoding.unencodable"}, {"message", "the character '\xE2\x82\xAC' does not exist in this encoding"},
                  {"detail", nullptr}}));
  // The refused save must not leave an empty or partial file behind.
  EXPECT_FALSE(std::filesystem::exists(home("latin.txt")));
  EXPECT_EQ(error_of(save("x", meta_for(home("latin.txt"), nullptr, {{"encoding", "klingon"}})))["message"],
            "unknown encoding klingon");
  auto latin = save("caf\xC3\xA9", meta_for(home("latin.txt"), nullptr, {{"encoding", "iso-8859-1"}, {"bom", true}}));
  ASSERT_TRUE(latin) << latin.failure_text();
  // The two UTF-8 bytes of the accented letter become the single byte E9. The bom flag adds
  // nothing, as this encoding has no byte order mark.
  EXPECT_EQ(read_text(home("latin.txt")), "caf\xE9");
  // The byte FF never occurs in UTF-8, so the text itself is refused.
  EXPECT_EQ(error_of(harness_.call(testing::raw_call("ssh_text_save", "\xFF", {{"x-meta", percent_encode(meta_for(home("bad"), nullptr).dump())}})))["zova"],
            "io");
  EXPECT_EQ(error_of(save("x", meta_for(home("off"), nullptr, {{"connection", "gone"}})))["zova"], "ssh.offline");
}

TEST_F(SshFiles, FileOperations) {
  ASSERT_TRUE(sshd_.ok());
  EXPECT_EQ(call("ssh_mkdir", {{"id", "srv"}, {"path", home("made")}}).text(), "null");
  EXPECT_TRUE(std::filesystem::is_directory(home("made")));
  EXPECT_EQ(error_of(call("ssh_mkdir", {{"id", "srv"}, {"path", home("made")}}))["zova"], "ssh.sftp");
  EXPECT_EQ(error_of(call("ssh_mkdir", {{"id", "srv"}, {"path", home("no/parent")}}))["zova"], "ssh.sftp");

  EXPECT_EQ(call("ssh_create_file", {{"id", "srv"}, {"path", home("made/empty")}}).text(), "null");
  EXPECT_EQ(read_text(home("made/empty")), "");
  // A folder at the path counts as existing just as a file does.
  for (const std::string& existing : {home("made/empty"), home("made")})
    EXPECT_EQ(error_of(call("ssh_create_file", {{"id", "srv"}, {"path", existing}})),
              (json{{"zova", "ssh.exists"}, {"message", "the file exists"}, {"detail", existing}}));

  put("a", "a");
  put("b", "b");
  EXPECT_EQ(call("ssh_rename", {{"id", "srv"}, {"from", home("a")}, {"to", home("made/a")}}).text(), "null");
  EXPECT_EQ(read_text(home("made/a")), "a");
  // One plain RENAME: OpenSSH refuses an existing target, which stays.
  auto onto = call("ssh_rename", {{"id", "srv"}, {"from", home("b")}, {"to", home("made/a")}});
  EXPECT_EQ(error_of(onto)["message"], "sftp: Failure: Failure");
  EXPECT_EQ(read_text(home("made/a")), "a");

  put("tree/sub/f", "f");
  put("tree/g", "g");
  put("tree/h", "h");
  put("outside/keep", "k");
  std::filesystem::create_directory_symlink(home("outside"), home("tree/sub/link"));
  // The five are tree, tree/sub and the files f, g and h. The link is neither counted nor entered.
  EXPECT_EQ(call("ssh_chmod_tree", {{"id", "srv"}, {"path", home("tree")}, {"dirMode", 0750}, {"fileMode", 0640}}).json(), 5);
  struct stat st {};
  ::stat(home("outside/keep").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "a link is never followed";
  // The mode comes with the file type bits 0100000, as a stat gives it. Only the low twelve bits
  // are applied, which include the setuid bit: 04755.
  EXPECT_EQ(call("ssh_chmod", {{"id", "srv"}, {"path", home("tree/g")}, {"mode", 0104755}}).text(), "null");
  ::stat(home("tree/g").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  EXPECT_EQ(call("ssh_remove", {{"id", "srv"}, {"path", home("tree")}}).text(), "null");
  EXPECT_FALSE(std::filesystem::exists(home("tree")));
  // Removing the tree took away the link inside it but not what the link leads to.
  EXPECT_EQ(read_text(home("outside/keep")), "k");
  EXPECT_EQ(error_of(call("ssh_remove", {{"id", "srv"}, {"path", home("tree")}}))["zova"], "ssh.sftp");
  // A name that is not UTF-8 is given as the hex of its bytes; its twin with the lossy name stays.
  put("odd\xff.txt", "odd");
  // This name holds U+FFFD, which a lossy decoding puts in place of the bad byte FF. As text both
  // names look the same, so a removal by text could hit the wrong file.
  put("odd\xef\xbf\xbd.txt", "twin");
  std::string hex;
  // High half of the byte first, then the low: 0xff gives "ff". The unsigned char keeps the index
  // from going negative.
  for (unsigned char ch : home("odd\xff.txt")) hex += {"0123456789abcdef"[ch >> 4], "0123456789abcdef"[ch & 15]};
  EXPECT_EQ(call("ssh_remove", {{"id", "srv"}, {"pathHex", hex}}).text(), "null");
  EXPECT_FALSE(std::filesystem::exists(home("odd\xff.txt")));
  EXPECT_EQ(read_text(home("odd\xef\xbf\xbd.txt")), "twin");
  EXPECT_FALSE(call("ssh_remove", {{"id", "srv"}, {"pathHex", "zz"}}));
  // The added "00" decodes to a NUL at the end of the path, which is refused in hex form as well.
  EXPECT_FALSE(call("ssh_remove", {{"id", "srv"}, {"pathHex", hex + "00"}}));
  for (const char* name : {"ssh_mkdir", "ssh_create_file", "ssh_remove"})
    EXPECT_EQ(error_of(call(name, {{"id", "gone"}, {"path", "/x"}}))["zova"], "ssh.offline") << name;
  EXPECT_EQ(error_of(call("ssh_chmod", {{"id", "gone"}, {"path", "/x"}, {"mode", 1}}))["zova"], "ssh.offline");
  EXPECT_FALSE(call("ssh_chmod", {{"id", "srv"}, {"path", "/x"}, {"mode", -1}}));
}

// The server reads paths as C strings: one holding a NUL would act on the part before it.
TEST_F(SshFiles, PathsHoldingNulAreRefusedBeforeTheServerSeesThem) {
  ASSERT_TRUE(sshd_.ok());
  put("keep/inner", "kept");
  // Cut at the NUL, this path is the existing folder "keep", so a command that let it through
  // would act on something real. The NUL is added as a std::string because a literal would end at
  // it.
  const std::string nul = home("keep") + std::string(1, '\0') + "/inner";
  const json io = {{"zova", "io"}, {"message", "the path holds a NUL character"}, {"detail", "the path holds a NUL character"}};
  // Rename is listed twice, to test the NUL in each of its two paths. The modes of 0 would show in
  // the check at the end if a chmod got through.
  const std::pair<std::string, json> calls[] = {
      {"ssh_list", {{"path", nul}}},
      {"ssh_stat", {{"path", nul}}},
      {"ssh_text_open", {{"path", nul}}},
      {"ssh_mkdir", {{"path", nul}}},
      {"ssh_create_file", {{"path", nul}}},
      {"ssh_rename", {{"from", nul}, {"to", home("moved")}}},
      {"ssh_rename", {{"from", home("keep/inner")}, {"to", nul}}},
      {"ssh_remove", {{"path", nul}}},
      {"ssh_chmod", {{"path", nul}, {"mode", 0}}},
      {"ssh_chmod_tree", {{"path", nul}, {"dirMode", 0}, {"fileMode", 0}}},
  };
  // Taken by copy, since the table is const and each set of arguments still needs its id.
  for (auto [name, args] : calls) {
    args["id"] = "srv";
    EXPECT_EQ(error_of(call(name, args)), io) << name;
  }
  // With overwrite set no stamp can stop this save, so only the check of the path does.
  EXPECT_EQ(error_of(save("x", meta_for(nul, nullptr, {{"overwrite", true}}))), io);
  EXPECT_EQ(read_text(home("keep/inner")), "kept");
  struct stat st {};
  ASSERT_EQ(::stat(home("keep").c_str(), &st), 0);
  // 0755 is what create_directories leaves under the usual umask of 022.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace app
