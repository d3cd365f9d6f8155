// Folder compare and find in files with sides on the test sshd: the same answers as the local
// jobs give for the same trees, through the server's own find, sha256sum and grep and through
// the SFTP fallbacks when stub tools stand in for them (first on PATH through the user's
// ~/.ssh/environment), with names a shell could misread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "app/compare/commands.h"
#include "app/search.h"
#include "app/tests/ssh_fixture.h"
#include "core/search/find.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using core::ssh::testing::run_text;
using core::ssh::testing::write_text;

// Names with a quote, a leading "-", a tab, a line feed, a backslash and "$".
const std::vector<std::string> kOddNames = {"it's.txt", "-n", "tab\there", "line\nfeed", "back\\slash", "$HOME.txt"};

class SshCompareFind : public testing::SshTest {
 protected:
  SshCompareFind() : SshTest({.config = {"PermitUserEnvironment yes"}}) {
    harness_.add(compare::commands(compare_, ssh));
    harness_.add(search::commands(search_, ssh));
    if (!sshd_.ok()) return;
    fs::create_directories(home(".ssh"));
    sshd_.give(home());
    trust();
    auto r = connect(spec());
    EXPECT_TRUE(r) << r.failure_text();
  }
  std::string home(const std::string& rel = "") const { return sshd_.home() + (rel.empty() ? "" : "/" + rel); }
  std::string remote(const std::string& rel) const { return "ssh://srv" + home(rel); }
  // The same tree under `root`: odd names, a nested folder, a skipped folder.
  void tree(const std::string& root, const std::string& variant = "") {
    for (const auto& n : kOddNames) write_file(root + "/" + n, "text of " + n + "\nneedle " + n + "\n");
    write_file(root + "/sub/deep/a.txt", "alpha\nneedle in sub\n" + variant);
    write_file(root + "/node_modules/x.txt", "needle skipped\n");
    write_file(root + "/bin.dat", std::string("needle\0binary", 13));
  }
  void write_file(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    write_text(path, text);
  }
  void stub_path(const std::map<std::string, std::string>& scripts, std::initializer_list<const char*> links = {},
                 bool only = false) {
    const std::string bin = home("stub");
    fs::remove_all(bin);
    fs::create_directories(bin);
    for (const auto& [name, body] : scripts) write_text(bin + "/" + name, "#!/bin/sh\n" + body + "\n", 0755);
    for (const char* p : links) {
      const std::string target = run_text(std::string("command -v ") + p);
      fs::create_symlink(target.substr(0, target.find('\n')), bin + "/" + p);
    }
    write_text(home(".ssh/environment"), "PATH=" + bin + (only ? "" : ":/usr/bin:/bin") + "\n");
    sshd_.give(home());
  }
  std::vector<json> messages(std::uint32_t channel) {
    EXPECT_TRUE(page_.wait_end(channel, std::chrono::seconds(60))) << "channel " << channel << " did not end";
    std::vector<json> out;
    for (const auto& m : page_.copy(channel)) out.push_back(m.value);
    return out;
  }
  json compare(const std::string& left, const std::string& right, json skip = {"node_modules"}) {
    const std::uint32_t ch = ++channels_;
    auto r = call("compare_folders", {{"left", left}, {"right", right}, {"skip", skip}, {"channel", "__CHANNEL__:" + std::to_string(ch)}});
    EXPECT_TRUE(r) << r.failure_text();
    const auto m = messages(ch);
    EXPECT_EQ(m.size(), 1u);
    return m.empty() ? json() : m.back();
  }
  // Every match of a search (its path without `strip`) and its final message.
  std::pair<std::multiset<std::string>, json> find(const json& roots, const std::string& strip, json extra = json::object()) {
    json request = {{"pattern", "needle"}, {"regex", false}, {"caseSensitive", true}, {"wholeWord", false},
                    {"masks", json::array()}, {"roots", roots},
                    {"filters", {{"folderExcludes", {"node_modules"}}, {"fileExcludes", json::array()}, {"showHidden", false}, {"useGitignore", false}}},
                    {"maxResults", 5000}, {"maxFileSize", nullptr}};
    for (auto& [k, v] : extra.items()) request[k] = v;
    const std::uint32_t ch = ++channels_;
    auto r = call("find_in_files", {{"request", request}, {"channel", "__CHANNEL__:" + std::to_string(ch)}});
    EXPECT_TRUE(r) << r.failure_text();
    std::multiset<std::string> found;
    json last;
    for (const auto& m : messages(ch)) {
      if (m["kind"] != "batch") {
        last = m;
        continue;
      }
      std::string path;  // a match without one is in the file of the match before
      for (const auto& x : m["matches"]) {
        if (x.contains("path")) path = x["path"];
        EXPECT_TRUE(path.starts_with(strip)) << path;
        found.insert(path.substr(strip.size()) + "|" + std::to_string(x["line"].get<int>()) + "|" + x["text"].get<std::string>() +
                     "|" + x["ranges"].dump());
      }
    }
    return {found, last};
  }

