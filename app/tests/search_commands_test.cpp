// Quick open and find/replace in files through their commands: argument refusals, the file
// index per window, search ids, streamed batches and one final message on the channel, cancel,
// finished searches leaving the job table, and the replace summary.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "app/search.h"
#include "app/shell/state.h"
#include "app/tests/command_harness.h"
#include "app/tests/test_page.h"
#include "framework/outbox.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

using testing::TempDir;

// Parent folders come first because an output stream does not create them. Binary mode keeps
// "\r\n" in the test texts as given, and the temporary stream closes at the end of its statement,
// so the file is complete on return.
void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A page that keeps what each channel received; its JSON messages once a channel ended.
class Page : public testing::TestPage {
 public:
  // Hides the base method of the same name and calls it to block until the channel has ended. A
  // channel that does not end fails the test, but whatever arrived is still returned, so callers
  // check for emptiness before they use back().
  std::vector<json> wait_end(std::uint32_t channel) {
    EXPECT_TRUE(TestPage::wait_end(channel)) << "channel " << channel << " did not end";
    std::vector<json> out;
    for (const auto& m : copy(channel)) out.push_back(m.value);
    return out;
  }
};

// A new harness is built for each call, so indexes, jobs and search ids last from one call to the
// next only through `state`. `page` is needed only by commands that stream to a channel, and
// `window` selects whose file index is used.
testing::Answered call(ManagedState& state, std::string_view name, const json& args, Page* page = nullptr,
                       std::string window = "main") {
  framework::Call c = testing::json_call(name, args, std::move(window));
  if (page) {
    // Must come before the call is moved into the harness below.
    page->bind(c);
  }
  testing::Harness harness(search::commands(state.search, state.ssh));
  return harness.call(std::move(c));
}

// A refused call fails the test here and gives null. The explicit failure matters because several
// tests expect null as the right answer and would otherwise take a refusal for it.
json value(const testing::Answered& r) {
  EXPECT_TRUE(r) << r.failure_text();
  if (!r) return nullptr;
  return r.json();
}

// A call that was not refused gives "(success)", which the fractional maxResults check below
// relies on.
std::string refusal(const testing::Answered& r) { return r.failure_text(); }

// Hidden entries are off, which is why the index test counts three files and not the one under
// .hidden. Tests erase single members from this to show that they are required.
json filters() {
  return {{"folderExcludes", json::array()}, {"fileExcludes", json::array()}, {"showHidden", false},
          {"useGitignore", true}};
}

// A literal, case-sensitive search with no masks. Tests change single members to get a regular
// expression or a refusal.
json request(const std::string& pattern, json roots, std::uint64_t max_results = 5000) {
  return {{"pattern", pattern},   {"regex", false},    {"caseSensitive", true}, {"wholeWord", false},
          {"masks", json::array()}, {"roots", roots}, {"filters", filters()},  {"maxResults", max_results},
          {"maxFileSize", nullptr}};
}

// A walk that the files' change overtook (dropped while it ran) must not become the index:
// it walks again, and after three overtaken walks it keeps nothing.
TEST(FilesIndex, AWalkOvertakenByAChangeIsNotKept) {
  // The two lists differ in length, so the size alone tells which walk was kept.
  const std::vector<std::string> stale{"/p/a"}, fresh{"/p/a", "/p/new"};
  struct Case {
    const char* name;
    int changes;  // walks during which the files change
    std::size_t walks;
    const std::vector<std::string>* kept;
  };
  // With one change, walk 1 drops the index and returns the stale list, then walk 2 returns the
  // fresh one and is kept. With three changes the third walk is overtaken as well, and no fourth
  // may follow.
  for (const Case& c : {Case{"no change", 0, 1, &stale}, Case{"one change", 1, 2, &fresh},
                        Case{"changes that go on", 3, 3, nullptr}}) {
    search::Search search;
    std::size_t walks = 0;
    const std::size_t size = search.build_index("main", [&] {
      ++walks;
      // `walks` is already counted up here, so with `changes` 0 the first walk ends at once with
      // the stale list, which is then the right one to keep.
      if (static_cast<int>(walks) > c.changes) return core::project::PathList(walks == 1 ? stale : fresh);
      // Dropping from inside the walk stands in for a change on disk at the worst moment. It runs
      // on the walking thread, so it would hang if build_index held a non-recursive lock that
      // drop_index also takes.
      search.drop_index("main");
      return core::project::PathList(stale);
    });
    EXPECT_EQ(walks, c.walks) << c.name;
    auto it = search.indexes.find("main");
    // Nothing may be stored under the window, not even an empty list. The returned size is left
    // unchecked for this case.
    if (!c.kept) {
      EXPECT_EQ(it, search.indexes.end()) << c.name;
      continue;
    }
    ASSERT_NE(it, search.indexes.end()) << c.name;
    // Stops the test on a wrong size, so the loop below cannot read past the end of the stored
    // list.
    ASSERT_EQ(it->second->size(), c.kept->size()) << c.name;
    for (std::size_t i = 0; i < c.kept->size(); ++i) EXPECT_EQ((*it->second)[i], (*c.kept)[i]) << c.name;
    EXPECT_EQ(size, c.kept->size()) << c.name;
  }
}

