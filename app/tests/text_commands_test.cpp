// The text commands through the dispatcher: open and save round trips in every encoding and
// line ending, limits and kinds, the raw and JSON forms of a save with their refusals, and the
// change check.
#include "app/text/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/tests/command_harness.h"
#include "app/text/wire.h"
#include "base/fingerprint.h"
#include "base/tests/test_util.h"

namespace app::text {
namespace {

using base::testing::bytes;
using base::testing::read_file;
using base::testing::TempDir;
using base::testing::write_file;
using nlohmann::json;

// Runs the open, save and change-check commands against real files in temporary folders and
// compares both the replies and the bytes left on disk. An open reply is split into metadata and
// text, the text gets the line breaks an editor would use, and both go back as a save whose
// metadata travels percent-encoded in a header. The fingerprint from an open or a save is what the
// next save passes as `expected`, which ties the calls together. Refusals by a command are
// compared as JSON, while bad arguments are compared as plain text. All tests share one harness,
// so state on disk is kept apart by a folder per test.
struct Opened {
  json meta;
  std::string text;
};

testing::Harness& harness() {
  // Must stand before the harness, whose commands are built from it: statics in a function are
  // destroyed in reverse order, so the harness goes first.
  static sync::Sync sync_state;
  static testing::Harness h(commands(sync_state));
  return h;
}

// A failure's JSON form as the page sees it.
nlohmann::ordered_json error_json(const CommandError& e) { return command_error_to_json(e); }

testing::Answered text_save(const std::vector<uint8_t>& body, std::optional<std::string> header) {
  std::map<std::string, std::string> headers;
  // Without a header the key is left out altogether, which is how the "missing x-meta" refusal is
  // reached.
  if (header) headers["x-meta"] = *header;
  return harness().call(testing::raw_call("text_save", std::string(body.begin(), body.end()), std::move(headers)));
}

testing::Answered text_save_json(const json& args) { return harness().call(testing::json_call("text_save", args)); }

testing::Answered text_open(const json& args) { return harness().call(testing::json_call("text_open", args)); }

Opened split_reply(const std::vector<uint8_t>& reply) {
  // The reply opens with the metadata's length in four bytes, lowest first: 05 01 00 00 means 5 +
  // 256 = 261, so the text starts at byte 265. The top byte is widened to unsigned before its
  // shift, as 0x80 and above would not fit a signed int.
  const uint32_t n = reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<uint32_t>(reply[3]) << 24;
  return {json::parse(std::string(reply.begin() + 4, reply.begin() + 4 + n)),
          std::string(reply.begin() + 4 + n, reply.end())};
}

Opened open(const std::string& path, const json& extra = json::object()) {
  json args = {{"path", path}};
  args.update(extra);
  auto reply = text_open(args);
  // A failed open is recorded here with its message, and the caller gets an empty result instead
  // of a reply split from an error body.
  EXPECT_TRUE(reply) << reply.failure_text();
  return reply ? split_reply(reply.body) : Opened{};
}

nlohmann::ordered_json open_error(const std::string& path, const json& extra = json::object()) {
  json args = {{"path", path}};
  args.update(extra);
  auto reply = text_open(args);
  EXPECT_FALSE(reply);
  return reply ? nlohmann::ordered_json() : reply.json();
}

// What the editor does with line breaks: one LF each.
std::string editor_text(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      // A CR and the LF behind it are one break, so the LF is skipped: "a\r\nb\rc" becomes
      // "a\nb\nc". Without the skip, CRLF files would gain an empty line after each line.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string percent_encode(std::string_view s) {
  std::string out;
  // Unsigned, because `isalnum` is not defined for negative values and bytes from 0x80 up must
  // print as two hex digits: "é" becomes %C3%A9. The unescaped signs are those
  // `encodeURIComponent` leaves alone.
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Saves as the interface does after an open: the metadata it got back, the editor's text.
testing::Answered save_back(const Opened& o, const std::string& text, json extra = json::object()) {
  // A file without any break has a null line ending, but a save needs a name, so "lf" is sent;
  // with no break in the text the choice changes nothing on disk.
  json meta = {{"path", o.meta["path"]},
               {"encoding", o.meta["encoding"]},
               {"bom", o.meta["bom"]},
               {"lineEnding", o.meta["lineEnding"].is_null() ? json("lf") : o.meta["lineEnding"]},
               {"expected", o.meta["fingerprint"]}};
  meta.update(extra);
  const std::string header = percent_encode(meta.dump());
  return text_save(bytes(text), header);
}

TEST(TextRoundTrip, EncodingsAndLineEndingsSurviveOpenAndSaveByteForByte) {
  struct Case {
    const char* name;
    // A string with its own length, since the UTF-16 cases hold zero bytes. They pass their sizes,
    // 12 and 8, as a plain literal would end at the first zero.
    std::string file;
    // Only the ISO-8859-15 case names its encoding: byte A4 is the euro sign there but a valid
    // currency sign in windows-1252, so the bytes alone cannot tell the two apart.
    const char* encoding;  // null: detected
    const char* want_encoding;
    bool bom;
    const char* line_ending;
  } cases[] = {
      {"utf8 lf", "first line\nsegunda linha \xC3\xA7\n", nullptr, "utf-8", false, "lf"},
      {"utf8 bom crlf", "\xEF\xBB\xBFone\r\ntwo\r\n", nullptr, "utf-8", true, "crlf"},
      {"utf8 cr", "mac\rold\r", nullptr, "utf-8", false, "cr"},
      {"utf16le bom crlf", std::string("\xFF\xFEh\0i\0\r\0\n\0\xAC\x20", 12), nullptr, "utf-16le", true, "crlf"},
      {"utf16be bom lf", std::string("\xFE\xFF\0h\0\n\0\xE9", 8), nullptr, "utf-16be", true, "lf"},
      {"windows-1252 crlf", "Ol\xE1, \x93" "aspas\x94 \x80 10\r\nfim\r\n", nullptr, "windows-1252", false, "crlf"},
      {"iso-8859-1 lf", "caf\xE9 na\xEFve \xBD\n", nullptr, "windows-1252", false, "lf"},
      {"iso-8859-15 cr", "\xA4 5 \xBD" "uvre\r", "iso-8859-15", "iso-8859-15", false, "cr"},
      {"no break", "single line", nullptr, "utf-8", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = (dir / "doc.txt").string();
    write_file(path, c.file);
    auto o = open(path, c.encoding ? json{{"encoding", c.encoding}} : json::object());
    EXPECT_EQ(o.meta["kind"], "text");
    EXPECT_EQ(o.meta["encoding"], c.want_encoding);
    EXPECT_EQ(o.meta["bom"], c.bom);
    EXPECT_EQ(o.meta["lineEnding"], c.line_ending ? json(c.line_ending) : json(nullptr));
    EXPECT_EQ(o.meta["lossy"], false);
    // Counts the bytes on disk, mark included: the UTF-8 case with a mark has 3 + 5 + 5 = 13,
    // although its text is shorter.
    EXPECT_EQ(o.meta["size"], c.file.size());
    auto saved = save_back(o, editor_text(o.text));
    ASSERT_TRUE(saved) << saved.failure_text();
    EXPECT_EQ(read_file(path), c.file);
    EXPECT_EQ(saved.json()["path"], path);
    EXPECT_EQ(saved.json()["name"], "doc.txt");
    // The new fingerprint guards the next save.
    auto again = save_back(Opened{json{{"path", path}, {"encoding", o.meta["encoding"]}, {"bom", o.meta["bom"]},
                                        {"lineEnding", o.meta["lineEnding"]}, {"fingerprint", saved.json()["fingerprint"]}},
                                   ""},
                            editor_text(o.text));
    EXPECT_TRUE(again) << again.failure_text();
  }
}

TEST(TextRoundTrip, DeliberateChanges) {
  TempDir dir;
  const auto path = (dir / "mixed.txt").string();
  // Mixed endings: the first break decides and the save writes it everywhere.
  write_file(path, "a\r\nb\nc\rd\r\n");
  auto o = open(path);
  EXPECT_EQ(o.meta["lineEnding"], "crlf");
  ASSERT_TRUE(save_back(o, editor_text(o.text)));
  // The editor's text is "a\nb\nc\nd\n", so the LF after b and the CR after c are no longer
  // distinguishable and all four breaks become CRLF.
  EXPECT_EQ(read_file(path), "a\r\nb\r\nc\r\nd\r\n");

  // Invalid UTF-8 behind a mark is reported lossy and saved with replacement characters.
  write_file(path, "\xEF\xBB\xBFok \xC3 \xFF end\n");
  o = open(path);
  EXPECT_EQ(o.meta["encoding"], "utf-8");
  EXPECT_EQ(o.meta["lossy"], true);
  // C3 needs a continuation byte but meets a space, and FF is never valid, so each becomes one
  // U+FFFD. The leading mark is reported in the metadata and is not part of the text.
  EXPECT_EQ(o.text, "ok \xEF\xBF\xBD \xEF\xBF\xBD end\n");
  ASSERT_TRUE(save_back(o, o.text));
  // The original bytes C3 and FF are gone for good after this save; only the mark is restored,
  // from the `bom` field.
  EXPECT_EQ(read_file(path), "\xEF\xBB\xBFok \xEF\xBF\xBD \xEF\xBF\xBD end\n");
}

TEST(TextOpen, LimitsKindsAndMetadata) {
  TempDir dir;
  const auto p = (dir / "f.txt").string();
  write_file(p, std::string(100, 'x'));
  // Limits are inclusive: 100 bytes pass a limit of 100 and fail one of 99. The same holds for
  // `maxLine` below, where the single line is 100 long.
  EXPECT_EQ(open(p, {{"maxBytes", 100}}).meta["kind"], "text");
  // `forceText` does not lift the size limit. The reply then holds the size but no text, encoding
  // or fingerprint, so there is nothing to base a save on.
  auto large = open(p, {{"maxBytes", 99}, {"forceText", true}});
  EXPECT_EQ(large.meta["kind"], "large");
  EXPECT_EQ(large.meta["size"], 100);
  EXPECT_EQ(large.meta["encoding"], nullptr);
  EXPECT_EQ(large.meta["fingerprint"], nullptr);
  EXPECT_EQ(large.text, "");
  EXPECT_EQ(open(p, {{"maxLine", 100}}).meta["kind"], "text");
  EXPECT_EQ(open(p, {{"maxLine", 99}}).meta["kind"], "large");

  const auto empty = (dir / "empty").string();
  write_file(empty, "");
  // Zero is a real limit and does not mean "unlimited": an empty file just fits it, while the
  // 100-byte file checked below does not.
  auto e = open(empty, {{"maxBytes", 0}});
  EXPECT_EQ(e.meta["kind"], "text");
  EXPECT_EQ(e.meta["encoding"], "utf-8");
  EXPECT_EQ(e.meta["lineEnding"], nullptr);
  EXPECT_EQ(open(p, {{"maxBytes", 0}}).meta["kind"], "large");

  // Meta keys in their order.
  auto reply = text_open({{"path", p}}).body;
  // Two of the four length bytes are enough here, as this metadata is far shorter than 65,536
  // bytes.
  const uint32_t n = reply[0] | reply[1] << 8;
  const std::string meta_text(reply.begin() + 4, reply.begin() + 4 + n);
  // Checked on the raw text because `nlohmann::json` sorts its keys, so parsing would lose the
  // order under test.
  EXPECT_TRUE(meta_text.starts_with("{\"kind\":\"text\",\"path\":")) << meta_text;
  EXPECT_NE(meta_text.find("\"encoding\":\"utf-8\",\"bom\":false,\"lineEnding\":null,\"lossy\":false,\"readonly\":false,"
                           "\"fingerprint\":{\"size\":100,\"modified\":"),
            std::string::npos)
      << meta_text;
}

TEST(TextOpen, BinaryFilesAndForcedText) {
  TempDir dir;
  const auto p = (dir / "blob.bin").string();
  // The literal is split after \xE9 because the "a" that follows would be read as another hex
  // digit. The length is given because the first byte is zero.
  const std::string blob("\x00\x81\xE9" "a\nb", 6);
  write_file(p, blob);
  auto b = open(p);
  EXPECT_EQ(b.meta["kind"], "binary");
  EXPECT_EQ(b.meta["size"], 6);
  EXPECT_EQ(b.meta["readonly"], false);
  auto forced = open(p, {{"forceText", true}, {"encoding", "utf-8"}});
  EXPECT_EQ(forced.meta["kind"], "text");
  // The bytes are not valid UTF-8, so the requested encoding gives way to windows-1252. The reply
  // is also read-only and without a fingerprint.
  EXPECT_EQ(forced.meta["encoding"], "windows-1252");
  EXPECT_EQ(forced.meta["readonly"], true);
  EXPECT_EQ(forced.meta["fingerprint"], nullptr);
  EXPECT_EQ(forced.meta["lineEnding"], "lf");
  EXPECT_EQ(forced.meta["size"], 6);
  // The zero byte is shown as the visible symbol U+2400, 81 becomes U+0081 and E9 becomes é. That
  // makes 10 bytes of UTF-8, while `size` keeps the file's 6.
  EXPECT_EQ(forced.text, "\xE2\x90\x80\xC2\x81\xC3\xA9" "a\nb");

  const auto u16 = (dir / "u16.txt").string();
  // Half of the character "a" is a zero byte, but the UTF-16 mark in front keeps the file from
  // being taken for binary.
  write_file(u16, std::string("\xFF\xFE" "a\0", 4));
  EXPECT_EQ(open(u16).meta["kind"], "text");
}

TEST(TextOpen, PathsNamesAndFailures) {
  TempDir dir;
  const auto p = (dir / "real.txt").string();
  write_file(p, "x");
  std::filesystem::create_symlink(p, dir / "link.txt");
  auto via_link = open((dir / "link.txt").string());
  // The answer keeps the link's own path and name instead of the target's, so a later save goes
  // through the link too.
  EXPECT_EQ(via_link.meta["path"], (dir / "link.txt").string());
  EXPECT_EQ(via_link.meta["name"], "link.txt");

  // Relative paths below resolve against this folder. The working directory belongs to the whole
  // process, so it stays changed for tests that run later.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_EQ(open_error("./sub/../real.txt")["zova"], "io");  // "sub" does not exist: ".." is not resolved
  write_file(dir / "plain", "y");
  EXPECT_EQ(open("plain").meta["path"], (dir / "plain").string());
  std::filesystem::create_directory(dir / "sub");
  auto up = open((dir / "sub/../real.txt").string());
  // The path comes back with its ".." still in it: it is made absolute but not shortened.
  EXPECT_EQ(up.meta["path"], (dir / "sub/../real.txt").string());

  ::chmod(p.c_str(), 0444);
  EXPECT_EQ(open(p).meta["readonly"], true);
  ::chmod(p.c_str(), 0644);

  EXPECT_EQ(open_error(dir.path().string()), error_json(CommandError::with_text("io", "is a folder")));
  EXPECT_EQ(open_error((dir / "missing").string()),
            error_json(CommandError::with_text("io", "No such file or directory (os error 2)")));
  EXPECT_EQ(open_error(""), error_json(CommandError::with_text("io", "cannot make an empty path absolute")));
  // The name is reported exactly as given, blanks included, both in the message and in the detail.
  EXPECT_EQ(open_error(p, {{"encoding", " klingon "}}),
            error_json(CommandError("encoding.unknown", "unknown encoding  klingon ", " klingon ")));
  EXPECT_EQ(open(p, {{"encoding", "latin1"}}).meta["encoding"], "windows-1252");

  EXPECT_EQ(text_open(json::object()).failure_text(),
            "invalid args `path` for command `text_open`: command text_open missing required key path");
  // A number sent as a string is refused, not converted. Argument errors like this are plain text
  // without the `zova` code that the command's own failures have.
  EXPECT_EQ(text_open({{"path", "x"}, {"maxBytes", "10"}}).failure_text(),
            "invalid args `maxBytes` for command `text_open`: invalid type: string \"10\", expected u64");
  // Null optionals are absent: the call gets past its arguments to the missing file.
  EXPECT_TRUE(text_open({{"path", "x"}, {"maxBytes", nullptr}, {"forceText", nullptr}}).json().is_object());
}

class TextSave : public ::testing::Test {
 protected:
  testing::Answered save(const std::string& text, json meta) {
    return text_save(bytes(text), percent_encode(meta.dump()));
  }
  // Leaves out both `expected` and `overwrite`, so a save with the defaults can create a file but
  // not replace one.
  json meta(json extra = json::object()) {
    json m = {{"path", path_}, {"encoding", "utf-8"}, {"bom", false}, {"lineEnding", "lf"}};
    m.update(extra);
    return m;
  }
  // Has to stay above `path_`, whose initializer uses it: members are initialized in the order
  // they are declared.
  TempDir dir_;
  std::string path_ = (dir_ / "out.txt").string();
};

TEST_F(TextSave, ExpectedAndOverwriteRules) {
  ASSERT_TRUE(save("new", meta({{"expected", nullptr}})));
  EXPECT_EQ(read_file(path_), "new");
  // The file exists, and the request neither knows its fingerprint nor asks to overwrite, so it is
  // refused and the content stays.
  EXPECT_EQ(save("again", meta()).json(), error_json(CommandError::with_text("save.exists", "the file already exists")));
  EXPECT_EQ(read_file(path_), "new");
  ASSERT_TRUE(save("replaced", meta({{"overwrite", true}})));
  EXPECT_EQ(read_file(path_), "replaced");

  auto fp = fingerprint_dto_json(fingerprint_to_dto(*base::file_fingerprint(path_)));
  write_file(path_, "changed elsewhere");
  // A fingerprint that no longer matches wins over `overwrite`, so a change made elsewhere is not
  // lost even when both are sent.
  EXPECT_EQ(save("mine", meta({{"expected", fp}, {"overwrite", true}})).json()["zova"], "save.originalChanged");
  EXPECT_EQ(read_file(path_), "changed elsewhere");
  std::filesystem::remove(path_);
  // A vanished file has a code of its own, and the save does not quietly create it again; the next
  // call does so by dropping the fingerprint.
  EXPECT_EQ(save("mine", meta({{"expected", fp}})).json()["zova"], "save.originalMissing");
  ASSERT_TRUE(save("created", meta({{"overwrite", true}})));
  EXPECT_EQ(save("x", meta({{"path", (dir_ / "no/such/dir.txt").string()}, {"overwrite", true}})).json(),
            error_json(CommandError::with_text("io", "No such file or directory (os error 2)")));
}

TEST_F(TextSave, EncodingLineEndingAndMarkChoices) {
  ASSERT_TRUE(save("a\nb\n", meta({{"lineEnding", "CRLF"}})));
  EXPECT_EQ(read_file(path_), "a\r\nb\r\n");
  // "CRLF" is accepted in capitals above, but an unknown name such as "windows" raises no error
  // and leaves the breaks as LF.
  ASSERT_TRUE(save("a\nb\n", meta({{"lineEnding", "windows"}, {"overwrite", true}})));
  EXPECT_EQ(read_file(path_), "a\nb\n");
  // windows-1252 has no byte order mark, so `bom` is ignored and the file is the single byte E9.
  ASSERT_TRUE(save("\xC3\xA9", meta({{"encoding", "windows-1252"}, {"bom", true}, {"overwrite", true}})));
  EXPECT_EQ(read_file(path_), "\xE9");
  ASSERT_TRUE(save("x", meta({{"bom", true}, {"overwrite", true}})));
  EXPECT_EQ(read_file(path_), "\xEF\xBB\xBFx");
  // The mark is written even with no text behind it, so the file is two bytes long and not empty.
  ASSERT_TRUE(save("", meta({{"encoding", "utf-16le"}, {"bom", true}, {"overwrite", true}})));
  EXPECT_EQ(read_file(path_), "\xFF\xFE");
  ASSERT_TRUE(save("", meta({{"overwrite", true}, {"atomic", false}})));
  EXPECT_EQ(read_file(path_), "");

  EXPECT_EQ(save("\xE2\x9C\x93", meta({{"encoding", "windows-1252"}, {"overwrite", true}})).json(),
            error_json(CommandError("edit.unencodable", "the character '\xE2\x9C\x93' does not exist in this encoding",
                                    "\xE2\x9C\x93")));
  EXPECT_EQ(save("x", meta({{"encoding", "ebcdic"}, {"overwrite", true}})).json(),
            error_json(CommandError("encoding.unknown", "unknown encoding ebcdic")));
  // Still empty from the last good save: both refusals came before anything was written.
  EXPECT_EQ(read_file(path_), "");
}

TEST_F(TextSave, InPlaceWhenAtomicIsOff) {
  write_file(path_, "old");
  const ino_t before = [&] { struct stat st {}; ::stat(path_.c_str(), &st); return st.st_ino; }();
  auto fp = fingerprint_dto_json(fingerprint_to_dto(*base::file_fingerprint(path_)));
  ASSERT_TRUE(save("new", meta({{"expected", fp}, {"atomic", false}})));
  struct stat st {};
  ::stat(path_.c_str(), &st);
  // The same inode means the existing file was rewritten; a new file renamed over it would have
  // another number.
  EXPECT_EQ(st.st_ino, before);
  EXPECT_EQ(read_file(path_), "new");
}

TEST_F(TextSave, SymbolicLinkAnswersTheLinkAndItsTargetsFingerprint) {
  write_file(path_, "old");
  const auto link = (dir_ / "link.txt").string();
  std::filesystem::create_symlink(path_, link);
  auto reply = save("through", meta({{"path", link}, {"overwrite", true}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply.json()["path"], link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(path_), "through");
  // The fingerprint describes the target, where the bytes went, so it is the right `expected` for
  // the next save through the link.
  EXPECT_EQ(reply.json()["fingerprint"], fingerprint_dto_json(fingerprint_to_dto(*base::file_fingerprint(path_))));
}

TEST_F(TextSave, RequestFailures) {
  auto no_bom = save("x", json{{"path", path_}, {"encoding", "utf-8"}, {"lineEnding", "lf"}, {"extra", 1}});
  ASSERT_FALSE(no_bom);
  EXPECT_EQ(no_bom.json()["zova"], "io");
  // Only the start is compared, since the column depends on the length of the temporary path
  // inside the JSON.
  EXPECT_TRUE(no_bom.json()["message"].get<std::string>().starts_with("missing field `bom` at line 1 column "))
      << no_bom.json()["message"];
  EXPECT_TRUE(no_bom.json()["detail"].is_null());
  EXPECT_EQ(text_save(bytes("x"), std::nullopt).json(), error_json(CommandError("io", "missing x-meta")));
  EXPECT_EQ(text_save(bytes("x"), "?").json()["message"], "expected value at line 1 column 1");
  // The "n" is taken as the start of `null`, so the error falls on the second character, while "?"
  // above fails on the first.
  EXPECT_EQ(text_save(bytes("x"), "nope").json()["message"], "expected ident at line 1 column 2");
  // Counted from 1, the second key ends at column 18 and its value at 22, which is the column the
  // message names.
  EXPECT_EQ(text_save(bytes("x"), percent_encode(R"({"path":"a","path":"b"})")).json()["message"],
            "duplicate field `path` at line 1 column 22");
  EXPECT_EQ(text_save(bytes("x"), percent_encode(meta().dump() + " x")).json()["message"].get<std::string>().substr(0, 19),
            "trailing characters");
  EXPECT_EQ(text_save(bytes("x"), percent_encode(R"({"path":1})")).json()["message"],
            "invalid type: integer `1`, expected a string at line 1 column 9");
  // A sequence cut off by the end of the body is told apart from a byte that can never be valid,
  // as FF in the next case; both report index 2, behind "ab".
  EXPECT_EQ(save("ab\xC3", meta()).json(), error_json(CommandError("io", "incomplete utf-8 byte sequence from index 2")));
  EXPECT_EQ(save("ab\xFFz", meta()).json(),
            error_json(CommandError("io", "invalid utf-8 sequence of 1 bytes from index 2")));
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(save("x", meta({{"path", ""}})).json(),
            error_json(CommandError::with_text("io", "cannot make an empty path absolute")));

  // JSON form.
  auto j = text_save_json({{"text", "via json"}, {"x-meta", meta().dump()}});
  ASSERT_TRUE(j) << j.failure_text();
  EXPECT_EQ(read_file(path_), "via json");
  // The JSON form takes the metadata as it is and does not percent-decode it, so the encoded text
  // fails to parse.
  EXPECT_EQ(text_save_json({{"text", "x"}, {"x-meta", percent_encode(meta().dump())}}).json()["zova"], "io");
}

TEST(TextChanged, FingerprintComparison) {
  TempDir dir;
  const auto p = (dir / "watched.txt").string();
  write_file(p, "content");
  auto dto = fingerprint_to_dto(*base::file_fingerprint(p));
  const auto changed = [&](FingerprintDto d, std::string path) {
    return harness().json("text_changed", {{"path", std::move(path)}, {"expected", fingerprint_dto_json(d)}});
  };
  EXPECT_EQ(changed(dto, p).json(), false);
  auto no_id = dto;
  no_id.file_id.reset();
  // A fingerprint without the file id does not match one that has it, even if the rest is equal.
  // In doubt the answer is "changed".
  EXPECT_EQ(changed(no_id, p).json(), true);
  auto bad_time = dto;
  bad_time.modified = "yesterday";
  // A time that cannot be parsed also counts as changed and is not an error, unlike the folder and
  // the empty path below.
  EXPECT_EQ(changed(bad_time, p).json(), true);
  EXPECT_EQ(changed(dto, dir.path().string()).json()["zova"], "io");
  EXPECT_EQ(changed(dto, "").json(), error_json(CommandError::with_text("io", "cannot make an empty path absolute")));
  std::filesystem::remove(p);
  // A deleted file is a change, not a failure. It stays deleted for the calls below, which
  // therefore test only how their arguments are read.
  EXPECT_EQ(changed(dto, p).json(), true);

  // The expectation as the interface sends it: `fileId` and `modified` may be absent.
  EXPECT_EQ(harness().json("text_changed", {{"path", p}, {"expected", {{"size", 1}, {"samples", 2}}}}).json(), true);
  EXPECT_EQ(harness().json("text_changed", {{"path", p}, {"expected", {{"size", 1}}}}).failure_text(),
            "invalid args `expected` for command `text_changed`: missing field `samples`");
  EXPECT_EQ(harness().json("text_changed", {{"path", p}}).failure_text(),
            "invalid args `expected` for command `text_changed`: command text_changed missing required key expected");
}

}  // namespace
}  // namespace app::text
