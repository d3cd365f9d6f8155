// rename_find and rename_apply through the command table over a real PHP project: each
// rename of the table is found, applied (and the class file renamed), then the project still
// passes `php -l` and prints the same transcript with the new names in it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <future>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/files/commands.h"
#include "app/history/history.h"
#include "app/rename/commands.h"
#include "app/rename/engine.h"
#include "app/rename/request.h"
#include "app/ssh/ssh.h"
#include "app/tests/command_harness.h"
#include "core/strings.h"
#include "base/tests/test_util.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::write_file;
using json = nlohmann::ordered_json;
using testing::TempDir;

// Output and exit status of a command line.
std::pair<std::string, int> run(const std::string& line) {
  // Standard error is merged into the output, so a PHP warning ends up in the text and breaks the
  // comparison with the transcript. The status is what pclose returns, not the bare exit code; 0
  // still means a normal exit with code 0.
  std::string out;
  FILE* f = ::popen((line + " 2>&1").c_str(), "r");
  if (!f) return {"popen failed", -1};
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
  const int status = ::pclose(f);
  return {out, status};
}

// Members are initialised in the order they are declared: the command table needs ssh and history,
// and the harness needs the table. Moving one of them up would hand out an object not yet
// constructed.
struct RenameHarness {
  ssh::Ssh ssh;
  history::History history;
  std::vector<Command> table = rename::commands(ssh, history);
  testing::Harness harness{table};
  // rename_apply changes file contents only. The class file itself is moved with fs_rename, which
  // comes from the file commands.
  RenameHarness() { harness.add(files::commands()); }

  // A failed call is recorded with EXPECT, because ASSERT cannot be used in a function that
  // returns a value. The caller then gets null and fails on its own check of the outcome.
  json find(const json& request) {
    auto a = harness.json("rename_find", json{{"request", request}});
    EXPECT_TRUE(a) << a.failure_text();
    return a ? a.json() : json();
  }
  // Null days means that no history entry is made; a number, as in the encoding test below, turns
  // history on.
  json apply(const json& files, const json& days = nullptr) {
    auto a = harness.json("rename_apply", json{{"files", files}, {"historyDays", days}});
    EXPECT_TRUE(a) << a.failure_text();
    return a ? a.json() : json();
  }
};

json filters() { return {{"folderExcludes", json::array()}, {"fileExcludes", json::array()}, {"showHidden", false}, {"useGitignore", false}}; }

// Lines count from 1 and columns from 0, as position_of returns them. The choice is null, and open
// is empty, so the search works from the files on disk.
json request(const std::string& root, const std::string& path, uint32_t line, uint32_t col) {
  return {{"roots", {root}}, {"filters", filters()}, {"path", path}, {"line", line}, {"col", col}, {"open", json::array()}, {"choice", nullptr}};
}

// The 1-based line and UTF-16 column of the first `needle` in the file (ASCII fixture).
std::pair<uint32_t, uint32_t> position_of(const fs::path& file, std::string_view needle, size_t skip = 0) {
  const std::string text = read_file(file);
  size_t at = text.find(needle);
  // The next search starts one character further on, so overlapping occurrences count separately.
  for (size_t k = 0; k < skip && at != std::string::npos; ++k) at = text.find(needle, at + 1);
  if (at == std::string::npos) return {0, 0};
  const uint32_t line = static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1);
  // The search for the line's start begins just before the needle, so a needle that itself starts
  // with a newline does not find that one. Offset 0 is kept apart because at - 1 would wrap
  // around.
  const size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
  const uint32_t col = static_cast<uint32_t>(start == std::string::npos || at == 0 ? at : at - start - 1);
  return {line, col};
}

// The edits of every certain and probable hit, by file, in the forms the hits ask for.
json kept_edits(const json& found, const std::string& new_name) {
  json files = json::array();
  for (const auto& f : found["files"]) {
    json edits = json::array();
    for (const auto& h : f["hits"]) {
      // Hits marked "maybe" are left out, so the program has to keep working on the certain and
      // probable ones alone.
      if (h["certainty"] == "maybe") continue;
      std::string text = new_name;
      // A hit says how the name is spelled at its place. With the new name BigDisc, a kebab hit
      // gets big-disc and a lower hit gets bigdisc; other hits take the name as given.
      if (h["form"] == "kebab") text = core::to_kebab_case(new_name);
      if (h["form"] == "lower")
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The old text goes along with the range so that rename_apply can compare it with the file
      // and refuse a line that has changed since the search.
      edits.push_back({{"old", h["old"]}, {"new", text}, {"line", h["line"]}, {"from", h["from"]}, {"to", h["to"]}});
    }
    // A file with no kept hit is left out. The length of the result is therefore the number of
    // files that should change, which the test compares with the answer of rename_apply.
    if (!edits.empty()) files.push_back({{"path", f["path"]}, {"edits", edits}});
  }
  return files;
}