TEST(FilesIndex, PerWindowIndexQueryAndInvalidate) {
  ManagedState state;
  TempDir t;
  write(t.path() + "/src/main.rs", "");
  write(t.path() + "/src/lib.rs", "");
  write(t.path() + "/README.md", "");
  write(t.path() + "/.hidden/x.rs", "");
  // Null means that the window has no index yet. An index without a hit answers an empty array
  // instead, and the checks below keep the two apart.
  EXPECT_EQ(value(call(state, "files_query", {{"query", "main"}, {"limit", 60}})), nullptr);
  // The answer is the number of indexed files: main.rs, lib.rs and README.md.
  EXPECT_EQ(value(call(state, "files_index", {{"roots", json::array({t.path()})}, {"filters", filters()}})), 3);
  // Paths are matched whole: the query must not be findable in the random folder name.
  const json hits = value(call(state, "files_query", {{"query", "src/main"}, {"limit", 60}}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["path"], t.path() + "/src/main.rs");
  // The ordered JSON type keeps members as they were sent, so this pins "path" as the first one.
  EXPECT_EQ(hits[0].begin().key(), "path");
  EXPECT_TRUE(hits[0]["indices"].is_array());
  // An empty query matches everything, and the limit then cuts the three files to two.
  EXPECT_EQ(value(call(state, "files_query", {{"query", ""}, {"limit", 2}})).size(), 2u);
  // Another window has no index; invalidating one window leaves the other.
  EXPECT_EQ(value(call(state, "files_query", {{"query", "main"}, {"limit", 60}}, nullptr, "w-1")), nullptr);
  // Indexing no roots still makes an index, with 0 entries, so the next query gives an empty array
  // and not null.
  EXPECT_EQ(value(call(state, "files_index", {{"roots", json::array()}, {"filters", filters()}}, nullptr, "w-1")), 0);
  EXPECT_EQ(value(call(state, "files_query", {{"query", "x"}, {"limit", 60}}, nullptr, "w-1")), json::array());
  // Sent from the default window "main", so only that index goes. The two queries after it show
  // null for "main" and still an empty array for "w-1".
  EXPECT_EQ(value(call(state, "files_invalidate", json::object())), nullptr);
  EXPECT_EQ(value(call(state, "files_query", {{"query", "main"}, {"limit", 60}})), nullptr);
  EXPECT_EQ(value(call(state, "files_query", {{"query", "x"}, {"limit", 60}}, nullptr, "w-1")), json::array());

  EXPECT_EQ(refusal(call(state, "files_query", {{"query", "x"}, {"limit", -1}})),
            "invalid args `limit` for command `files_query`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(refusal(call(state, "files_query", {{"query", "x"}, {"limit", 1.5}})),
            "invalid args `limit` for command `files_query`: invalid type: floating point `1.5`, expected u64");
  json partial = filters();
  partial.erase("showHidden");
  EXPECT_EQ(refusal(call(state, "files_index", {{"roots", json::array()}, {"filters", partial}})),
            "invalid args `filters` for command `files_index`: missing field `showHidden`");
}

TEST(FindInFiles, IdsBatchesAndOneFinalMessage) {
  ManagedState state;
  Page page;
  TempDir t;
  // Twenty files spread over three folders, each with a single hit on its second line. This gives
  // the 20 files and 20 lines of the final message.
  for (int i = 0; i < 20; ++i) write(t.path() + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i), "hay\nneedle\n");
  auto id1 = value(call(state, "find_in_files", {{"request", request("needle", json::array({t.path()}))},
                                                {"channel", "__CHANNEL__:1"}}, &page));
  auto id2 = value(call(state, "find_in_files", {{"request", request("needle", json::array({"ssh://conn/srv"}))},
                                                {"channel", "__CHANNEL__:2"}}, &page));
  EXPECT_EQ(id1, 1);
  EXPECT_EQ(id2, 2);
  const auto m1 = page.wait_end(1);
  ASSERT_FALSE(m1.empty());
  size_t lines = 0;
  // All messages but the last must be batches with something in them. Writing the bound as i + 1 <
  // size avoids an unsigned wrap that size - 1 would have on an empty list.
  for (size_t i = 0; i + 1 < m1.size(); ++i) {
    EXPECT_EQ(m1[i]["kind"], "batch");
    EXPECT_FALSE(m1[i]["matches"].empty());
    for (const auto& m : m1[i]["matches"]) {
      EXPECT_EQ(m["line"], 2);
      EXPECT_EQ(m["text"], "needle");
      // Ranges are half-open: "needle" fills columns 0 to 6 of its line.
      EXPECT_EQ(m["ranges"], json::parse("[[0,6]]"));
      ++lines;
    }
  }
  EXPECT_EQ(lines, 20u);
  EXPECT_EQ(m1.back().dump(), R"({"kind":"done","files":20,"lines":20,"truncated":false,"cancelled":false})");
  // Roots on connections that are not live are skipped: the search ends with zeros.
  EXPECT_EQ(page.wait_end(2), (std::vector<json>{json::parse(
                                  R"({"kind":"done","files":0,"lines":0,"truncated":false,"cancelled":false})")}));
  // Searches that ended by themselves are gone from the job table.
  {
    // The job table is shared with the searches, hence the lock. The check directly after the
    // final messages also demands that a search leaves the table before its end can be seen on the
    // channel.
    std::lock_guard lock(state.search.jobs_mutex);
    EXPECT_TRUE(state.search.jobs.empty());
  }
  // Cancelling an ended search (1) or an id that was never given out (99) is no error.
  EXPECT_EQ(value(call(state, "find_cancel", {{"id", 1}})), nullptr);
  EXPECT_EQ(value(call(state, "find_cancel", {{"id", 99}})), nullptr);

  // An invalid expression still answers an id; the only message is the error.
  json bad = request("(", json::array());
  // "(" is an unclosed group only as a regular expression. As a literal it would be a valid
  // search.
  bad["regex"] = true;
  EXPECT_EQ(value(call(state, "find_in_files", {{"request", bad}, {"channel", "__CHANNEL__:3"}}, &page)), 3);
  const auto m3 = page.wait_end(3);
  ASSERT_EQ(m3.size(), 1u);
  EXPECT_EQ(m3[0]["kind"], "error");
  EXPECT_TRUE(std::string(m3[0]["message"]).starts_with("invalid pattern: "));
}

