// The remote Git steps with the server played by this machine's own sh (the line run as a
// login shell would run it): the exact shell lines, how failures are judged, the discovery
// script over real folders and its reading, and the steps that must run nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/git/process.h"
#include "core/ssh/remote/git.h"
#include "core/strings.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh::remote {
namespace {

namespace fs = std::filesystem;
using core::ssh::testing::TempFolder;

// Runs every line on this machine; counts the lines and keeps the last.
struct LocalShell {
  // Lets a test prove that a step ran nothing at all.
  int runs = 0;
  std::string last;
  // Only recorded, so that a test can see which limit a step asked for; the process itself gets 60
  // seconds.
  std::optional<std::chrono::milliseconds> last_limit;
  // The callable holds this object's address, so the LocalShell must stay alive and in place while
  // it is used.
  RemoteExec exec() {
    return [this](const std::string& line, std::optional<std::chrono::milliseconds> limit)
               -> std::expected<ExecOutput, ExecFailure> {
      // Counted before the process starts, so a line that fails to start is counted as well.
      ++runs;
      last = line;
      last_limit = limit;
      git::ProcessSpec spec;
      spec.argv = {"sh", "-c", line};
      spec.limit = std::chrono::seconds(60);
      auto r = git::run_process(spec);
      if (!r) return std::unexpected(ExecFailure{SshError::ssh("spawn"), false});
      ExecOutput out{r->out, r->err, std::nullopt};
      if (r->exit_code) out.status = static_cast<std::uint32_t>(*r->exit_code);
      return out;
    };
  }
};

// Answers each call with the same failure, whatever the line. The flag in it tells a time-out
// (true) from a lost connection (false).
RemoteExec failing(ExecFailure f) {
  return [f](const std::string&, std::optional<std::chrono::milliseconds>) -> std::expected<ExecOutput, ExecFailure> {
    return std::unexpected(f);
  };
}

// Succeeded, answering none.
template <typename T>
bool none(const std::expected<std::optional<T>, CommandError>& r) {
  // The outer check comes first: an error is not the same as a success without an answer.
  return r.has_value() && !r->has_value();
}

// A failing ASSERT returns from this helper only; the calling test is marked as failed but runs
// on.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(RemoteGitLines, AreTheDocumentedOnes) {
  // LC_ALL=C keeps git's messages untranslated, since failures are judged by their English text.
  // GIT_OPTIONAL_LOCKS=0 stops status from taking a lock just to refresh the index. The outer sh
  // -c makes the line independent of the kind of login shell.
  EXPECT_EQ(remote_git_command("cd '/srv/app' && git status"),
            "sh -c 'LC_ALL=C; export LC_ALL; GIT_OPTIONAL_LOCKS=0; export GIT_OPTIONAL_LOCKS; cd '\\''/srv/app'\\'' && git "
            "status'");
  // After cd into the file's folder, "HEAD:./name" is resolved from there, so the top of the
  // repository need not be known. A bare name uses '.', and a file in the root uses '/' rather
  // than an empty folder.
  EXPECT_EQ(git_head_text_text("/srv/app/src/a.php"), "cd '/srv/app/src' && git show 'HEAD:./a.php'");
  EXPECT_EQ(git_head_text_text("notes.txt"), "cd '.' && git show 'HEAD:./notes.txt'");
  EXPECT_EQ(git_head_text_text("/a.txt"), "cd '/' && git show 'HEAD:./a.txt'");
  const std::vector<std::string> args = {"commit", "-F", "-"};
  // An empty string still counts as input, so nothing is redirected. The settings keep git from
  // waiting for a password, an editor or a pager, and --literal-pathspecs makes a "*" in a path a
  // plain character.
  EXPECT_EQ(git_run_text("/r", args, std::string()),
            "GIT_TERMINAL_PROMPT=0; export GIT_TERMINAL_PROMPT; GIT_EDITOR=:; export GIT_EDITOR; GIT_PAGER=cat; export "
            "GIT_PAGER; cd '/r' && git -c core.quotepath=false --literal-pathspecs 'commit' '-F' '-'");
  const std::string no_input = git_run_text("/r", args, std::nullopt);
  EXPECT_EQ(no_input.find("printf"), std::string::npos);
  // Without input, stdin is /dev/null, so git meets the end at once instead of waiting on the
  // channel.
  EXPECT_TRUE(no_input.ends_with("'commit' '-F' '-' </dev/null"));
  // grep compares the whole line as fixed text, and the folder is added only when it is not there
  // yet, so trusting twice leaves one entry.
  EXPECT_EQ(git_trust_text("/srv/it's"),
            "git config --global --get-all safe.directory | grep -qxF '/srv/it'\\''s' || git config --global --add "
            "safe.directory '/srv/it'\\''s'");
  const std::string discovery = repo_discovery_text("/srv");
  // Status 3 is kept for a folder that cannot be entered. The closing "exit 0" keeps the status of
  // the last search from looking like a failure.
  EXPECT_TRUE(discovery.starts_with("cd '/srv' 2>/dev/null || exit 3; command -v git >/dev/null 2>&1 && echo git:yes; "));
  EXPECT_NE(discovery.find("-name '.*' -o -name node_modules -o -name vendor"), std::string::npos);
  EXPECT_NE(discovery.find("-o -name awstats -o -name cgi-bin \\) -prune 2>/dev/null"), std::string::npos);
  EXPECT_NE(discovery.find("limit=\"timeout 15\""), std::string::npos);
  EXPECT_TRUE(discovery.ends_with("; exit 0"));
}