  compare::Compare compare_;
  search::Search search_;
  std::uint32_t channels_ = 100;
};

TEST_F(SshCompareFind, CompareAgainstACopyOnTheServer) {
  ASSERT_TRUE(sshd_.ok());
  tree(dir_.path() + "/L");
  tree(dir_.path() + "/R");
  tree(home("copy"));
  write_file(dir_.path() + "/L/both.txt", "x");
  write_file(dir_.path() + "/R/both.txt", "x");
  write_file(home("copy/both.txt"), "x");
  write_file(dir_.path() + "/L/same-size.txt", "abc");
  write_file(dir_.path() + "/R/same-size.txt", "abd");
  write_file(home("copy/same-size.txt"), "abd");
  write_file(home("other/only-right/f"), "1");
  sshd_.give(home());

  const json local = compare(dir_.path() + "/L", dir_.path() + "/R");
  const json mixed = compare(dir_.path() + "/L", remote("copy"));
  EXPECT_EQ(mixed, local);
  EXPECT_EQ(mixed["cancelled"], false);
  std::set<std::string> kinds;
  for (const auto& e : mixed["entries"]) {
    kinds.insert(e["rel"].get<std::string>() + ":" + e["kind"].get<std::string>());
    EXPECT_NE(e["rel"].get<std::string>().find("node_modules"), 0u);
  }
  for (const auto& n : kOddNames) EXPECT_TRUE(kinds.count(n + ":same")) << n;
  EXPECT_TRUE(kinds.count("sub/deep/a.txt:same"));
  EXPECT_TRUE(kinds.count("same-size.txt:different"));
  EXPECT_TRUE(kinds.count("both.txt:same"));

  // Both sides on the server, the second through the same connection.
  const json both = compare(remote("copy"), remote("copy"));
  for (const auto& e : both["entries"]) EXPECT_EQ(e["kind"], "same") << e.dump();

  const json missing = compare(dir_.path() + "/L", remote("nope"));
  EXPECT_EQ(missing, (json{{"kind", "error"}, {"message", "sftp: cannot list " + home("nope")}}));
}

TEST_F(SshCompareFind, CompareWithoutFindPrintfOrSha256sum) {
  ASSERT_TRUE(sshd_.ok());
  tree(dir_.path() + "/L");
  tree(home("copy"));
  write_file(dir_.path() + "/L/size.txt", "abc");
  write_file(home("copy/size.txt"), "abd");
  sshd_.give(home());
  const json want = compare(dir_.path() + "/L", remote("copy"));

  // A find that knows no -printf, and no sha256sum at all: the SFTP walk and reads serve.
  stub_path({{"find", "echo 'find: unknown predicate -printf' >&2; exit 1"}}, {"sh"}, true);
  EXPECT_EQ(compare(dir_.path() + "/L", remote("copy")), want);
  // A file the login user cannot read, of the same size as its twin, is different.
  if (::geteuid() == 0) {
    ::chown(home("copy/sub/deep/a.txt").c_str(), 0, 0);
    ::chmod(home("copy/sub/deep/a.txt").c_str(), 0600);
    const json unreadable = compare(dir_.path() + "/L", remote("copy"));
    bool seen = false;
    for (const auto& e : unreadable["entries"])
      if (e["rel"] == "sub/deep/a.txt") seen = e["kind"] == "different";
    EXPECT_TRUE(seen) << unreadable.dump();
  }
}