// The refused calls at the end must not use up an id, so last_id still belongs to the one search
// that started. An invalid expression differs: it passes the argument check and does get an id.
TEST(FindInFiles, CancelAndRefusals) {
  ManagedState state;
  Page page;
  TempDir t;
  // Grows to just over 4 MiB of lines without a hit. With 400 hard links to it the search has
  // about 1.6 GiB to read, while the disk holds the data once.
  std::string block;
  while (block.size() < (4u << 20)) block += "nothing to see on this line of text at all\n";
  write(t.path() + "/base", block);
  for (int i = 0; i < 400; ++i) fs::create_hard_link(t.path() + "/base", t.path() + "/l" + std::to_string(i));
  auto id = value(call(state, "find_in_files", {{"request", request("absent", json::array({t.path()}))},
                                               {"channel", "__CHANNEL__:7"}}, &page));
  // Gives the search time to start, so the cancel meets it in progress. The file set has to stay
  // large enough to outlast this pause, or the final message would report cancelled as false.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(value(call(state, "find_cancel", {{"id", id}})), nullptr);
  const auto m = page.wait_end(7);
  ASSERT_FALSE(m.empty());
  // A cancelled search still ends its channel with the ordinary "done" message, told apart only by
  // its flag.
  EXPECT_EQ(m.back()["kind"], "done");
  EXPECT_EQ(m.back()["cancelled"], true);

  json neg = request("x", json::array());
  neg["maxResults"] = -1;
  EXPECT_EQ(refusal(call(state, "find_in_files", {{"request", neg}, {"channel", "__CHANNEL__:8"}}, &page)),
            "invalid args `request` for command `find_in_files`: invalid value: integer `-1`, expected u64");
  json frac = request("x", json::array());
  frac["maxResults"] = 1.5;
  EXPECT_NE(refusal(call(state, "find_in_files", {{"request", frac}, {"channel", "__CHANNEL__:8"}}, &page)), "(success)");
  json missing = request("x", json::array());
  missing.erase("masks");
  EXPECT_EQ(refusal(call(state, "find_in_files", {{"request", missing}, {"channel", "__CHANNEL__:8"}}, &page)),
            "invalid args `request` for command `find_in_files`: missing field `masks`");
  // This request also carries a channel text of the wrong form, and it is the channel that the
  // refusal names, not the absent size.
  json no_size = request("x", json::array());
  no_size.erase("maxFileSize");
  EXPECT_EQ(refusal(call(state, "find_in_files", {{"request", no_size}, {"channel", "nope"}}, &page)),
            "invalid args `channel` for command `find_in_files`: a channel was expected");
  // Nothing was registered by the refused calls.
  EXPECT_EQ(state.search.last_id.load(), 1u);
}