// The look at the files that staging asks of the server, on names the shell must not read
// as anything but names; one command for all.
TEST(RemoteGitLook, AnswersEachNameWithoutFollowingLinks) {
  TempFolder dir;
  const std::string top = dir.path() + "/it's top";
  // The letters are f for a file, l for a link, d for a folder, g for a folder holding .git, o for
  // anything else and m for missing. "shut" must stay last, because its expected letter may be
  // replaced below through the last index.
  const struct {
    std::string name;
    char letter;
  } cases[] = {
      {"plain.txt", 'f'}, {"-x", 'f'},        {"*", 'f'},         {"$HOME", 'f'},    {"back\\slash", 'f'},
      {" a b\t", 'f'},    {"it's", 'f'},      {"link", 'l'},      {"dir link", 'l'}, {"dir", 'd'},
      {"dir/in.txt", 'f'}, {"repo", 'g'},      {"worktree", 'g'},  {"fifo", 'o'},     {"nowhere", 'm'},
      {"dir/nowhere/x", 'm'}, {"shut", 'o'},  // 'd' to whom may enter any folder
  };
  fs::create_directories(top + "/dir");
  fs::create_directories(top + "/repo/.git");
  fs::create_directories(top + "/worktree");
  fs::create_directories(top + "/shut");
  for (const auto& c : cases)
    if (c.letter == 'f') std::ofstream(top + "/" + c.name) << "x";
  // In a linked work tree .git is a file, and that must count as much as a folder does.
  std::ofstream(top + "/worktree/.git") << "gitdir: elsewhere\n";
  // The target does not exist, so a look that followed the link would answer m; the link to a
  // folder would likewise answer d.
  fs::create_symlink("nowhere", top + "/link");
  fs::create_directory_symlink("dir", top + "/dir link");
  // Opening a fifo for reading would block until a writer came, so the look must get by without
  // it.
  sh("mkfifo " + shell_single_quote(top + "/fifo"));

  std::string input, want;
  for (const auto& c : cases) {
    // One name per line goes in and one letter per name comes out with nothing between, so the
    // order alone ties them together.
    input += c.name + "\n";
    want.push_back(c.letter);
  }
  git::ProcessSpec spec;
  spec.argv = {"sh", "-c", remote_git_command(git_look_text(top))};
  spec.input = input;
  // Without the search permission nobody can see whether the folder holds .git, so the answer is
  // o. Root passes the check regardless, and the expected letter then becomes d.
  fs::permissions(top + "/shut", fs::perms::owner_read);
  if (::access((top + "/shut").c_str(), X_OK) == 0) want[want.size() - 1] = 'd';
  auto looked = git::run_process(spec);
  // Opened again before the first ASSERT, since an early return would leave the folder shut.
  fs::permissions(top + "/shut", fs::perms::owner_all);
  ASSERT_TRUE(looked);
  EXPECT_EQ(looked->exit_code, 0) << looked->err;
  EXPECT_EQ(looked->out, want);
  EXPECT_EQ(git_look_text("/srv/it's").find("cd '/srv/it'\\''s' && "), 0u);
}

TEST(RemoteGitFailure, JudgesTheErrorText) {
  // The words "dubious ownership" are enough for Unsafe, with or without the rest of git's
  // sentence. Any other text is GitFailed and is kept trimmed.
  EXPECT_EQ(remote_git_failure("fatal: detected dubious ownership in repository at '/x'\n").kind,
            RemoteGitError::Kind::Unsafe);
  const auto other = remote_git_failure("  fatal: not a git repository\n");
  EXPECT_EQ(other.kind, RemoteGitError::Kind::GitFailed);
  EXPECT_EQ(other.text, "fatal: not a git repository");
  const auto unsafe = remote_git_error_to_command_error(remote_git_failure("dubious ownership"), "/srv/site");
  // For Unsafe the folder itself is the detail, and git's own text is not passed on.
  EXPECT_EQ(unsafe, CommandError("ssh.gitUnsafe", "git refuses /srv/site: owned by another user", "/srv/site"));
  EXPECT_EQ(remote_git_error_to_command_error(other, "/x"), CommandError::with_text("ssh.git", other.text));
}