// This is the complete output of the fixture before any rename. Each case replaces only the names
// it expects to change, so any other difference in the output fails the test.
const std::string kTranscript =
    "circle red with area 3.14\n"
    "square with area 4.00\n"
    "big square with area 9.00\n"
    "circle blue with area 12.57\n"
    "circle red, square, big square, circle blue (4)\n"
    "total 28.71\n"
    "A B\n"
    "sides 4\n"
    "{\"radius\":5,\"color\":\"#00f\"}\n"
    "App\\Model\\Circle App\\Shape\n";

struct Case {
  const char* file;      // where the cursor is
  const char* needle;    // text the cursor is put on
  size_t skip;           // occurrences of the needle to skip
  const char* symbol;    // the answer's symbol word
  const char* old_name;
  const char* new_name;
  const char* renamed_file;  // the class file's new name, when renamed
  std::vector<std::pair<std::string, std::string>> transcript;  // replacements in the output
  size_t min_files;      // files that must change
};

// Each case goes through the same steps: place the cursor, find, keep the hits, apply, move the
// class file if one is offered, check the syntax of every PHP file, and run the program.
TEST(RenameCommands, EachSymbolKindRenamesAndThePhpProgramStillRuns) {
  const fs::path fixture = fs::path(KIV_SOURCE_DIR) / "testdata/rename/app";
  // The needles choose the occurrence under test: "Shape\n" is the one that ends its line, and
  // "total_area(" is one followed by a parenthesis. Two cases rename something called radius. The
  // variable's new name shows up as a key in the printed JSON, while the property's rename leaves
  // the output as it was.
  const std::vector<Case> cases = {
      {"main.php", "Circle::unit", 0, "class", "Circle", "Disc", "src/Model/Disc.php",
       {{"App\\Model\\Circle", "App\\Model\\Disc"}}, 2},
      {"src/Shape.php", "Shape\n", 0, "interface", "Shape", "Figure", "src/Figure.php", {{"App\\Shape", "App\\Figure"}}, 4},
      {"src/Named.php", "Named", 0, "trait", "Named", "Describes", "src/Describes.php", {}, 3},
      {"main.php", "Color::Blue", 0, "enum", "Color", "Tint", "src/Tint.php", {}, 3},
      {"src/Model/BigSquare.php", "label", 0, "method", "label", "title", nullptr, {}, 5},
      {"src/Model/Circle.php", "radius", 0, "property", "radius", "size", nullptr, {}, 1},
      {"main.php", "SIDES", 0, "constant", "SIDES", "EDGES", nullptr, {}, 2},
      {"src/helpers.php", "shout", 0, "function", "shout", "yell", nullptr, {}, 2},
      {"main.php", "total_area(", 0, "function", "total_area", "sum_of_areas", nullptr, {}, 2},
      {"main.php", "$radius", 0, "variable", "radius", "reach", nullptr, {{"\"radius\"", "\"reach\""}}, 1},
      {"src/Named.php", "describe", 0, "method", "describe", "summary", nullptr, {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.symbol) + " " + c.old_name + " -> " + c.new_name);
    // Every case works on its own copy, so that one rename neither builds on the last nor touches
    // the fixture.
    TempDir t;
    fs::copy(fixture, t.path(), fs::copy_options::recursive);
    RenameHarness h;
    const fs::path file = fs::path(t.path()) / c.file;
    const auto [line, col] = position_of(file, c.needle, c.skip);
    ASSERT_GT(line, 0u);
    // The cursor on the first letter (a "$" is part of the variable's needle).
    const json found = h.find(request(t.path(), file.string(), line, col));
    ASSERT_EQ(found["outcome"], "found") << found.dump();
    EXPECT_EQ(found["symbol"], c.symbol);
    EXPECT_EQ(found["name"], c.old_name);
    const json edits = kept_edits(found, c.new_name);
    // The count in the case is a lower limit, which still holds when more places are added to the
    // fixture.
    EXPECT_GE(edits.size(), c.min_files) << found.dump();
    const json applied = h.apply(edits);
    // Every file handed over must be written and none skipped; a skipped one would leave the
    // project half renamed.
    EXPECT_EQ(applied["files"], edits.size()) << applied.dump();
    EXPECT_EQ(applied["skipped"], json::array()) << applied.dump();
    if (c.renamed_file) {
      ASSERT_FALSE(found["fileRename"].is_null()) << found.dump();
      const auto& fr = found["fileRename"];
      // The search gives the folder and the suffix, and the new name goes between them: the folder
      // src/Model, Disc and .php make src/Model/Disc.php.
      const std::string to = fr["dir"].get<std::string>() + "/" + c.new_name + fr["suffix"].get<std::string>();
      EXPECT_EQ(to, (fs::path(t.path()) / c.renamed_file).string());
      auto moved = h.harness.json("fs_rename", json{{"from", fr["from"]}, {"to", to}});
      EXPECT_TRUE(moved) << moved.failure_text();
    } else {
      // Methods, properties, constants, functions and variables must not offer a file rename, as
      // no file is named after them.
      EXPECT_TRUE(found["fileRename"].is_null()) << found.dump();
    }
    for (const auto& entry : fs::recursive_directory_iterator(t.path())) {
      if (entry.path().extension() != ".php") continue;
      // This finds broken syntax only, but also in files the program never loads. A reference left
      // with its old name still passes here and is caught by running main.php below.
      const auto [out, status] = run("php -l " + core::shell_single_quote(entry.path().string()));
      EXPECT_EQ(status, 0) << entry.path() << "\n" << out << read_file(entry.path());
    }
    std::string expected = kTranscript;
    for (const auto& [from, to] : c.transcript) {
      // Only the first occurrence is replaced, so each pair must name text that is found once or
      // whose first place is the one meant.
      const size_t at = expected.find(from);
      ASSERT_NE(at, std::string::npos);
      expected.replace(at, from.size(), to);
    }
    const auto [out, status] = run("php " + core::shell_single_quote(t.path() + "/main.php"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, expected);
  }
}

TEST(RenameCommands, RequestsAreReadStrictly) {
  RenameHarness h;
  const json base = request("/nowhere", "/nowhere/a.txt", 1, 0);
  struct Bad {
    const char* what;
    std::string body;
    const char* text;  // part of the refusal
  };
  const std::string good = base.dump();
  // The request may be an object or a plain list of values in order, and so may the filters. The
  // list needs at least seven values and takes at most eight: six are too few, and nine leave one
  // over. A null open is refused, though choice may be null.
  const std::vector<Bad> bad = {
      {"no request", R"({})", "command rename_find missing required key request"},
      {"no open", R"({"request":{"roots":[],"filters":{"folderExcludes":[],"fileExcludes":[],"showHidden":false,"useGitignore":false},"path":"a.php","line":1,"col":0}})",
       "missing field `open`"},
      {"open null", R"({"request":{"roots":[],"filters":[[],[],false,false],"path":"a.php","line":1,"col":0,"open":null}})",
       "invalid type: null"},
      {"negative line", R"({"request":{"roots":[],"filters":[[],[],false,false],"path":"a.php","line":-1,"col":0,"open":[]}})",
       "expected u32"},
      {"fractional line", R"({"request":{"roots":[],"filters":[[],[],false,false],"path":"a.php","line":1.5,"col":0,"open":[]}})",
       "expected u32"},
      {"repeated key", R"({"request":{"roots":[],"roots":[],"filters":[[],[],false,false],"path":"a.php","line":1,"col":0,"open":[]}})",
       "duplicate field `roots`"},
      {"nine values", R"({"request":[[],[[],[],false,false],"a.php",1,0,[],null,[],1]})", "trailing characters"},
      {"six values", R"({"request":[[],[[],[],false,false],"a.php",1,0,[]]})", "invalid length"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    framework::Call call = testing::json_call("rename_find", json::object());
    // The body is replaced by raw text because a JSON object built in the test could not hold the
    // same key twice.
    call.body.assign(b.body.begin(), b.body.end());
    auto a = h.harness.call(std::move(call));
    ASSERT_FALSE(a);
    EXPECT_NE(a.failure_text().find(b.text), std::string::npos) << a.failure_text();
    // Whatever is wrong inside, the refusal starts by naming the argument and the command.
    EXPECT_NE(a.failure_text().find("invalid args `request` for command `rename_find`"), std::string::npos);
  }
  // 4294967295 is the largest value a u32 holds, so it must pass where -1 and 1.5 fail. Both forms
  // leave out the eighth value, and the first leaves out choice too.
  const std::vector<std::pair<const char*, std::string>> good_bodies = {
      {"no choice or packages", R"({"request":{"roots":[],"filters":[[],[],false,false],"path":"a.txt","line":4294967295,"col":0,"open":[]}})"},
      {"seven values", R"({"request":[[],[[],[],false,false],"a.txt",1,0,[],null]})"},
  };
  for (const auto& [what, body] : good_bodies) {
    SCOPED_TRACE(what);
    framework::Call call = testing::json_call("rename_find", json::object());
    call.body.assign(body.begin(), body.end());
    auto a = h.harness.call(std::move(call));
    ASSERT_TRUE(a) << a.failure_text();
    // Getting "unsupported" shows that the request was read in full: this answer comes from the
    // language check of a.txt, after the parsing.
    EXPECT_EQ(a.text(), R"({"outcome":"nothing","reason":"unsupported","name":""})");
  }
}

// A search given a job is one of the analysis job table's runs: a cancel of it ends the search
// with "analysis.stopped", and the table forgets it once it answers.
TEST(RenameCommands, ASearchStopsThroughTheJobTable) {
  TempDir t;
  write_file(fs::path(t.path()) / "src/User.php", "<?php\nclass User {}\n");
  for (int i = 0; i < 50; ++i) write_file(fs::path(t.path()) / "src" / ("Use" + std::to_string(i) + ".php"), "<?php\nnew User();\n");
  // Column 7 of "class User {}" is the second letter of User, which covers columns 6 to 9.
  const json req = request(t.path(), t.path() + "/src/User.php", 2, 7);
  rename::RenameRequest parsed;
  {
    const std::string text = req.dump();
    base::JsonReader reader(text);
    ASSERT_TRUE(rename::read_rename_request(reader, parsed));
  }
  ssh::Ssh ssh;
  analysis::Analysis jobs;
  // Both rounds use the same job id. The registration belongs to the loop body, so the first one
  // is gone before the second is made.
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "running");
    auto registration = analysis::register_analysis_job(jobs, std::string("rn-1"));
    // The cancel comes before the search starts, so the outcome does not depend on how fast the
    // search runs.
    if (cancelled) analysis::cancel_analysis_job(jobs, "rn-1");
    auto got = rename::find_rename(analysis::Config{}, ssh, parsed, *registration->job());
    if (!cancelled) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->kind, core::php::RenameOutcome::Kind::Found);
      // One file declares the class and 50 use it, which makes 51; with fewer, the search would
      // have stopped early or missed some.
      EXPECT_EQ(got->files.size(), 51u);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().zova, "analysis.stopped");
    }
  }
  history::History history;
  // The command gets the test's own job table, so the test can look into it after the answer. Here
  // the command registers the job itself, from the "job" member next to the request.
  auto table = rename::commands(ssh, history, std::make_shared<analysis::Config>(), &jobs);
  testing::Harness harness{table};
  auto a = harness.json("rename_find", json{{"request", req}, {"job", "rn-2"}});
  ASSERT_TRUE(a) << a.failure_text();
  EXPECT_EQ(a.json()["outcome"], "found");
  EXPECT_TRUE(jobs.jobs.empty());
}