TEST(FindInFiles, SplitRoots) {
  auto r = search::split_root("ssh://c1");
  EXPECT_TRUE(r.remote);
  EXPECT_EQ(r.connection, "c1");
  EXPECT_EQ(r.path, "/");
  r = search::split_root("ssh://c1/srv/www");
  EXPECT_EQ(r.connection, "c1");
  EXPECT_EQ(r.path, "/srv/www");
  r = search::split_root("");
  EXPECT_FALSE(r.remote);
  r = search::split_root("/home/ssh://x");
  EXPECT_FALSE(r.remote);
}

TEST(ReplaceInFiles, SummaryAndPatternErrors) {
  ManagedState state;
  TempDir t;
  write(t.path() + "/a.txt", "foo foo\n");
  // The second path does not exist. It must end up in `skipped` with its reason while the first
  // file is still changed.
  const json paths = json::array({t.path() + "/a.txt", t.path() + "/missing"});
  auto r = value(call(state, "replace_in_files", {{"paths", paths}, {"request", request("foo", json::array())},
                                                  {"replacement", "bar"}}));
  // The second raw string needs the delimiter x because its text contains )" after "os error 2",
  // which would end a plain raw string there.
  EXPECT_EQ(r.dump(), R"({"files":1,"replacements":2,"skipped":[{"path":")" + t.path() +
                          R"x(/missing","reason":"No such file or directory (os error 2)"}]})x");
  json bad = request("(", json::array());
  bad["regex"] = true;
  // With no paths given, the error can come only from the pattern. Here it is the command's own
  // failure, where find_in_files answers an id and sends the error on the channel.
  auto e = call(state, "replace_in_files", {{"paths", json::array()}, {"request", bad}, {"replacement", ""}});
  ASSERT_FALSE(e);
  const auto err = e.json();
  EXPECT_EQ(err["zova"], "search.pattern");
  EXPECT_FALSE(err["message"].get<std::string>().empty());
}


// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What ripgrep makes of a file with the same options: every line, matches replaced.
std::string rg_replace(const std::string& path, const std::string& pattern, bool regex, bool case_sensitive,
                       bool whole_word, const std::string& replacement, const std::string& out) {
  // --no-config keeps a user's settings from changing the result, and --passthru also prints lines
  // without a match, so the output is the whole file after replacement. No shell is involved, so
  // nothing needs quoting.
  std::vector<std::string> args = {"rg", "--no-config", "--passthru", "--no-line-number", "--no-filename",
                                   "--color", "never", "--replace", replacement};
  if (!regex) args.push_back("--fixed-strings");
  if (!case_sensitive) args.push_back("--ignore-case");
  if (whole_word) args.push_back("--word-regexp");
  // Passing the pattern through --regexp lets one such as "-a" begin with a dash without being
  // read as an option.
  args.insert(args.end(), {"--regexp", pattern, path});
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not change or grow until the
  // process has been spawned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // Looks for rg on the PATH, so the test needs ripgrep installed. The call returns an error
  // number directly, with 0 for success.
  EXPECT_EQ(posix_spawnp(&pid, "rg", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The output file is complete only once the process has ended, so the wait must come before the
  // read.
  waitpid(pid, &status, 0);
  return read(out);
}

// Edits and listed ranges count UTF-16 units, so the tab text has to be in that form before
// offsets are applied. The input must be well-formed UTF-8, as nothing is validated.
std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask leaves the payload bits of the first byte. For "é" (C3 A9), n is 2, C3 & 1F is 3,
    // and the loop makes 3 << 6 | 29 = E9.
    char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    // Code points above the 16-bit range take two units. For U+1F600 the remainder is F600, which
    // gives D83D and DE00, so the emoji moves later columns by 2.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// The way back from utf16, used to compare the edited tab with the bytes on disk.
std::string utf8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // Joins a surrogate pair and steps over its second half: D83D DE00 becomes 10000 + F400 + 200
    // = 1F600. The second unit is taken to be a low surrogate, which holds for text made by utf16.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size()) cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The places find in files lists in one file: (line, UTF-16 start, UTF-16 end) of every hit.
std::set<std::tuple<std::size_t, std::size_t, std::size_t>> listed(ManagedState& state, Page& page, std::uint32_t channel,
                                                                   const std::string& root, const json& req) {
  json r = req;
  r["roots"] = json::array({root});
  value(call(state, "find_in_files", {{"request", r}, {"channel", "__CHANNEL__:" + std::to_string(channel)}}, &page));
  // A set, so the order in which matches arrive does not matter when it is compared with the
  // edits.
  std::set<std::tuple<std::size_t, std::size_t, std::size_t>> out;
  for (const auto& m : page.wait_end(channel)) {
    // Leaves out the final message, which carries no matches.
    if (m["kind"] != "batch") continue;
    // Ranges count from the hit's `offset`, or from the line start when there is none. An offset
    // of 100 with the range [3,6] means columns 103 to 106 of the line.
    for (const auto& hit : m["matches"])
      for (const auto& range : hit["ranges"])
        out.insert({hit["line"].get<std::size_t>(), hit.value("offset", 0u) + range[0].get<std::size_t>(),
                    hit.value("offset", 0u) + range[1].get<std::size_t>()});
  }
  return out;
}

// Open tabs and closed files change alike, exactly where find in files listed the matches,
// and as ripgrep changes them: the tab's edits (in UTF-16 units of its "\n" text) are applied
// as the editor applies them, then the text is written with the file's line endings.
TEST(ReplaceInTexts, TabsChangeAsFilesOnDiskAndAsRipgrep) {
  struct Case {
    const char* name;
    std::string text;
    std::string pattern;
    bool regex, case_sensitive, whole_word;
    std::string replacement;
  };
  // No expected result is written here, since ripgrep supplies it. Without its multiline option it
  // matches line by line, so "a\s+b" on "a \nb a  b" changes only the "a  b" within the second
  // line and never joins the two.
  const std::vector<Case> cases = {
      {"whole words with accents", "est está\nthe test est\n", "est", false, true, true, "X"},
      {"a word ending in an accent", "café au lait\ncafé\n", "café", false, true, true, "tea"},
      {"case folded accents", "ÉCOLE école\n", "école", false, false, false, "school"},
      {"line ends in a CRLF file", "ax\r\nx\r\nbx y\r\n", "x$", true, true, false, "Z"},
      {"later lines of a CRLF file", "ab\r\nxAB ab\r\n", "ab", false, false, false, "Z"},
      {"groups and a four-byte character", "k=1 😀 k=22\n", "k=(\\d+)", true, true, false, "[$1]"},
      {"no match", "nothing here\n", "absent", false, true, false, "x"},
      {"a word that begins with a sign", "echo $user;\nx$user y\n$user\n", "$user", false, true, true, "R"},
      {"a word that ends with a sign", "a- b a-b\n(a-)\n", "a-", false, true, true, "X"},
      {"a sign and a letter after a letter", "x-a y -a\n", "-a", false, true, true, "#"},
      {"white space that could join lines", "a \nb a  b\na\n\nb\n", "a\\s+b", true, true, false, "R"},
      {"a class that holds the line break", "ab\ncd\n\nef\n", "[^x]+", true, true, false, "-"},
      {"a dot that may take line breaks", "a\nb axb\n", "(?s)a.b", true, true, false, "R"},
      {"non-word runs at line ends", "one, two.\nthree\n", "\\W+", true, true, false, "_"},
      {"white space before a line end", "a \nb\t\nc\n", "\\s$", true, true, false, "!"},
      {"empty matches at every line start", "x\n\ny\n", "^", true, true, false, "> "},
      {"white space in a CRLF file", "a \r\nb a\r\n\r\nb\r\n", "a\\s+b", true, true, false, "R"},
  };
  ManagedState state;
  Page page;
  TempDir t;
  // Each case takes a new channel, so its messages do not mix with those of an earlier one. The
  // number also names the case's folder.
  std::uint32_t channel = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool crlf = c.text.find("\r\n") != std::string::npos;
    const std::string root = t.path() + "/case" + std::to_string(channel);
    // ripgrep's copy lies outside `root`. Inside it, the search below would list its hits as well
    // and the counts would no longer agree.
    const std::string disk = root + "/disk.txt", rg_in = t.path() + "/rg.txt";
    write(disk, c.text);
    write(rg_in, c.text);
    const std::string expected =
        rg_replace(rg_in, c.pattern, c.regex, c.case_sensitive, c.whole_word, c.replacement, t.path() + "/rg.out");
    json req = request(c.pattern, json::array());
    req["regex"] = c.regex;
    req["caseSensitive"] = c.case_sensitive;
    req["wholeWord"] = c.whole_word;
    // Has to run before the replacement, which rewrites the very file being searched.
    const auto list = listed(state, page, channel++, root, req);
    const json summary = value(
        call(state, "replace_in_files", {{"paths", json::array({disk})}, {"request", req}, {"replacement", c.replacement}}));
    EXPECT_EQ(summary["replacements"].get<std::size_t>(), list.size());
    EXPECT_EQ(read(disk), expected);

    // An open tab holds "\n" line ends only, so the carriage returns go before the text is sent.
    // The file's own style travels separately as `lineEnding`.
    std::string lf;
    for (char ch : c.text)
      if (ch != '\r') lf += ch;
    auto r = value(call(state, "replace_in_texts",
                        {{"texts", json::array({{{"text", lf}, {"lineEnding", crlf ? "crlf" : "lf"}}})}, {"request", req}, {"replacement", c.replacement}}));
    std::u16string tab = utf16(lf);
    const auto& edits = r[0]["edits"];
    // Offsets refer to the unedited text, so edits are applied from the last to the first. In
    // "ab\nxAB ab" they start at 0, 4 and 7; replacing "ab" with "Z" at 0 first would move the
    // other two one place to the left.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it)
      tab.replace((*it)[0].get<std::size_t>(), (*it)[1].get<std::size_t>() - (*it)[0].get<std::size_t>(),
                  utf16((*it)[2].get<std::string>()));
    std::string saved;
    // Going byte by byte is enough, because a "\n" byte cannot occur inside a longer UTF-8
    // sequence.
    for (char ch : utf8(tab)) {
      if (ch == '\n' && crlf) saved += '\r';
      saved += ch;
    }
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(r[0]["replacements"].get<std::size_t>(), edits.size());
    // Each edit is a listed hit, and each listed hit is edited.
    const std::u16string before = utf16(lf);
    std::set<std::tuple<std::size_t, std::size_t, std::size_t>> edited;
    for (const auto& e : edits) {
      const std::size_t from = e[0].get<std::size_t>(), to = e[1].get<std::size_t>();
      // Finds the line break before the edit, starting at from - 1 so that a break at `from`
      // itself does not count. At 0 there is nothing before, and the search result is ignored by
      // the next line.
      const std::size_t line_start = before.find_last_of(u'\n', from == 0 ? std::u16string::npos : from - 1);
      const std::size_t col = line_start == std::u16string::npos || from == 0 ? from : from - line_start - 1;
      const std::size_t line = 1 + std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(from), u'\n');
      // The end column is start plus length, which fits a listed range only if the edit stays
      // within one line.
      edited.insert({line, col, col + (to - from)});
    }
    EXPECT_EQ(edited, list);
  }
}

// Text and line ending are valid here, so only the pattern can be refused. The code is the same
// one that replace_in_files gives.
TEST(ReplaceInTexts, RefusesABadPattern) {
  ManagedState state;
  json bad = request("(", json::array());
  bad["regex"] = true;
  auto e = call(state, "replace_in_texts", {{"texts", json::array({{{"text", "a"}, {"lineEnding", "lf"}}})}, {"request", bad}, {"replacement", ""}});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.json()["zova"], "search.pattern");
}

}  // namespace
}  // namespace app