// Part of what a real server would print, read back.
TEST(RepoDiscoveryReading, BuildsThePaths) {
  struct Case {
    std::string dir, output;
    RemoteRepositories want;
  };
  // "up:1" from /srv/www/app/public is /srv/www/app. "up:0" and "./.git" name the same folder,
  // which is listed once. Below "/" no double slash appears, and a trailing CR or slash is
  // dropped. From /a/b, two levels deep, "up:3" leads past the root and gives nothing, whereas
  // "up:+1" is read as 1 and gives /a. Marks with another case or a trailing space are ignored.
  const Case cases[] = {
      {"/srv/www/app/public", "git:yes\nup:1\n", {true, {"/srv/www/app"}, {}}},
      {"/srv/www/app/", "git:yes\nup:0\n./.git\n./lib/.git\n", {true, {"/srv/www/app", "/srv/www/app/lib"}, {}}},
      {"/", "bare:./srv.git\n./a/.git\r\n", {false, {"/srv.git", "/a"}, {"/srv.git"}}},
      {"/srv/repos", "self-bare\nbare:./a.git/\nbare:./a.git\n", {false, {"/srv/repos", "/srv/repos/a.git"}, {"/srv/repos", "/srv/repos/a.git"}}},
      {"//a//b", "up:2\n", {false, {"/"}, {}}},
      {"/a/b", "up:3\nup:x\nup:\nup:+1\nup: 99999999999999999999\n", {false, {"/a"}, {}}},
      {"/a", "git:yes \nGIT:YES\n./x\n/.git\n", {false, {}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_repo_discovery(c.dir, c.output), c.want) << c.dir << " " << c.output;
}

class RemoteRepos : public ::testing::Test {
 protected:
  std::string at(const std::string& rel) { return root_.path() + "/" + rel; }
  void work_tree(const std::string& rel) { sh("git init -q " + shell_single_quote(at(rel))); }
  void bare(const std::string& rel) { sh("git init -q --bare " + shell_single_quote(at(rel))); }
  // EXPECT does not stop the test, so a failed search answers an empty result and the caller's
  // checks fail without touching a missing value. The error text is read only when the check above
  // it fails.
  RemoteRepositories find(const std::string& dir) {
    auto r = remote_git_repositories(shell_.exec(), dir);
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : RemoteRepositories{};
  }
  TempFolder root_;
  LocalShell shell_;
};

TEST_F(RemoteRepos, FindsWhatEnclosesAndWhatLiesBelow) {
  work_tree("app");
  fs::create_directories(at("app/public"));
  work_tree("app/lib/nested");
  bare("repos/a.git");
  fs::create_directories(at("repos/c.git"));  // no objects: no repository
  bare("repos/b.git");
  // Real repositories, placed where the search must not go; the count of two further down would
  // rise if one were found.
  for (const char* hidden : {"node_modules/x", "vendor/y", "logs/z", ".cache/w"}) work_tree(std::string("app/") + hidden);
  work_tree("deep/1/2/3/too");  // ".git" six levels down
  bare("deep/1/2/3/ok.git");      // five levels down
  fs::create_directories(at("linked"));
  // The target does not exist, so this is found by the presence of .git and not by asking git.
  std::ofstream(at("linked/.git")) << "gitdir: /elsewhere\n";

  const auto inner = find(at("app/public"));
  ASSERT_FALSE(inner.repos.empty());
  // The enclosing repository comes first in the list.
  EXPECT_EQ(inner.repos.front(), at("app"));
  EXPECT_TRUE(inner.git);

  // The search upwards and the one downwards both meet app here, and the path ends in a slash; it
  // must still be listed once and without the slash.
  const auto top = find(at("app") + "/");
  EXPECT_EQ(std::count(top.repos.begin(), top.repos.end(), at("app")), 1);
  EXPECT_EQ(top.repos.front(), at("app"));
  EXPECT_NE(std::find(top.repos.begin(), top.repos.end(), at("app/lib/nested")), top.repos.end());
  EXPECT_EQ(top.repos.size(), 2u) << "dependency, log and hidden folders are not searched";

  const auto repos = find(at("repos"));
  EXPECT_EQ(repos.bare, repos.repos);
  // Compared as sets because find gives no fixed order. The folder without objects is absent.
  EXPECT_EQ(std::set<std::string>(repos.repos.begin(), repos.repos.end()),
            (std::set<std::string>{at("repos/a.git"), at("repos/b.git")}));

  const auto all = find(root_.path());
  const std::set<std::string> found(all.repos.begin(), all.repos.end());
  EXPECT_TRUE(found.count(at("deep/1/2/3/ok.git")));
  EXPECT_FALSE(found.count(at("deep/1/2/3/too")));
  EXPECT_TRUE(found.count(at("linked")));

  // Here the folder asked about is itself the bare repository.
  const auto self = find(at("repos/a.git"));
  EXPECT_EQ(self.bare, std::vector<std::string>{at("repos/a.git")});
  EXPECT_EQ(shell_.last_limit, kRemoteStepLimit);
}

TEST_F(RemoteRepos, NamesWithQuotesAndAMissingFolder) {
  // Unquoted, the shell would end the name at the quote or put the home folder in place of $HOME.
  work_tree("it's a $HOME");
  const auto r = find(at("it's a $HOME"));
  EXPECT_EQ(r.repos, std::vector<std::string>{at("it's a $HOME")});
  auto missing = remote_git_repositories(shell_.exec(), "/srv/nope-kiv");
  ASSERT_FALSE(missing);
  // The script's refusal to enter the folder is reported as an SFTP error would be.
  EXPECT_EQ(missing.error(), CommandError("ssh.sftp", "sftp: no such folder: /srv/nope-kiv", "no such folder: /srv/nope-kiv"));
}

TEST(RemoteGitSteps, PathsHoldingANulRunNothing) {
  LocalShell shell;
  // The length is given because the literal would otherwise end at the NUL: six characters, the
  // NUL and "b" make eight.
  const std::string bad("/srv/a\0b", 8);
  EXPECT_TRUE(none(remote_git_status(shell.exec(), bad, false)));
  EXPECT_TRUE(none(remote_git_status(shell.exec(), bad, true)));
  EXPECT_TRUE(none(remote_git_head_text(shell.exec(), bad)));
  // Trusting such a path succeeds without doing anything. A command line cannot carry a NUL, and
  // cut off there it would name another folder, /srv/a.
  EXPECT_TRUE(remote_git_trust(shell.exec(), bad));
  EXPECT_TRUE(none(remote_git_repositories(shell.exec(), bad)));
  EXPECT_EQ(shell.runs, 0);
}

TEST(RemoteGitSteps, ATimeOutAnswersAsTheOtherFailures) {
  const auto late = failing({SshError::connect("timed out"), true});
  EXPECT_TRUE(none(remote_git_status(late, "/r", false)));
  // With the flag set, a time-out yields a minimal status for the folder instead of none.
  auto bare = remote_git_status(late, "/r", true);
  ASSERT_TRUE(bare && *bare);
  EXPECT_TRUE(**bare == (git::GitStatus{"/r", std::nullopt, {}, true, std::nullopt, 0, 0}));
  EXPECT_TRUE(none(remote_git_head_text(late, "/r/a")));
  auto trust = remote_git_trust(late, "/r");
  ASSERT_FALSE(trust);
  EXPECT_EQ(trust.error().zova, "ssh.git");
  // A search that ran out of time answers an empty result, not an error.
  auto nothing = remote_git_repositories(late, "/r");
  ASSERT_TRUE(nothing && *nothing);
  EXPECT_EQ(**nothing, RemoteRepositories{});

  const auto lost = failing({SshError::connect("gone"), false});
  // A lost connection, unlike a time-out, must come out of each step as the same ssh.connect
  // error. The lambdas adapt the shape: remote_git_run's callable takes the input where the others
  // take a time limit.
  for (auto r : {remote_git_status(lost, "/r", false).error(), remote_git_head_text(lost, "/r/a").error(),
                 remote_git_trust(lost, "/r").error(), remote_git_repositories(lost, "/r").error(),
                 remote_git_run([&](const std::string& line, const std::optional<std::string>&) { return lost(line, std::nullopt); },
                                "/r", std::vector<std::string>{"status"}, std::nullopt)
                     .error(),
                 // A path action fails at its first step alike.
                 remote_git_run([&](const std::string& line, const std::optional<std::string>&) { return lost(line, std::nullopt); },
                                "/r", std::vector<std::string>{"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"},
                                std::string("a.txt\0", 6))
                     .error()})
    EXPECT_EQ(r, CommandError("ssh.connect", "could not connect: gone", "gone"));
}

}  // namespace
}  // namespace core::ssh::remote