TEST(RenameCommands, LanguageCheckAndNothingAnswers) {
  TempDir t;
  write_file(fs::path(t.path()) / "src/User.PHP", "<?php\nclass User {}\n$x = strlen('a');\necho $_GET['a'];\n");
  write_file(fs::path(t.path()) / "notes.txt", "User\n");
  RenameHarness h;
  const std::string php = t.path() + "/src/User.PHP";
  struct Row {
    std::string path;
    uint32_t line, col;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {t.path() + "/notes.txt", 1, 0, R"({"outcome":"nothing","reason":"unsupported","name":""})"},
      {t.path() + "/a.php.bak", 1, 0, R"({"outcome":"nothing","reason":"unsupported","name":""})"},
      {"php", 1, 0, R"({"outcome":"nothing","reason":"unsupported","name":""})"},
      {t.path() + "/missing.php", 1, 0, R"({"outcome":"nothing","reason":"unreadable","name":""})"},
      {php, 0, 0, R"({"outcome":"nothing","reason":"nothing","name":""})"},
      {php, 9, 0, R"({"outcome":"nothing","reason":"nothing","name":""})"},
      {php, 2, 40, R"({"outcome":"nothing","reason":"nothing","name":""})"},
      {php, 3, 6, R"({"outcome":"nothing","reason":"external","name":"strlen"})"},
      {php, 4, 5, R"({"outcome":"nothing","reason":"superglobal","name":"_GET"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path + " " + std::to_string(r.line) + ":" + std::to_string(r.col));
    auto a = h.harness.json("rename_find", json{{"request", request(t.path(), r.path, r.line, r.col)}});
    ASSERT_TRUE(a) << a.failure_text();
    EXPECT_EQ(a.text(), r.answer);
  }
  // The class under the cursor of an upper-case extension is PHP.
  const json found = h.find(request(t.path(), php, 2, 7));
  EXPECT_EQ(found["outcome"], "found");
  EXPECT_EQ(found["display"], "User");
}

// The answer as a tree of values would dump it, member for member: what the written text
// must stay byte for byte.
nlohmann::ordered_json dumped_groups(const std::vector<core::php::RenameFileHits>& groups) {
  auto files = nlohmann::ordered_json::array();
  for (const auto& f : groups) {
    auto hits = nlohmann::ordered_json::array();
    for (const auto& h : f.hits) {
      nlohmann::ordered_json hj;
      hj["line"] = h.line;
      hj["from"] = h.from;
      hj["to"] = h.to;
      hj["old"] = h.old_text;
      hj["form"] = core::php::hit_form_word(h.form);
      hj["certainty"] = core::php::hit_certainty_word(h.certainty);
      hj["place"] = h.place;
      hj["text"] = h.text;
      auto ranges = nlohmann::ordered_json::array();
      for (const auto& [a, b] : h.ranges) ranges.push_back({a, b});
      hj["ranges"] = std::move(ranges);
      hj["offset"] = h.offset;
      // The two replacement members appear only when they are set. They are left out rather than
      // written as null or as an empty list.
      if (h.new_text) hj["new"] = *h.new_text;
      if (!h.new_parts.empty()) hj["newParts"] = h.new_parts;
      hits.push_back(std::move(hj));
    }
    files.push_back({{"path", f.path}, {"hits", std::move(hits)}});
  }
  return files;
}

std::string dumped_outcome(const core::php::RenameOutcome& o) {
  nlohmann::ordered_json j;
  j["outcome"] = "found";
  j["symbol"] = o.symbol;
  j["name"] = o.name;
  j["display"] = o.display;
  j["files"] = dumped_groups(o.files);
  // A missing file rename is written as null, unlike the optional members further down, which are
  // left out.
  const auto file_rename = [](const std::optional<core::php::FileRename>& r) -> nlohmann::ordered_json {
    if (!r) return nullptr;
    return {{"from", r->from}, {"dir", r->dir}, {"name", r->name}, {"suffix", r->suffix}};
  };
  j["fileRename"] = file_rename(o.file_rename);
  j["warnings"] = o.warnings;
  // The derived names are gathered first and added only if there is at least one, so an answer
  // without them has no empty "derived" object.
  nlohmann::ordered_json derived = nlohmann::ordered_json::object();
  if (o.derived_table_and_key) {
    derived["table"] = o.derived_table_and_key->first;
    derived["key"] = o.derived_table_and_key->second;
  }
  if (!o.derived_pivots.empty()) derived["pivots"] = o.derived_pivots;
  if (o.morph_type) derived["morphType"] = *o.morph_type;
  if (!derived.empty()) j["derived"] = std::move(derived);
  if (!o.pins.empty()) j["pins"] = dumped_groups(o.pins);
  // The member comes into being with the first companion, so an empty list leaves no "companions"
  // at all.
  for (const auto& c : o.companions)
    j["companions"].push_back({{"kind", c.kind}, {"class", c.name}, {"suffix", c.suffix}, {"fileRename", file_rename(c.file_rename)},
                               {"files", dumped_groups(c.files)}, {"pins", dumped_groups(c.pins)}});
  j["truncated"] = o.truncated;
  // Compact output with non-ASCII text left as it is. Invalid UTF-8 becomes the replacement
  // character; with the default handler the dump would throw on such bytes.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(RenameCommands, TheFoundAnswerIsTheTextItsValuesDump) {
  using core::php::RenameHit;
  // Hit texts from files in any encoding: escapes, control bytes, invalid and cut-off UTF-8.
  const std::vector<std::string> texts = {
      "plain Title", "quote \" and \\ back", std::string("nul \x00 bell \x07 del \x7f", 18), "tab\tline\nret\r\f\b",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "latin1 caf\xe9 here", "cut off \xe2\x82", "\xed\xa0\x80 surrogate",
      "\xc0\xaf overlong", ""};
  // Makes one hit for each text, ten in all. The argument shifts the old text against the line
  // text: with 3, hit 0 has text 0 and old text 3. Groups made with different numbers therefore
  // pair the awkward strings in different ways.
  const auto hits_of = [&](size_t from) {
    std::vector<RenameHit> hits;
    for (size_t i = 0; i < texts.size(); ++i) {
      RenameHit h;
      h.line = static_cast<uint32_t>(from + i + 1);
      h.from = static_cast<uint32_t>(i);
      // A value above 2147483647, so a writer that went through a signed 32-bit number would print
      // it wrongly.
      h.to = 4000000000u;
      h.old_text = texts[(i + from) % texts.size()];
      // The remainder runs through 0, 1 and 2, so three values of each enum get written.
      h.form = static_cast<core::php::HitForm>(i % 3);
      h.certainty = static_cast<core::php::HitCertainty>(i % 3);
      h.place = i % 2 ? "comment" : "declaration";
      h.text = texts[i];
      if (i % 3 == 1) h.ranges = {{0, 5}, {7, 9}};
      h.offset = static_cast<uint32_t>(i * 3);
      // Hits 2 and 6 get a new text and hits 3 and 7 get new parts; the others have neither, which
      // covers the optional members both present and absent.
      if (i % 4 == 2) h.new_text = texts[(i + 1) % texts.size()];
      if (i % 4 == 3) h.new_parts = {texts[i], texts[(i + 2) % texts.size()]};
      hits.push_back(std::move(h));
    }
    return hits;
  };
  // The smallest answer: everything optional stays unset, so it checks which members are left out
  // and which are written as null or empty.
  core::php::RenameOutcome bare;
  bare.kind = core::php::RenameOutcome::Kind::Found;
  bare.symbol = "class";
  bare.name = "Title";
  bare.display = "Media\\Title";
  core::php::RenameOutcome full = bare;
  // Paths need the same escaping as hit texts, hence the stray byte and the quotes. The middle
  // file has no hits and must still be written, with an empty list.
  full.files = {{"/p/a \xe9.php", hits_of(0)}, {"/p/b.php", {}}, {"/p/\"c\".php", hits_of(3)}};
  full.file_rename = core::php::FileRename{"/p/a.php", "/p", "a.php", ".php"};
  full.warnings = {"noDeclaration"};
  full.derived_table_and_key = {{"titles", "title_id"}};
  full.derived_pivots = {"page_title"};
  full.morph_type = "Media\\Title";
  full.pins = {{"/p/pin.php", hits_of(5)}};
  // The second companion has no files, no pins and no file rename, so it shows the empty forms
  // next to a filled one.
  full.companions = {{"policy", "Media\\Policies\\TitlePolicy", "Policy", {{"/p/TitlePolicy.php", hits_of(2)}},
                      core::php::FileRename{"/p/TitlePolicy.php", "/p", "TitlePolicy.php", ".php"}, {{"/p/Auth \xe9.php", hits_of(4)}}},
                     {"factory", "Database\\Factories\\TitleFactory", "Factory", {}, std::nullopt, {}}};
  full.truncated = true;
  for (const auto* o : {&bare, &full}) {
    SCOPED_TRACE(o->files.size());
    EXPECT_EQ(rename::outcome_json(*o), dumped_outcome(*o));
  }
}

}  // namespace
}  // namespace app

