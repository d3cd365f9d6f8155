// Git in real repositories made in temporary folders: the allow-list, the status parser
// against git's own porcelain output, bare, detached, empty and foreign repositories, the full
// runner with its input, a missing git, the quiet runner's limit, head texts, the repository
// walk.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/tests/test_util.h"
#include "base/utf8.h"
#include "core/git/process.h"
#include "core/git/repos.h"
#include "core/git/runner.h"
#include "core/git/status.h"
#include "core/tests/diff_test_util.h"

namespace core::git {
namespace {

namespace fs = std::filesystem;
using base::testing::write_file;
using Args = std::vector<std::string>;

// Makes one shell word of any text: a quote inside closes the quoted part, stands escaped, then
// opens a new one, so it's becomes 'it'\''s'. The helpers below build shell lines from temporary
// paths and messages, which may hold spaces or quotes.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Gives each test its own folder and a git reached through the shell, apart from the runners under
// test, so that expectations come from git itself. Paths given to the helpers are relative to that
// folder.
class Git : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
    // The user's and the system's settings stay out of every git the tests and the runners start.
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", (dir_ / "gitconfig").c_str(), 1);
    // Commits need an identity, which no other configuration supplies here. The fixed first branch
    // lets the tests expect "main" whatever default the installed git has.
    write_file(dir_ / "gitconfig", "[user]\n\tname = Tester\n\temail = t@example.com\n[init]\n\tdefaultBranch = main\n");
  }
  std::string p(const std::string& rel) const { return (dir_ / rel).string(); }
  // Runs git in `rel` through the shell; its standard output.
  std::string git(const std::string& rel, const std::string& line) const {
    // The && keeps git from running in the test program's own folder when the cd fails.
    return core::diff::testing::run_output("cd " + quote(p(rel)) + " && git " + line + " 2>/dev/null");
  }
  void init(const std::string& rel) const {
    fs::create_directories(p(rel));
    // A failed assertion here returns from this helper alone; the calling test is marked failed
    // but goes on.
    ASSERT_EQ(std::system(("git init -q " + quote(p(rel))).c_str()), 0);
  }
  void file(const std::string& rel, const std::string& text) const {
    fs::create_directories(fs::path(p(rel)).parent_path());
    write_file(p(rel), text);
  }
  // Stages the whole work tree first, so untracked files and deletions enter the commit too.
  // Ignored files stay out.
  void commit(const std::string& rel, const std::string& message = "work") const {
    git(rel, "add -A");
    git(rel, "commit -q -m " + quote(message));
  }

  // The files of `git status --porcelain=v1 -z` with the status command's own options, read
  // here apart from the parser.
  std::vector<std::pair<std::string, std::string>> porcelain(const std::string& rel) const {
    // With -z, records end in a zero byte and names come unquoted, so odd names can be compared
    // byte for byte. The untracked and ignored options decide which entries appear and must match
    // those of the status command.
    const std::string out = git(rel, "status --porcelain=v1 -z --untracked-files=all --ignored=matching");
    std::vector<std::pair<std::string, std::string>> files;
    size_t pos = 0;
    while (pos < out.size()) {
      const size_t end = out.find('\0', pos);
      const std::string record = out.substr(pos, end - pos);
      pos = end + 1;
      // A record is two code letters, a space and the path: " M a.txt" gives code " M" and path
      // "a.txt".
      files.emplace_back(record.substr(3), record.substr(0, 2));
      // A rename or copy is followed by its old path as a record of its own, with no code. For "R
      // new.txt\0old.txt\0" the position is 11 after the first record and 19 after this skip;
      // without it, "old.txt" would be read as an entry.
      if (record[0] == 'R' || record[0] == 'C') pos = out.find('\0', pos) + 1;
    }
    return files;
  }

  // Built with the fixture object, so it exists before SetUp writes the gitconfig into it.
  base::testing::TempDir dir_;
};