TEST_F(SshCompareFind, FindMatchesTheLocalSearch) {
  ASSERT_TRUE(sshd_.ok());
  tree(dir_.path() + "/local");
  tree(home("proj"));
  write_file(home("proj/.hidden/h.txt"), "needle hidden\n");
  write_file(dir_.path() + "/local/.hidden/h.txt", "needle hidden\n");
  sshd_.give(home());

  const auto [local, local_done] = find(json{dir_.path() + "/local"}, dir_.path() + "/local");
  ASSERT_FALSE(local.empty());
  const auto [grep, grep_done] = find(json{remote("proj")}, remote("proj"));
  EXPECT_EQ(grep, local);
  EXPECT_EQ(grep_done, local_done);

  // No grep on the server: the walk over SFTP finds the same.
  stub_path({}, {"sh"}, true);
  const auto [walked, walked_done] = find(json{remote("proj")}, remote("proj"));
  EXPECT_EQ(walked, local);
  EXPECT_EQ(walked_done, local_done);

  // A pattern holding a NUL never reaches grep (it would be cut): the walk runs, finding nothing.
  stub_path({{"grep", ": > " + home("grep-ran") + "; exec /bin/grep \"$@\""}}, {"sh"}, true);
  const auto [nul, nul_done] = find(json{remote("proj")}, remote("proj"), {{"pattern", std::string("need\0le", 7)}});
  EXPECT_TRUE(nul.empty());
  EXPECT_EQ(nul_done["kind"], "done");
  EXPECT_FALSE(fs::exists(home("grep-ran")));
  const auto [quoted, quoted_done] = find(json{remote("proj")}, remote("proj"), {{"pattern", "needle it's"}});
  EXPECT_EQ(quoted.size(), 1u);
  EXPECT_TRUE(fs::exists(home("grep-ran")));

  // Not connected: the connection is skipped.
  const auto [offline, offline_done] = find(json{"ssh://gone/srv"}, "");
  EXPECT_TRUE(offline.empty());
  EXPECT_EQ(offline_done["kind"], "done");
}

TEST_F(SshCompareFind, FindStopsAtItsLimitAndTakesExpressions) {
  ASSERT_TRUE(sshd_.ok());
  for (int i = 0; i < 300; ++i) write_file(home("many/f" + std::to_string(i)), "needle\nneeded\nneedle again\n");
  for (int i = 0; i < 300; ++i) write_file(dir_.path() + "/many/f" + std::to_string(i), "needle\nneeded\nneedle again\n");
  sshd_.give(home());
  const auto [few, few_done] = find(json{remote("many")}, remote("many"), {{"maxResults", 3}});
  EXPECT_EQ(few.size(), 3u);
  EXPECT_EQ(few_done["lines"], 3);
  EXPECT_EQ(few_done["truncated"], true);

  const json expression = {{"pattern", "need(le|ed)$"}, {"regex", true}};
  const auto [local, local_done] = find(json{dir_.path() + "/many"}, dir_.path() + "/many", expression);
  const auto [remote_hits, remote_done] = find(json{remote("many")}, remote("many"), expression);
  EXPECT_EQ(local.size(), 600u);
  EXPECT_EQ(remote_hits, local);
  EXPECT_EQ(remote_done, local_done);

  // A grep without -P: the same command again with -E.
  stub_path({{"grep", "for a; do test \"$a\" = -P && { : > " + home("no-p") + "; exit 2; }; done; exec /bin/grep \"$@\""}});
  const auto [extended, extended_done] = find(json{remote("many")}, remote("many"), expression);
  EXPECT_TRUE(fs::exists(home("no-p")));
  EXPECT_EQ(extended, local);
  EXPECT_EQ(extended_done, local_done);
}