namespace app {
namespace {

TEST(RenameApply, WritesEachFileInItsOwnEncodingOrSaysWhyNot) {
  TempDir t;
  RenameHarness h;
  ASSERT_TRUE(h.history.folder.set(t.path() + "/History"));
  const fs::path d = t.path();
  using namespace std::string_literals;
  // The last word is split into two literals because a hex escape takes every hex digit that
  // follows: "\xE9e" would be read as one escape that is too large. Each accented letter is a
  // single byte here, which puts Foo at columns 45 to 48.
  const std::string latin = "Le caf\xE9 est tr\xE8s bon, la cr\xE8me br\xFBl\xE9" "e aussi. Foo\n";
  struct Row {
    const char* name;
    std::string before;
    json edits;
    std::string after;   // the bytes afterwards
    std::string reason;  // empty: written
  };
  const json foo_bar = json::array({{{"old", "Foo"}, {"new", "Bar"}, {"line", 1}, {"from", 0}, {"to", 3}}});
  // Columns refer to the text before any edit, so the edits of "plain.php" may come in any order.
  // They count characters, not bytes: UTF-16 uses the same 0 to 3, and its byte order mark is
  // kept. In "overlap.php" the ranges 0 to 2 and 1 to 3 share column 1. The bytes C5 8D are ō,
  // which Windows-1252 lacks. "lossy.php" holds half a surrogate pair, which could not be written
  // back unchanged.
  const std::vector<Row> rows = {
      {"plain.php", "Foo x Foo\n",
       json::array({{{"old", "Foo"}, {"new", "Bar"}, {"line", 1}, {"from", 6}, {"to", 9}},
                    {{"old", "Foo"}, {"new", "Baz"}, {"line", 1}, {"from", 0}, {"to", 3}}}),
       "Baz x Bar\n", ""},
      {"crlf.php", "Foo\r\nFoo\r\n", json::array({{{"old", "Foo"}, {"new", "Bar"}, {"line", 2}, {"from", 0}, {"to", 3}}}),
       "Foo\r\nBar\r\n", ""},
      {"utf16.php", "\xFF\xFE" "F\0o\0o\0\n\0"s, foo_bar, "\xFF\xFE" "B\0a\0r\0\n\0"s, ""},
      {"empty-edits.php", "Foo\n", json::array(), "Foo\n", ""},
      {"changed.php", "Fox\n", foo_bar, "Fox\n", "line 1 changed"},
      {"gone.php", "Foo\n", json::array({{{"old", "Foo"}, {"new", "Bar"}, {"line", 3}, {"from", 0}, {"to", 3}}}), "Foo\n",
       "line 3 is gone"},
      {"overlap.php", "Foo\n",
       json::array({{{"old", "Fo"}, {"new", "X"}, {"line", 1}, {"from", 0}, {"to", 2}},
                    {{"old", "oo"}, {"new", "Y"}, {"line", 1}, {"from", 1}, {"to", 3}}}),
       "Foo\n", "overlapping changes"},
      {"long.php", "Foo " + std::string(50'001, 'x') + "\n", foo_bar, "Foo " + std::string(50'001, 'x') + "\n", "large or binary"},
      {"cp1252.php", latin,
       json::array({{{"old", "Foo"}, {"new", "F\xC5\x8Do"}, {"line", 1}, {"from", 45}, {"to", 48}}}), latin,
       "the character 'ō' does not exist in this encoding"},
      {"lossy.php", "\xFF\xFE" "F\0o\0o\0\x00\xD8\n\0"s, foo_bar, "\xFF\xFE" "F\0o\0o\0\x00\xD8\n\0"s,
       "not all of its bytes are valid utf-16le; it was left unchanged"},
  };
  json files = json::array();
  for (const auto& r : rows) {
    write_file(d / r.name, r.before);
    files.push_back({{"path", (d / r.name).string()}, {"edits", r.edits}});
  }
  // Two more files fail before there is any text to edit: one does not exist, and the other lies
  // on a server with no connection.
  files.push_back({{"path", (d / "missing.php").string()}, {"edits", foo_bar}});
  files.push_back({{"path", "ssh://c1/srv/a.php"}, {"edits", foo_bar}});
  // All files go in one call, so this also shows that a file that fails does not stop the ones
  // after it.
  const json out = h.apply(files, 7);
  json skipped = json::array();
  uint64_t written = 0, edits = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A skipped file must keep its exact bytes; an edit is never applied in part.
    EXPECT_EQ(read_file(d / r.name), r.after);
    if (r.reason.empty()) {
      // Four rows are written, with 2 + 1 + 1 + 0 = 4 edits. The file with an empty edit list
      // counts as written although its text stays the same.
      ++written;
      edits += r.edits.size();
    } else {
      skipped.push_back({{"path", (d / r.name).string()}, {"reason", r.reason}});
    }
  }
  // The next line indexes from the end, and with fewer than two entries the unsigned subtraction
  // would wrap around.
  ASSERT_GE(out["skipped"].size(), 2u);
  const json tail = json::array({out["skipped"][out["skipped"].size() - 2], out["skipped"].back()});
  EXPECT_EQ(out["files"], written);
  EXPECT_EQ(out["edits"], edits);
  // The last two entries are taken off because the operating system's message is checked only in
  // part. The rest must match exactly, in the order the files were sent.
  json head = out["skipped"];
  head.erase(head.size() - 1);
  head.erase(head.size() - 1);
  EXPECT_EQ(head, skipped);
  EXPECT_EQ(tail[0]["path"], (d / "missing.php").string());
  EXPECT_NE(tail[0]["reason"].get<std::string>().find("os error"), std::string::npos) << tail[0];
  EXPECT_EQ(tail[1]["reason"], R"(CommandError { zova: "ssh.offline", message: "not connected: c1", detail: Some("c1") })");
  // History: the text before the rename, for a written file and for one a later step skipped.
  EXPECT_EQ(history::list_history(h.history, (d / "plain.php").string())->size(), 1u);
  EXPECT_EQ(history::list_history(h.history, (d / "cp1252.php").string())->size(), 1u);
  // The edits are compared with the text before history is recorded, so a file that fails there
  // leaves no entry.
  EXPECT_EQ(history::list_history(h.history, (d / "changed.php").string())->size(), 0u);
  write_file(d / "plain.php", "Foo\n");
  // This second rename is written but passes no days, so the count stays at the one entry from
  // before.
  h.apply(json::array({{{"path", (d / "plain.php").string()}, {"edits", foo_bar}}}), nullptr);
  EXPECT_EQ(history::list_history(h.history, (d / "plain.php").string())->size(), 1u);
}

// Replacing a file by moving a new one over it would turn the symbolic link into a plain file and
// part the hard link from its twin. The text has to be written into the existing file instead.
TEST(RenameApply, LinksStayLinks) {
  TempDir t;
  RenameHarness h;
  const fs::path d = t.path();
  write_file(d / "target.php", "Foo\n");
  fs::create_symlink(d / "target.php", d / "link.php");
  write_file(d / "one.php", "Foo\n");
  fs::create_hard_link(d / "one.php", d / "two.php");
  const json foo_bar = json::array({{{"old", "Foo"}, {"new", "Bar"}, {"line", 1}, {"from", 0}, {"to", 3}}});
  const json out = h.apply(json::array({{{"path", (d / "link.php").string()}, {"edits", foo_bar}},
                                        {{"path", (d / "one.php").string()}, {"edits", foo_bar}}}));
  EXPECT_EQ(out.dump(), R"({"files":2,"edits":2,"skipped":[]})");
  EXPECT_TRUE(fs::is_symlink(d / "link.php"));
  EXPECT_EQ(read_file(d / "target.php"), "Bar\n");
  EXPECT_EQ(read_file(d / "two.php"), "Bar\n");
  // The count would fall to 1 if one.php had been replaced by a new file, and two.php would still
  // say Foo.
  EXPECT_EQ(fs::hard_link_count(d / "one.php"), 2u);
}

// Whether a descriptor of this process other than `own` is open on `path`.
bool another_descriptor_on(const fs::path& path, int own) {
  // With an error code the iterator does not throw: if the folder cannot be opened the loop has no
  // rounds, and the answer is false.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    // Descriptors can be closed by other threads between listing and reading. The link then gives
    // an empty path, which does not match.
    std::error_code link_ec;
    if (e.path().filename() == std::to_string(own)) continue;
    if (fs::read_symlink(e.path(), link_ec) == path) return true;
  }
  return false;
}