// The first word must be an allowed command in its exact case, so "Log" and a leading "-c" are
// refused. Later words can still spoil an allowed command: anything beginning with --output, a
// bare --exec-path, or a word with a zero byte in it.
TEST(GitArgsAllowed, TheAllowList) {
  struct Case {
    Args args;
    bool allowed;
  } cases[] = {
      {{}, false},
      {{"push"}, false},
      {{"Log"}, false},
      {{"diff", "--output=x.txt"}, false},
      {{"diff", "--output-indicator-new=x"}, false},
      {{"--output"}, false},
      {{"log", "--exec-path"}, false},
      {{"log", "--exec-path=x"}, true},
      {{"commit", "-F", "-"}, true},
      {{"show", "HEAD:a.txt"}, true},
      {{"-c", "core.pager=evil", "log"}, false},
      {{"status", "--porcelain"}, true},
      {{"for-each-ref", "--", "x"}, true},
      {{"symbolic-ref", "HEAD"}, true},
      {{"rev-list", "--count", "HEAD"}, true},
      {{"status", std::string("a\0b", 3)}, false},
      {{std::string("log\0", 4)}, false},
      {{"rm"}, true},
      {{"fetch"}, false},
      {{"config", "core.fsmonitor", "x"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Joins the words for the failure message, since the cases have no names of their own.
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(git_args_allowed(c.args), c.allowed) << shown;
  }
}

// Feeds the parser fixed text, without running git, to pin down headers that are hard to produce
// in a real repository, such as broken or oversized counts.
TEST(ParseGitStatus, HeadersAndRecords) {
  struct Case {
    // The text after "## ". A count that is no number or does not fit 32 bits reads as 0:
    // 99999999999 gives 0, while 4294967295, the largest that fits, is kept. An upstream that is
    // blank counts as none.
    std::string header;
    std::optional<std::string> branch, upstream;
    uint32_t ahead, behind;
  } cases[] = {
      {"main...origin/main [ahead 2, behind 1]", "main", "origin/main", 2, 1},
      {"main...origin/main [gone]", "main", "origin/main", 0, 0},
      {"main", "main", std::nullopt, 0, 0},
      {"No commits yet on main", "main", std::nullopt, 0, 0},
      {"HEAD (no branch)", "HEAD", std::nullopt, 0, 0},
      {"", "", std::nullopt, 0, 0},
      {"dev...up [ahead x]", "dev", "up", 0, 0},
      {"dev...up [ahead 99999999999]", "dev", "up", 0, 0},
      {"dev...up [ahead +3]", "dev", "up", 3, 0},
      {"dev...up [behind 4294967295]", "dev", "up", 0, 4294967295u},
      {"dev... ", "dev", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    // The closing zero byte is added as a one-character string, because a plain literal would end
    // before it.
    const GitStatus s = parse_git_status("/top", "## " + c.header + std::string(1, '\0'));
    EXPECT_EQ(s.branch, c.branch) << c.header;
    EXPECT_EQ(s.upstream, c.upstream) << c.header;
    EXPECT_EQ(s.ahead, c.ahead) << c.header;
    EXPECT_EQ(s.behind, c.behind) << c.header;
  }
  const GitStatus empty = parse_git_status("/top", "");
  // No output at all leaves the branch unset, unlike an empty header, which sets it to an empty
  // text.
  EXPECT_EQ(empty, (GitStatus{"/top", std::nullopt, {}, false, std::nullopt, 0, 0}));

  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside the literal. The empty record and "ab" near the end
  // are too short for a code and a path and leave no entry.
  const GitStatus s = parse_git_status("/t", "R  new.txt\0old.txt\0 M a.txt\0?? dir/\0!! build/\0\0ab\0"s);
  EXPECT_EQ(s.files, (std::vector<std::pair<std::string, std::string>>{
                         {"new.txt", "R "}, {"a.txt", " M"}, {"dir/", "??"}, {"build/", "!!"}}));
  // The old path goes beside its entry; names keep git's bytes, UTF-8 or not.
  EXPECT_EQ(s.sources, (std::vector<std::pair<size_t, std::string>>{{0, "old.txt"}}));
  const GitStatus bytes = parse_git_status("/t", "C  \xff/new\0\xfe old\0?? \xc3\0"s);
  EXPECT_EQ(bytes.files, (std::vector<std::pair<std::string, std::string>>{{"\xff/new", "C "}, {"\xc3", "??"}}));
  EXPECT_EQ(bytes.sources, (std::vector<std::pair<size_t, std::string>>{{0, "\xfe old"}}));
  // A later header sets branch and upstream anew; counts it does not state stay.
  const GitStatus twice = parse_git_status("/t", "## a...b [ahead 5]\0## c\0"s);
  EXPECT_EQ(twice.branch, "c");
  EXPECT_EQ(twice.upstream, std::nullopt);
  // The second header has no brackets, so the 5 from the first one remains although branch and
  // upstream were replaced.
  EXPECT_EQ(twice.ahead, 5u);
}

// Compares the parsed status with the records that porcelain() reads from the same repository,
// covering a change, a rename, untracked and ignored files, and names that git would quote without
// -z.
TEST_F(Git, StatusEqualsGitsPorcelain) {
  init("repo");
  file("repo/tracked.txt", "one\n");
  file("repo/sub/deep.txt", "deep\n");
  file("repo/old name.txt", "moved\n");
  file("repo/.gitignore", "ignored/\n*.log\n");
  commit("repo");
  file("repo/tracked.txt", "two\n");
  // Moves the file in the index as well, which is what makes status report one staged rename
  // instead of a deletion and an untracked file.
  git("repo", "mv 'old name.txt' 'new name.txt'");
  for (const std::string name : {"sp ace.txt", "quo'te\"s.txt", "new\nline.txt", "\xC3\xBCml.txt", "tab\t.txt",
                                 "back\\slash", "\xFF.bin"})
    file("repo/odd/" + name, "x");
  file("repo/ignored/a", "i");
  file("repo/x.log", "l");
  file("repo/untracked/deeper/f", "u");
  git("repo", "add sub");
  // Asked from a subfolder, the status still covers the whole repository, with paths from its top.
  const auto status = git_status(p("repo/sub"));
  ASSERT_TRUE(status);
  // The temporary folder may be reached through a symbolic link, while the reported top is the
  // resolved path.
  EXPECT_EQ(status->top, fs::canonical(p("repo")).string());
  EXPECT_EQ(status->branch, "main");
  EXPECT_FALSE(status->bare);
  // Compares order as well as content.
  EXPECT_EQ(status->files, porcelain("repo"));
  // Both sides could agree without any rename in the list; this makes sure the two-part record was
  // really among those compared.
  bool renamed = false;
  for (const auto& [path, code] : status->files) renamed |= code == "R " && path == "new name.txt";
  EXPECT_TRUE(renamed);
}

TEST_F(Git, BareDetachedEmptyAndUpstream) {
  init("empty");
  // A repository without commits already has a branch name, taken from the "No commits yet on"
  // header.
  auto s = git_status(p("empty"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, "main");
  EXPECT_TRUE(s->files.empty());

  init("work");
  file("work/a.txt", "a\n");
  commit("work");
  ASSERT_EQ(std::system(("git clone -q --bare " + quote(p("work")) + " " + quote(p("bare.git"))).c_str()), 0);
  s = git_status(p("bare.git"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (GitStatus{p("bare.git"), "main", {}, true, std::nullopt, 0, 0}));
  // The Git folder of an ordinary repository, asked directly, also counts as bare, because there
  // is no work tree at that path.
  s = git_status(p("work/.git"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->bare);
  // Writing a commit id in place of the "ref:" line detaches the bare repository's HEAD, which
  // then names no branch.
  const std::string head = git("work", "rev-parse HEAD");
  write_file(p("bare.git/HEAD"), head);
  EXPECT_EQ(git_status(p("bare.git")), std::nullopt);  // a detached Git folder

  ASSERT_EQ(std::system(("git clone -q " + quote(p("work")) + " " + quote(p("clone"))).c_str()), 0);
  file("clone/b.txt", "b\n");
  commit("clone");
  file("work/c.txt", "c\n");
  commit("work");
  // The clone's view of origin/main moves only with a fetch. Afterwards b.txt's commit is the one
  // ahead and c.txt's the one behind.
  git("clone", "fetch -q");
  s = git_status(p("clone"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->upstream, "origin/main");
  EXPECT_EQ(s->ahead, 1u);
  EXPECT_EQ(s->behind, 1u);

  // With a work tree, a detached HEAD still gives a status, with "HEAD" as the branch, where the
  // detached bare repository above gave none.
  git("work", "checkout -q --detach");
  s = git_status(p("work"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, "HEAD");

  fs::create_directories(p("plain"));
  EXPECT_EQ(git_status(p("plain")), std::nullopt);
  EXPECT_EQ(git_status(p("missing")), std::nullopt);
  // A path cut at its zero byte would name the work repository and give a status, so no result
  // shows that the whole path was refused.
  EXPECT_EQ(git_status(p("work") + std::string(1, '\0')), std::nullopt);
}

// A repository of another account: git refuses it until it is trusted.
TEST_F(Git, AnotherOwnersRepository) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  init("theirs");
  file("theirs/a.txt", "a\n");
  commit("theirs");
  ::chmod(dir_.path().c_str(), 0755);
  // Must come after the commit, since git would refuse to work in the folder once it belongs to
  // another user.
  ASSERT_EQ(std::system(("chown -R 65534:65534 " + quote(p("theirs"))).c_str()), 0);
  // The quiet call drops the reason and gives no status; run_git below hands on git's exit status
  // and error text.
  EXPECT_EQ(git_status(p("theirs")), std::nullopt);
  const Args args = {"status"};
  const auto run = run_git(p("theirs"), args, std::nullopt);
  ASSERT_TRUE(run);
  EXPECT_NE(run->status, 0);
  EXPECT_NE(run->stderr_text.find("dubious ownership"), std::string::npos) << run->stderr_text;
}

TEST_F(Git, RunGitCommitsFromInputAndReportsGitsOwnFailures) {
  init("repo");
  file("repo/a.txt", "a\n");
  const Args add = {"add", "a.txt"};
  ASSERT_TRUE(run_git(p("repo"), add, std::nullopt));
  // "-F -" makes git read the message from its input, so quotes and line breaks need no escaping.
  const Args commit_args = {"commit", "-F", "-"};
  const auto done = run_git(p("repo"), commit_args, "it's the user's message\n\nwith a body\n");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 0) << done->stderr_text;
  // The message ends with one line break and git log adds another after the entry, hence two at
  // the end.
  EXPECT_EQ(git("repo", "log -1 --format=%B"), "it's the user's message\n\nwith a body\n\n");

  init("empty");
  const Args log = {"log", "-1"};
  const auto failed = run_git(p("empty"), log, std::nullopt);
  // A git that ran and failed is still a result; its failure shows in the exit status and the
  // error text.
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->status, 0);
  EXPECT_NE(failed->stderr_text.find("does not have any commits yet"), std::string::npos) << failed->stderr_text;

  // Paths come unquoted, and an input git never reads is no failure.
  file("repo/\xC3\xA9t\xC3\xA9.txt", "x");
  const Args status = {"status", "--porcelain"};
  // 4 MiB is more than a pipe holds by default, and git status does not read its input, so the
  // writing side meets a closed pipe. That must neither fail the run nor end the test program.
  const auto listed = run_git(p("repo"), status, std::string(4 << 20, 'x'));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 0);
  // By default git would print this name in quotes with octal escapes, as "\303\251t\303\251.txt".
  EXPECT_EQ(listed->stdout_text, "?? \xC3\xA9t\xC3\xA9.txt\n");

  const auto nowhere = run_git(p("missing"), status, std::nullopt);
  // The complaint about the folder comes from git itself, so the run counts as started.
  ASSERT_TRUE(nowhere);
  EXPECT_NE(nowhere->status, 0);
  EXPECT_NE(nowhere->stderr_text.find("cannot change to"), std::string::npos);
}

TEST_F(Git, WithoutGitOnThePath) {
  init("repo");
  const char* old = std::getenv("PATH");
  // Copied because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  const std::string saved = old ? old : "";
  fs::create_directories(p("empty-bin"));
  ::setenv("PATH", p("empty-bin").c_str(), 1);
  const Args status = {"status"};
  const auto run = run_git(p("repo"), status, std::nullopt);
  const auto quiet = git_status(p("repo"));
  const auto head = git_head_text(p("repo/a.txt"));
  ::setenv("PATH", saved.c_str(), 1);
  // The checks wait until PATH is restored: a failed assertion returns at once and would leave
  // later tests without git.
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().display(), "No such file or directory (os error 2)");
  EXPECT_EQ(quiet, std::nullopt);
  EXPECT_EQ(head, std::nullopt);
}

// Reads the state letter that follows the program name in parentheses: in "42 (sh) S" the last ')'
// is at 6 and the state at 8. The last one is searched because the name may contain ')' itself. A
// zombie counts as gone, since it has ended and only waits for its parent to collect it.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] != 'Z';
}

// A core.fsmonitor hook that sleeps holds the status; the quiet run ends at its limit and
// takes the hook and what the hook started along.
TEST_F(Git, AStalledQuietRunEndsAtItsLimitWithNothingLeft) {
  init("repo");
  file("repo/a.txt", "a\n");
  commit("repo");
  // The script leaves its own process id and that of its background sleep, so the test can look
  // for both later. The wait keeps the script itself running.
  file("hook.sh", "#!/bin/sh\necho $$ > " + p("hook.pid") + "\nsleep 600 &\necho $! > " + p("sleep.pid") + "\nwait\n");
  ::chmod(p("hook.sh").c_str(), 0755);
  // Set after the commit, so that the setup's own add and commit do not run into the sleeping
  // hook.
  git("repo", "config core.fsmonitor " + quote(p("hook.sh")));
  const auto start = std::chrono::steady_clock::now();
  const auto status = git_status(p("repo"), std::chrono::seconds(1));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, std::nullopt);
  // A status that failed early would be empty too; the lower bound shows that the call really
  // waited for its limit. The upper one is far below the hook's 600 seconds.
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(10));
  const pid_t hook = std::stoi(base::testing::read_file(p("hook.pid")));
  const pid_t sleeper = std::stoi(base::testing::read_file(p("sleep.pid")));
  // Killed processes may take a moment to vanish, so this polls for at most about 2 seconds, 100
  // times 20 ms.
  for (int i = 0; i < 100 && (alive(hook) || alive(sleeper)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(hook));
  EXPECT_FALSE(alive(sleeper));
}

TEST_F(Git, HeadTexts) {
  init("repo");
  file("repo/sub/a.txt", "committed\r\ntext\xFF\n");
  commit("repo");
  file("repo/sub/a.txt", "changed\n");
  file("repo/new.txt", "new\n");
  // The text is the committed one, not the changed file on disk. Its line ends stay as they are,
  // and the byte that is not UTF-8 becomes U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(git_head_text(p("repo/sub/a.txt")), "committed\r\ntext\xEF\xBF\xBD\n");
  // Exists on disk but was never committed, so HEAD has no text for it.
  EXPECT_EQ(git_head_text(p("repo/new.txt")), std::nullopt);
  EXPECT_EQ(git_head_text(p("repo/..")), std::nullopt);
  EXPECT_EQ(git_head_text("/"), std::nullopt);
  EXPECT_EQ(git_head_text(""), std::nullopt);
  EXPECT_EQ(git_head_text("a.txt"), std::nullopt);
  // Cut at the zero byte this would be the tracked file above and would give its text.
  EXPECT_EQ(git_head_text(p("repo/sub/a.txt") + std::string(1, '\0') + "x"), std::nullopt);
  init("empty");
  file("empty/a.txt", "a");
  EXPECT_EQ(git_head_text(p("empty/a.txt")), std::nullopt);
}

TEST(Process, AProgramThatOutlivesItsLimitIsKilledWithItsGroup) {
  ProcessSpec spec;
  // The shell prints the sleep's process id and then waits, so the limit strikes while parent and
  // child both run.
  spec.argv = {"sh", "-c", "sleep 600 & echo $!; wait"};
  spec.limit = std::chrono::milliseconds(300);
  const auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  // Output written before the limit is kept in the result of a timed-out run.
  const pid_t sleeper = std::stoi(r->out);
  for (int i = 0; i < 100 && alive(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(sleeper));
  // A child that keeps the output open does not hold a finished run.
  spec.argv = {"sh", "-c", "sleep 5 & echo done"};
  // With no limit set, a quick return can only come from the shell's own end. Waiting for the
  // output to close would take the sleep's 5 seconds, past the 3 allowed below.
  spec.limit.reset();
  const auto start = std::chrono::steady_clock::now();
  const auto quick = run_process(spec);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->out, "done\n");
  EXPECT_EQ(quick->exit_code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Both outputs at once, beyond a pipe's buffer each.
  spec.argv = {"sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3"};
  const auto both = run_process(spec);
  ASSERT_TRUE(both);
  // Reading one output to its end before the other would hang here: the child blocks on a full
  // pipe that nobody empties.
  EXPECT_EQ(both->out.size(), 300000u);
  EXPECT_EQ(both->err.size(), 200000u);
  EXPECT_EQ(both->exit_code, 3);
  spec.argv = {"sh", "-c", "kill -9 $$"};
  // A program ended by a signal has no exit code, which is kept apart from any number.
  EXPECT_EQ(run_process(spec)->exit_code, std::nullopt);
  spec.argv = {"cat"};
  spec.input = std::string(1 << 20, 'y');
  // cat writes while it still reads, so 1 MiB passes through only if input is fed and output
  // drained at the same time.
  EXPECT_EQ(run_process(spec)->out.size(), 1u << 20);
}

class GitRepos : public Git {
 protected:
  // Lays out by hand the objects, refs and HEAD by which the walk knows a bare repository; no git
  // is run.
  void bare(const std::string& rel) {
    fs::create_directories(p(rel + "/objects"));
    fs::create_directories(p(rel + "/refs"));
    write_file(p(rel + "/HEAD"), "ref: refs/heads/main\n");
  }
};

TEST_F(GitRepos, RootFirstThenTheScanWithinItsLimits) {
  init("proj");
  init("proj/lib/nested");
  init("proj/l1/l2/l3/l4");     // four levels below: found
  init("proj/m1/m2/m3/m4/m5");  // five levels below: not found
  // Repositories below node_modules, target and folders with a leading dot are not expected in the
  // result.
  init("proj/node_modules/pkg");
  init("proj/target/debug/dep");
  init("proj/.hidden/repo");
  init("proj/.github/inner");
  init("proj/Build/inner");     // only the exact names are passed over
  bare("proj/store.git");
  fs::create_directories(p("proj/src"));
  fs::create_symlink(p("proj/lib"), p("proj/lib-link"));  // links are not followed
  fs::create_symlink(p("proj/lib/nested"), p("proj/repo-link"));
  fs::create_directories(p("proj/worktree"));
  write_file(p("proj/worktree/.git"), "gitdir: /elsewhere\n");  // a linked work tree: recorded, entered
  init("proj/worktree/inside");

  // From a plain subfolder the enclosing repository is found upwards, but the scan stays below the
  // given folder, so the other repositories of proj are not listed.
  auto found = git_repositories(p("proj/src"));
  EXPECT_EQ(found, (std::vector<std::string>{p("proj")}));

  found = git_repositories(p("proj"));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), p("proj"));
  std::vector<std::string> rest(found.begin() + 1, found.end());
  // The order among folders found by the scan is not part of the expectation, so the rest is
  // sorted before comparing.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{p("proj/Build/inner"), p("proj/l1/l2/l3/l4"), p("proj/lib/nested"),
                                            p("proj/store.git"), p("proj/worktree"), p("proj/worktree/inside")}));
  // Looked up in the unsorted list, where an outer repository must come before the one inside it.
  const auto worktree = std::find(found.begin(), found.end(), p("proj/worktree"));
  EXPECT_LT(worktree, std::find(found.begin(), found.end(), p("proj/worktree/inside")));

  // A bare repository given itself starts the list and is listed once.
  EXPECT_EQ(git_repositories(p("proj/store.git")), (std::vector<std::string>{p("proj/store.git")}));
  EXPECT_TRUE(git_repositories(p("missing")).empty());
  // Asks about the Git folder itself, not about a work tree that contains one.
  EXPECT_TRUE(is_git_dir(p("proj/.git")));
  EXPECT_FALSE(is_git_dir(p("proj")));
}

TEST_F(GitRepos, ANestedRepositoryIsItsOwnRoot) {
  init("top");
  init("top/inner");
  fs::create_directories(p("top/inner/src"));
  // The nearest repository upwards is the root; top, further out, is not listed. Asked from top,
  // inner turns up through the scan instead.
  EXPECT_EQ(git_repositories(p("top/inner/src")), (std::vector<std::string>{p("top/inner")}));
  EXPECT_EQ(git_repositories(p("top")), (std::vector<std::string>{p("top"), p("top/inner")}));
}

// The call returns true when the path is new to the set and false when an equal key is there
// already. "C:\work\repo\" and "C:/work/repo" share one key, and any number of slashes at the end
// is dropped.
TEST(RememberRepoPath, KeysIgnoreSlashesAtTheEndAndBackslashes) {
  std::set<std::string> seen;
  EXPECT_TRUE(remember_repo_path(seen, "C:\\work\\repo\\"));
  EXPECT_FALSE(remember_repo_path(seen, "C:/work/repo"));
  EXPECT_TRUE(remember_repo_path(seen, "/srv/a"));
  EXPECT_FALSE(remember_repo_path(seen, "/srv/a///"));
}

}  // namespace
}  // namespace core::git