// A file read over SFTP whose lines the expression engine gives up on is named as not
// searched, never "no match"; the lines it could decide still come.
TEST_F(SshCompareFind, TheEnginesLimitIsReportedNotSearched) {
  ASSERT_TRUE(sshd_.ok());
  std::string hard;
  for (int i = 0; i < 5; ++i) hard += "q " + std::to_string(i) + "\n" + std::string(40, 'a') + "\n";
  write_file(home("hard/h.txt"), hard);
  sshd_.give(home());
  stub_path({}, {"sh"}, true);
  const auto [walked, walked_done] = find(json{remote("hard")}, remote("hard"), {{"pattern", "(a|a)*b|q"}, {"regex", true}});
  EXPECT_EQ(walked.size(), 5u);
  EXPECT_EQ(walked_done, (json{{"kind", "error"}, {"message", core::search::not_searched_text(remote("hard/h.txt"), 1)}}));

  // The server's own grep -P stops reading the file at its first hard line and says so only on
  // standard error: the file is searched again here, each line comes once, and it is still
  // named as not searched.
  stub_path({});
  const auto [grepped, grepped_done] = find(json{remote("hard")}, remote("hard"), {{"pattern", "(a|a)*b|q"}, {"regex", true}});
  EXPECT_EQ(grepped, walked);
  EXPECT_EQ(grepped_done, walked_done);
}

// A grep that gives up on a file partway sends what it found up to there: the rest of that file
// comes from this side's own search, nothing twice, and the search ends as the local one does.
// Its warnings, and files it names outside the roots, change nothing.
TEST_F(SshCompareFind, WhatTheServersGrepGaveUpOnIsSearchedAgain) {
  ASSERT_TRUE(sshd_.ok());
  for (const std::string& root : {dir_.path() + "/gave", home("gave")}) {
    write_file(root + "/a.txt", "needle a\n");
    write_file(root + "/b.txt", "needle one\nx\nneedle two\nneedle three\n");
  }
  sshd_.give(home());
  const auto [local, local_done] = find(json{dir_.path() + "/gave"}, dir_.path() + "/gave");
  ASSERT_EQ(local.size(), 4u);
  const std::string b = home("gave/b.txt");
  stub_path({{"grep", "/bin/grep --exclude=b.txt \"$@\"; printf '%s\\0%s\\n' '" + b + "' '1:needle one'; "
                      "echo 'grep: " + b + ": exceeded PCRE'\\''s backtracking limit' >&2; "
                      "echo 'grep: warning: " + home("gave") + ": recursive directory loop' >&2; "
                      "echo 'grep: /elsewhere/c.txt: Input/output error' >&2; exit 2"}});
  const auto [remote_hits, remote_done] = find(json{remote("gave")}, remote("gave"));
  EXPECT_EQ(remote_hits, local);
  EXPECT_EQ(remote_done, local_done);
}

TEST_F(SshCompareFind, ACancelStopsAServerGrepThatPrintsNothing) {
  ASSERT_TRUE(sshd_.ok());
  write_file(home("quiet/a.txt"), "needle\n");
  // A grep that prints nothing for a minute, as one walking a huge tree without a match.
  stub_path({{"grep", "echo $$ > " + home("grep-pid") + "; exec sleep 60"}});
  json request = {{"pattern", "needle"}, {"regex", false}, {"caseSensitive", true}, {"wholeWord", false},
                  {"masks", json::array()}, {"roots", json{remote("quiet")}},
                  {"filters", {{"folderExcludes", json::array()}, {"fileExcludes", json::array()}, {"showHidden", false}, {"useGitignore", false}}},
                  {"maxResults", 5000}, {"maxFileSize", nullptr}};
  const std::uint32_t ch = ++channels_;
  auto id = call("find_in_files", {{"request", request}, {"channel", "__CHANNEL__:" + std::to_string(ch)}});
  ASSERT_TRUE(id) << id.failure_text();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(home("grep-pid")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(home("grep-pid")));
  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("find_cancel", {{"id", id.json()}}));
  ASSERT_TRUE(page_.wait_end(ch, std::chrono::seconds(20))) << "the search did not end after its cancel";
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(20));
  const auto m = page_.copy(ch);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back().value["kind"], "done");
  EXPECT_EQ(m.back().value["cancelled"], true);
  // Closing the channel ends the server's command: the stub is gone long before its minute.
  const std::string pid = run_text("cat " + home("grep-pid"));
  const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists("/proc/" + pid.substr(0, pid.find('\n'))) && std::chrono::steady_clock::now() < gone_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n'))));
}

}  // namespace
}  // namespace app