// The history entry is recorded after the file was read and before it is written: a full FIFO
// as its "path.txt" holds the command there while the file changes under it.
TEST(RenameApply, AChangeBetweenReadAndWriteIsKeptAndReported) {
  TempDir t;
  RenameHarness h;
  // The history folder must be set before the entry's path is built below, so that the FIFO lies
  // where the command will write.
  ASSERT_TRUE(h.history.folder.set(t.path() + "/History"));
  const fs::path file = fs::path(t.path()) / "a.php";
  write_file(file, "<?php\nclass Foo {}\n");
  const fs::path entry = fs::path(t.path()) / "History" / history::document_folder_name(file.string());
  fs::create_directories(entry);
  const fs::path fifo = entry / "path.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Both ends held here, and the buffer filled: the command's open succeeds, its write waits.
  const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::array<char, 4096> buf{};
  // The descriptor does not block, so the loop ends when the FIFO is full. That setting belongs to
  // this descriptor alone; the one the command opens for itself will wait.
  while (::write(fd, buf.data(), buf.size()) > 0) {
  }
  const json edits = json::array({{{"old", "Foo"}, {"new", "Bar"}, {"line", 2}, {"from", 6}, {"to", 9}}});
  // The command runs on a second thread because it will block. It needs a number of days, as
  // without one it would record no history and never touch the FIFO.
  auto applied = std::async(std::launch::async, [&] { return h.apply(json::array({{{"path", file.string()}, {"edits", edits}}}), 7); });
  bool held = false;
  // Polls for up to 30000 waits of a millisecond each. Once the command has the FIFO open it has
  // already read the file and not yet written it, which is the moment wanted. If it answers first,
  // the loop ends early with held still false.
  for (int i = 0; i < 30000 && !held; ++i) {
    held = another_descriptor_on(fifo, fd);
    if (!held && applied.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) break;
  }
  const std::string theirs = "<?php\nclass Foo { public $x; }\n";
  if (held) write_file(file, theirs);
  // Emptying the FIFO lets the waiting write go on. This is done whether or not the command was
  // seen there, or get() below could wait forever.
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  // The answer is awaited before the descriptor is closed, because writing to a FIFO with no
  // reader left raises SIGPIPE.
  const json out = applied.get();
  ::close(fd);
  // Checked only now, after the command has finished and the descriptor is closed, so that a
  // failure leaves nothing waiting.
  ASSERT_TRUE(held) << "the command never reached the history entry: " << out.dump();
  EXPECT_EQ(out["files"], 0) << out.dump();
  ASSERT_EQ(out["skipped"].size(), 1u) << out.dump();
  EXPECT_EQ(out["skipped"][0]["path"], file.string());
  EXPECT_EQ(out["skipped"][0]["reason"], "the file changed on disk since it was opened");
  // The other program's text must survive whole: the command compares the file again just before
  // writing and gives up instead of overwriting it.
  EXPECT_EQ(read_file(file), theirs);
}

}  // namespace
}  // namespace app
