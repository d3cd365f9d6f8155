// The remote Git commands through the dispatcher on the test sshd: status, head text and
// free-form runs with hostile names, a repository owned by another account and its trust,
// discovery, and servers whose tools are missing or stall (stub tools first on PATH through
// the user's ~/.ssh/environment).
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>

#include "app/tests/ssh_fixture.h"
#include "core/strings.h"

namespace app {
namespace {

using json = nlohmann::ordered_json;
using core::ssh::testing::read_text;
using core::ssh::testing::run_text;
using core::ssh::testing::write_text;

// Every path or message that these helpers put into a local shell command goes through here, since
// folders such as `it's a $HOME` would otherwise be split or expanded by the shell.
std::string q(const std::string& s) { return core::shell_single_quote(s); }

// Each test starts with a live session named "srv". When the sshd did not start, the constructor
// leaves early without connecting, which is why every test begins with ASSERT_TRUE(sshd_.ok()).
class SshGit : public testing::SshTest {
 protected:
  // sshd reads ~/.ssh/environment only with this option on, and stub_path() has no other way to
  // change the PATH of the remote commands.
  SshGit() : SshTest({.config = {"PermitUserEnvironment yes"}}) {
    if (!sshd_.ok()) return;
    std::filesystem::create_directories(home(".ssh"));
    // Commits need an identity, and the default branch is fixed because the tests compare the
    // branch name with "main".
    write_text(home(".gitconfig"), "[user]\n\tname = Tester\n\temail = t@example.invalid\n[init]\n\tdefaultBranch = main\n");
    sshd_.give(home());
    // The host key is recorded before connect(), so the login finds a known host and raises no
    // prompt that a test would have to answer.
    trust();
    auto r = connect(spec());
    EXPECT_TRUE(r) << r.failure_text();
  }
  std::string home(const std::string& rel = "") const { return sshd_.home() + (rel.empty() ? "" : "/" + rel); }
  // Runs as the login user would, in the folder.
  void sh(const std::string& command) {
    // The command runs straight from the test process, not over SSH, so callers hand the files
    // back with sshd_.give() afterwards. The fatal assertion leaves only this helper: a caller
    // carries on after a failed command, with the failure recorded.
    int status = 0;
    const std::string out = run_text(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << command << ": " << out;
  }
  // A work tree with a.txt and src/b.php committed, owned by the login user.
  std::string repo(const std::string& rel) {
    const std::string dir = home(rel);
    std::filesystem::create_directories(dir + "/src");
    write_text(dir + "/a.txt", "one\n");
    write_text(dir + "/src/b.php", "<?php echo 1;\n");
    // HOME points git at the .gitconfig written by the constructor instead of that of the account
    // running the tests. A prefix assignment holds for one command only, so it is repeated before
    // each git in the chain.
    const std::string env = "HOME=" + q(home()) + " ";
    sh("cd " + q(dir) + " && " + env + "git init -q && " + env + "git add -A && " + env + "git commit -qm first");
    sshd_.give(home());
    return dir;
  }
  // Stub programs first on the server's PATH; `only` leaves the system's folders out.
  void stub_path(const std::map<std::string, std::string>& scripts, bool only = false) {
    const std::string bin = home("stub");
    std::filesystem::create_directories(bin);
    for (const auto& [name, body] : scripts) write_text(bin + "/" + name, "#!/bin/sh\n" + body + "\n", 0755);
    // With `only` false the line reads PATH=<home>/stub:/usr/bin:/bin, so a stub hides the system
    // program of the same name and the rest stay reachable. sshd reads the file for each command
    // it starts, so the change reaches the connection that is already open.
    write_text(home(".ssh/environment"), "PATH=" + bin + (only ? "" : ":/usr/bin:/bin") + "\n");
    sshd_.give(home());
  }
  // Links to the system's programs in the stub folder.
  void stub_link(std::initializer_list<const char*> programs) {
    // Call this after stub_path(), which creates the folder. A program that already has a stub or
    // link of that name makes create_symlink throw.
    for (const char* p : programs) {
      const std::string target = run_text(std::string("command -v ") + p);
      std::filesystem::create_symlink(target.substr(0, target.find('\n')), home("stub/") + p);
    }
  }
  json ok(std::string_view name, json args) {
    // The id is always set to "srv" here, while failed() keeps one that the test gives, so that a
    // session that does not exist can be named.
    args["id"] = "srv";
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.failure_text();
    // A failed call yields a null json, which would equal an expected nullptr; the EXPECT_TRUE
    // above is what still fails the test then.
    return r ? r.json() : json();
  }
  json failed(std::string_view name, json args) {
    if (!args.contains("id")) args["id"] = "srv";
    return error_of(call(name, args));
  }
};

TEST_F(SshGit, StatusHeadTextAndBareStatus) {
  ASSERT_TRUE(sshd_.ok());
  const std::string top = repo("app");
  write_text(top + "/a.txt", "two\n");
  write_text(top + "/new.txt", "n\n");
  sshd_.give(home());

  const json status = ok("ssh_git_status", {{"top", top}});
  EXPECT_EQ(status["top"], top);
  EXPECT_EQ(status["branch"], "main");
  EXPECT_EQ(status["bare"], false);
  EXPECT_EQ(status["upstream"], nullptr);
  EXPECT_EQ(status["files"], json::array({json::array({"a.txt", " M"}), json::array({"new.txt", "??"})}));
  // A null `bare` counts the same as one left out.
  EXPECT_EQ(ok("ssh_git_status", {{"top", top}, {"bare", nullptr}})["files"], status["files"]);

  EXPECT_EQ(ok("ssh_git_head_text", {{"path", top + "/src/b.php"}}), "<?php echo 1;\n");
  // The work tree holds "two\n" by now, so "one\n" shows that the text comes from the commit. The
  // untracked new.txt has no committed text and gives null, not an error.
  EXPECT_EQ(ok("ssh_git_head_text", {{"path", top + "/a.txt"}}), "one\n");
  EXPECT_EQ(ok("ssh_git_head_text", {{"path", top + "/new.txt"}}), nullptr);
  EXPECT_EQ(ok("ssh_git_status", {{"top", home("nope")}}), nullptr);
  EXPECT_EQ(ok("ssh_git_status", {{"top", home()}}), nullptr) << "not a work tree";

  const std::string bare = home("site.git");
  // HEAD names a branch without a commit, so the expected "trunk" has to come from HEAD itself and
  // not from a resolved commit.
  sh("git init -q --bare " + q(bare) + " && git -C " + q(bare) + " symbolic-ref HEAD refs/heads/trunk");
  sshd_.give(home());
  // ordered_json keeps its keys in a sequence, so this comparison covers the order of the reply's
  // fields as well as their values.
  EXPECT_EQ(ok("ssh_git_status", {{"top", bare}, {"bare", true}}),
            (json{{"top", bare}, {"branch", "trunk"}, {"files", json::array()}, {"bare", true}, {"upstream", nullptr},
                  {"ahead", 0}, {"behind", 0}}));
  // A detached HEAD: a record without a branch, never null.
  const std::string clone = home("clone.git");
  // The copied .git still says it is not bare, hence the config step. With --no-deref the commit
  // id is written into HEAD itself; without it the branch that HEAD points to would be updated and
  // HEAD would stay attached.
  sh("cp -r " + q(top + "/.git") + " " + q(clone) + " && git --git-dir=" + q(clone) + " config core.bare true && git --git-dir=" +
     q(clone) + " update-ref --no-deref HEAD \"$(git --git-dir=" + q(clone) + " rev-parse HEAD)\"");
  sshd_.give(home());
  const json detached = ok("ssh_git_status", {{"top", home("clone.git")}, {"bare", true}});
  EXPECT_EQ(detached["branch"], nullptr);
  EXPECT_EQ(detached["bare"], true);

  EXPECT_EQ(failed("ssh_git_status", {{"id", "gone"}, {"top", top}})["zova"], "ssh.offline");
  EXPECT_EQ(ok("ssh_git_status", {{"top", top + std::string(1, '\0')}}), nullptr);
  // The length of 7 is given because the constructor from a plain literal would stop at the NUL. A
  // path with a NUL is expected to give null, like a file without committed text.
  EXPECT_EQ(ok("ssh_git_head_text", {{"path", top + std::string("/a\0.txt", 7)}}), nullptr);
}

TEST_F(SshGit, RunKeepsEveryArgumentAndInput) {
  ASSERT_TRUE(sshd_.ok());
  const std::string top = repo("it's a $HOME");
  // Names a shell or git could misread: a quote, a leading "-", a line break, a backslash, "$".
  const std::vector<std::string> names = {"it's.txt", "-rf", "two\nlines", "back\\slash", "$PATH"};
  // Each file holds its own name, so the head text check further down would notice if one name
  // were answered with another's content.
  for (const auto& n : names) write_text(top + "/" + n, n);
  sshd_.give(home());
  // The "--" ends git's options; without it the file "-rf" would be read as flags.
  json add = {"add", "--"};
  for (const auto& n : names) add.push_back(n);
  EXPECT_EQ(ok("ssh_git_run", {{"top", top}, {"args", add}})["status"], 0);
  const json status = ok("ssh_git_status", {{"top", top}});
  for (const auto& n : names) EXPECT_NE(std::find(status["files"].begin(), status["files"].end(), json{n, "A "}), status["files"].end()) << n;

  const std::string message = "Don't lose $HOME or `x`\nsecond 'line'\n";
  const json commit = ok("ssh_git_run", {{"top", top}, {"args", {"commit", "-q", "-F", "-"}}, {"input", message}});
  EXPECT_EQ(commit["status"], 0) << commit.dump();
  const json log = ok("ssh_git_run", {{"top", top}, {"args", {"log", "-1", "--format=%B"}}});
  // The message already ends in a line break and `log` adds one after each entry, hence the extra
  // "\n" in the expected output.
  EXPECT_EQ(log, (json{{"status", 0}, {"stdout", message + "\n"}, {"stderr", ""}}));
  for (const auto& n : names)
    EXPECT_EQ(ok("ssh_git_head_text", {{"path", top + "/" + n}}), n) << n;

  // Without input git reads the null device instead of waiting on the channel.
  const json empty = ok("ssh_git_run", {{"top", top}, {"args", {"commit", "--allow-empty", "-F", "-"}}});
  EXPECT_NE(empty["status"], 0);
  EXPECT_NE(empty["stderr"].get<std::string>().find("empty commit message"), std::string::npos) << empty.dump();

  const std::string fresh = home("fresh");
  sh("git init -q " + q(fresh));
  sshd_.give(home());
  // A git that ran and failed is still a successful call: the reply carries its status and stderr,
  // and it is up to the caller to look at them.
  const json none = ok("ssh_git_run", {{"top", fresh}, {"args", {"log", "-1"}}});
  EXPECT_NE(none["status"], 0);
  EXPECT_NE(none["stderr"].get<std::string>().find("does not have any commits"), std::string::npos) << none.dump();
  const json missing = ok("ssh_git_run", {{"top", home("nope")}, {"args", {"status"}}});
  EXPECT_NE(missing["status"], 0);
  EXPECT_NE(missing["stderr"], "");
}

TEST_F(SshGit, RefusedRunsSendNothing) {
  ASSERT_TRUE(sshd_.ok());
  // The first case names a session that does not exist and yet expects git.notAllowed, so the
  // arguments must be checked before the session is looked up. The last check of the test sends
  // allowed arguments to the same "gone" and gets ssh.offline.
  const json cases[] = {
      {{"id", "gone"}, {"top", "/r"}, {"args", {"push", "origin"}}},
      {{"id", "srv"}, {"top", "/r"}, {"args", json::array()}},
      {{"id", "srv"}, {"top", "/r"}, {"args", {"log", "--output=x"}}},
      {{"id", "srv"}, {"top", std::string("/r\0/x", 5)}, {"args", {"status"}}},
  };
  // The expected message is the arguments joined by spaces, so {"log", "--output=x"} gives "log
  // --output=x" and an empty list gives an empty message.
  const std::string messages[] = {"push origin", "", "log --output=x", "status"};
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(failed("ssh_git_run", cases[i]), (json{{"zova", "git.notAllowed"}, {"message", messages[i]}, {"detail", nullptr}}))
        << cases[i].dump();
  EXPECT_EQ(failed("ssh_git_run", {{"id", "gone"}, {"top", "/r"}, {"args", {"status"}}})["zova"], "ssh.offline");
}

// Stage all of a new project: far more paths than a server's command line takes (128 KiB),
// NUL-separated on git's standard input.
TEST_F(SshGit, ThousandsOfPathsGoThroughTheInput) {
  ASSERT_TRUE(sshd_.ok());
  const std::string top = repo("many");
  std::filesystem::create_directories(top + "/generated");
  std::string input;
  const std::size_t count = 5000;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string rel = "generated/a-file-whose-name-is-rather-long-" + std::to_string(i) + ".txt";
    std::ofstream(top + "/" + rel) << i;
    input += rel + '\0';
  }
  // A name with a line break and one with a quote stay whole.
  for (const std::string rel : {"two\nlines.txt", "it's.txt"}) {
    std::ofstream(top + "/" + rel) << rel;
    input += rel + '\0';
  }
  // Guards the test's own premise: a generated entry takes 49 to 52 bytes with its NUL, about
  // 259,000 in all, roughly twice the limit. Shorter names or a lower count could let the test
  // pass without trying a large input.
  ASSERT_GT(input.size(), 128u * 1024);
  sshd_.give(home());
  const json add = ok("ssh_git_run", {{"top", top}, {"args", {"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"}},
                                      {"input", input}});
  EXPECT_EQ(add["status"], 0) << add.dump().substr(0, 2000);
  // Checked with git itself: every path is in the index.
  const std::string staged = run_text("git -c safe.directory='*' -C " + q(top) + " diff --cached --name-only -z | tr -cd '\\0' | wc -c");
  EXPECT_EQ(std::stoul(staged), count + 2);
}

// Stage, unstage and restore of listed paths leave the server's index and files, and reply,
// as the porcelain command does in a twin repository (asked with its options in another
// order, which keeps it from plumbing), for names git would read as patterns.
TEST_F(SshGit, PathActionsAnswerAsThePorcelainCommand) {
  ASSERT_TRUE(sshd_.ok());
  // Each name has a partner at the same place in look_alikes that it could hit if read as a
  // pattern: "r[1].txt" as a glob matches "r1.txt" and not itself. An action that touched the
  // partner would show up in the compared state.
  const std::vector<std::string> chosen = {"r[1].txt", "a?b.txt", "*", "-x", ":(glob)*", "a b.txt", "new\nline.txt"};
  const std::vector<std::string> look_alikes = {"r1.txt", "aXb.txt", "star.txt", "x", "glob.txt", "a", "new"};
  const std::string env = "HOME=" + q(home()) + " ";
  const auto build = [&](const std::string& rel, bool staged) {
    const std::string dir = home(rel);
    // Every case builds both repositories from nothing, so an index left by one case cannot hide a
    // difference in the next.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto* names : {&chosen, &look_alikes})
      for (const auto& n : *names) write_text(dir + "/" + n, "committed\n");
    sh("cd " + q(dir) + " && " + env + "git init -q && " + env + "git add -A && " + env + "git commit -qm first");
    for (const auto* names : {&chosen, &look_alikes})
      for (const auto& n : *names) write_text(dir + "/" + n, "changed\n");
    write_text(dir + "/:(glob)new[1].txt", "new\n");
    write_text(dir + "/new1.txt", "new\n");
    // Unstaging needs changes in the index, while the stage and restore cases start with changes
    // in the work tree alone.
    if (staged) sh("cd " + q(dir) + " && " + env + "git add -A");
    sshd_.give(home());
    return dir;
  };
  // Collects the index entries with their flags, the status and the remaining work tree diff as
  // one text. The paths in it are relative to the repository, so the two folders can be compared
  // although their names differ.
  const auto state = [&](const std::string& dir) {
    const std::string git = env + "git -c safe.directory='*' -C " + q(dir) + " ";
    return run_text(git + "ls-files -s -v -z | tr '\\0' '|'; " + git +
                    "status --porcelain=v1 -z --untracked-files=all | tr '\\0' '|'; " + git + "diff --no-ext-diff");
  };
  // The NUL ends each name, the last one included, so another path can be appended directly, as
  // the stage cases do.
  std::string listed;
  for (const auto& n : chosen) listed += n + '\0';
  const std::vector<std::string> stage = {"add", "-A"}, unstage = {"restore", "--staged"},
                                 restore = {"restore", "--worktree"};
  const struct {
    const char* name;
    std::vector<std::string> action;
    std::string paths;
    bool staged;
    bool fails;
  } cases[] = {
      {"stage", stage, listed + ":(glob)new[1].txt" + '\0', false, false},
      {"stage a path that is nowhere", stage, listed + "nowhere.txt" + '\0', false, true},
      {"unstage", unstage, listed, true, false},
      {"restore", restore, listed, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string theirs_top = build("porcelain", c.staged), ours_top = build("plumbing", c.staged);
    json theirs_args = c.action, ours_args = c.action;
    theirs_args.insert(theirs_args.end(), {"--pathspec-file-nul", "--pathspec-from-file=-"});
    ours_args.insert(ours_args.end(), {"--pathspec-from-file=-", "--pathspec-file-nul"});
    const json theirs = ok("ssh_git_run", {{"top", theirs_top}, {"args", theirs_args}, {"input", c.paths}});
    const json ours = ok("ssh_git_run", {{"top", ours_top}, {"args", ours_args}, {"input", c.paths}});
    EXPECT_EQ(ours, theirs);
    // Equal replies alone would also pass if both commands failed in the same way, so each case
    // states whether git has to fail.
    EXPECT_EQ(ours["status"] != 0, c.fails) << ours.dump();
    EXPECT_EQ(state(ours_top), state(theirs_top));
  }
}

// The same over a staged rename, an intent-to-add entry of a file committed empty, a sparse
// cone and a name that is not UTF-8 (named by its bytes, beside its lossy look-alike); the
// status names the rename's old path and the bytes of the name.
TEST_F(SshGit, RenamesIntentToAddSparseConesAndByteNamesAsThePorcelainCommand) {
  ASSERT_TRUE(sshd_.ok());
  const std::string env = "HOME=" + q(home()) + " ";
  const auto build = [&](const std::string& rel, bool sparse) {
    const std::string dir = home(rel);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/in");
    std::filesystem::create_directories(dir + "/out");
    // The byte ff is not valid UTF-8, and ef bf bd encodes the replacement character that a lossy
    // conversion puts in its place. Both files exist, so an action that went by the converted name
    // would hit the wrong one.
    for (const char* n : {"old.txt", "in/a.txt", "out/b.txt", "\xff.txt", "\xef\xbf\xbd.txt"}) write_text(dir + "/" + n, "one\n");
    write_text(dir + "/empty.txt", "");
    const std::string git = env + "git ";
    // empty.txt leaves the index and comes back with -N, so it is an intent-to-add entry although
    // the commit holds the same empty file.
    sh("cd " + q(dir) + " && " + git + "init -q && " + git + "add -A && " + git + "commit -qm first && " + git +
       "mv old.txt new.txt && " + git + "rm -q --cached empty.txt && " + git + "add -N empty.txt" +
       (sparse ? " && " + git + "sparse-checkout set --cone in" : ""));
    // Written after the cone is set, so that files under out/ are on disk although the cone leaves
    // them out.
    for (const char* n : {"\xff.txt", "\xef\xbf\xbd.txt", "in/a.txt", "out/b.txt", "out/new.txt"}) write_text(dir + "/" + n, "changed\n");
    sshd_.give(home());
    return dir;
  };
  const auto state = [&](const std::string& dir) {
    const std::string git = env + "git -c safe.directory='*' -C " + q(dir) + " ";
    return run_text(git + "ls-files -s -v -z | tr '\\0' '|'; " + git +
                    "status --porcelain=v1 -z --untracked-files=all | tr '\\0' '|'; " + git + "diff --no-ext-diff; cat " +
                    q(dir) + "/*.txt");
  };
  // Turns each byte into two lowercase digits, so "\xff.txt" becomes "ff2e747874". The loop
  // variable is unsigned because a negative char would index before the digits. Such bytes cannot
  // travel in `input`, as JSON text has to be valid UTF-8.
  const auto hex = [](const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return out;
  };
  const std::vector<std::string> stage = {"add", "-A"}, unstage = {"restore", "--staged"},
                                 restore = {"restore", "--worktree"};
  // The explicit lengths keep the NULs inside the literals: 8 + 8 + 10 = 26 for the three names of
  // the first case. They must be adjusted along with any name.
  const struct {
    const char* name;
    std::vector<std::string> action;
    std::string paths;
    bool sparse;
    bool fails;
  } cases[] = {
      {"unstage a rename by both names and an intent-to-add entry", unstage, std::string("new.txt\0old.txt\0empty.txt\0", 26), false, false},
      {"restore by bytes", restore, std::string("\xff.txt\0", 6), false, false},
      {"stage by bytes", stage, std::string("\xff.txt\0", 6), false, false},
      {"stage outside a sparse cone", stage, std::string("in/a.txt\0out/new.txt\0", 21), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string theirs_top = build("porcelain", c.sparse), ours_top = build("plumbing", c.sparse);
    json theirs_args = c.action, ours_args = c.action;
    theirs_args.insert(theirs_args.end(), {"--pathspec-file-nul", "--pathspec-from-file=-"});
    ours_args.insert(ours_args.end(), {"--pathspec-from-file=-", "--pathspec-file-nul"});
    const json theirs = ok("ssh_git_run", {{"top", theirs_top}, {"args", theirs_args}, {"inputHex", hex(c.paths)}});
    const json ours = ok("ssh_git_run", {{"top", ours_top}, {"args", ours_args}, {"inputHex", hex(c.paths)}});
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours["status"] != 0, c.fails) << ours.dump();
    EXPECT_EQ(state(ours_top), state(theirs_top));
  }
  // The status the panel reads names both.
  const std::string top = build("status", false);
  std::map<std::string, json> more;
  const json status = ok("ssh_git_status", {{"top", top}});
  for (const auto& f : status["files"])
    if (f.size() > 2) more[f[0].get<std::string>()] = f[2];
  EXPECT_EQ(more["new.txt"], (json{{"from", "old.txt"}}));
  EXPECT_EQ(more["\xef\xbf\xbd.txt"], (json{{"bytes", "ff2e747874"}}));
  EXPECT_EQ(more.size(), 2u);
  // Both, or hex that is not pairs of digits, are refused.
  EXPECT_FALSE(call("ssh_git_run", {{"id", "srv"}, {"top", top}, {"args", {"status"}}, {"input", ""}, {"inputHex", ""}}));
  EXPECT_FALSE(call("ssh_git_run", {{"id", "srv"}, {"top", top}, {"args", {"status"}}, {"inputHex", "f"}}));
  EXPECT_FALSE(call("ssh_git_run", {{"id", "srv"}, {"top", top}, {"args", {"status"}}, {"inputHex", "FF"}}));
}

TEST_F(SshGit, ForeignRepositoryIsRefusedUntilTrusted) {
  ASSERT_TRUE(sshd_.ok());
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second account";
  const std::string top = repo("site");
  // No sshd_.give() may follow, since it would hand the repository back to the login user. The
  // .gitconfig stays with that user, so the trust step can write to it.
  sh("chown -R root " + q(top));

  EXPECT_EQ(failed("ssh_git_status", {{"top", top}}),
            (json{{"zova", "ssh.gitUnsafe"}, {"message", "git refuses " + top + ": owned by another user"}, {"detail", top}}));
  EXPECT_EQ(failed("ssh_git_status", {{"top", top}, {"bare", true}})["zova"], "ssh.gitUnsafe");
  EXPECT_EQ(failed("ssh_git_head_text", {{"path", top + "/a.txt"}}),
            (json{{"zova", "ssh.gitUnsafe"},
                  {"message", "git refuses " + top + "/a.txt: owned by another user"},
                  {"detail", top + "/a.txt"}}));
  // A free-form run does not turn the refusal into ssh.gitUnsafe as status and head text do; git's
  // own status and stderr come back as they are.
  const json run = ok("ssh_git_run", {{"top", top}, {"args", {"status"}}});
  EXPECT_NE(run["status"], 0);
  EXPECT_NE(run["stderr"].get<std::string>().find("dubious ownership"), std::string::npos);

  EXPECT_EQ(ok("ssh_git_trust", {{"top", top}}), nullptr);
  // The second call must succeed without adding a second entry. The count below searches up to the
  // line break, so a longer path with the same beginning would not be counted.
  EXPECT_EQ(ok("ssh_git_trust", {{"top", top}}), nullptr);
  const std::string config = read_text(home(".gitconfig"));
  std::size_t count = 0;
  for (std::size_t at = config.find("directory = " + top + "\n"); at != std::string::npos;
       at = config.find("directory = " + top + "\n", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << config;
  EXPECT_EQ(ok("ssh_git_status", {{"top", top}})["branch"], "main");
  EXPECT_EQ(ok("ssh_git_head_text", {{"path", top + "/a.txt"}}), "one\n");
}

TEST_F(SshGit, TrustFailureIsSshGit) {
  ASSERT_TRUE(sshd_.ok());
  // A global configuration git cannot write: a folder in its place.
  std::filesystem::remove(home(".gitconfig"));
  std::filesystem::create_directories(home(".gitconfig"));
  sshd_.give(home());
  const json e = failed("ssh_git_trust", {{"top", "/srv/x"}});
  EXPECT_EQ(e["zova"], "ssh.git");
  EXPECT_NE(e["message"], "");
  EXPECT_EQ(e["detail"], e["message"]);
}

TEST_F(SshGit, Discovery) {
  ASSERT_TRUE(sshd_.ok());
  const std::string top = repo("www/app");
  std::filesystem::create_directories(top + "/public");
  sh("git init -q --bare " + q(home("www/repos/a.git")));
  // A folder that is only named like a bare repository must not be listed, and neither must the
  // real repository under logs/old.
  std::filesystem::create_directories(home("www/repos/c.git"));
  std::filesystem::create_directories(home("www/logs/old"));
  sh("git init -q " + q(home("www/logs/old")));
  sshd_.give(home());

  // The search starts in a subfolder, so the repository has to be found above it.
  EXPECT_EQ(ok("ssh_git_repositories", {{"dir", top + "/public"}}), (json{{"git", true}, {"repos", {top}}, {"bare", json::array()}}));
  // The trailing slash must not show up as a double slash in the paths returned. They are compared
  // as a set because their order is not fixed, and the bare repository is expected in both lists.
  const json www = ok("ssh_git_repositories", {{"dir", home("www") + "/"}});
  EXPECT_EQ(www["git"], true);
  EXPECT_EQ(std::set<std::string>(www["repos"].begin(), www["repos"].end()),
            (std::set<std::string>{top, home("www/repos/a.git")}));
  EXPECT_EQ(www["bare"], json{home("www/repos/a.git")});
  EXPECT_EQ(failed("ssh_git_repositories", {{"dir", home("nope")}}),
            (json{{"zova", "ssh.sftp"}, {"message", "sftp: no such folder: " + home("nope")}, {"detail", "no such folder: " + home("nope")}}));
  EXPECT_EQ(ok("ssh_git_repositories", {{"dir", home("www") + std::string(1, '\0')}}), nullptr);

  // A server without git still lists what find met.
  stub_path({}, true);
  // The PATH now holds nothing but the stub folder, so these three links are all a remote command
  // can find by name, and git is not among them.
  stub_link({"sh", "find", "timeout"});
  EXPECT_EQ(ok("ssh_git_repositories", {{"dir", top + "/public"}}), (json{{"git", false}, {"repos", {top}}, {"bare", json::array()}}));
  EXPECT_EQ(ok("ssh_git_status", {{"top", top}}), nullptr);
  EXPECT_EQ(ok("ssh_git_head_text", {{"path", top + "/a.txt"}}), nullptr);
  // 127 is the shell's status for a command it cannot find. The run passes it on as a normal
  // reply, while trust reports an error.
  EXPECT_EQ(ok("ssh_git_run", {{"top", top}, {"args", {"status"}}})["status"], 127);
  EXPECT_EQ(failed("ssh_git_trust", {{"top", top}})["zova"], "ssh.git");
}

// Paths reach the server's git as names, never as patterns: an action on one of a set of
// look-alike names touches that file alone, as the panel sends it and as the history asks.
TEST_F(SshGit, PathsAreNamesNotPatterns) {
  ASSERT_TRUE(sshd_.ok());
  const std::vector<std::string> names = {"r[1].txt", "r1.txt", "*.txt", ":x", "x", "a?b", "acb"};
  const std::string top = home("look");
  // Git as the test runs it, then the files handed back to the login user.
  const auto git = [&](const std::string& args) {
    sh("cd " + q(top) + " && HOME=" + q(home()) + " git -c safe.directory='*' " + args);
    sshd_.give(home());
  };
  std::filesystem::create_directories(top);
  git("init -q");
  // One commit per file with the name as its subject, so the history check below can tell by the
  // subjects alone whether another file's commits slipped in.
  for (const auto& n : names) {
    // Contents of their own: the history's --follow would take a twin for a copy.
    write_text(top + "/" + n, "old " + n + "\n");
    git("add -A");
    git("commit -qm " + q(n));
  }
  const auto run = [&](json args, const std::string& name) {
    args.push_back("--pathspec-from-file=-");
    args.push_back("--pathspec-file-nul");
    EXPECT_EQ(ok("ssh_git_run", {{"top", top}, {"args", args}, {"input", name + std::string(1, '\0')}})["status"], 0);
  };
  const auto codes = [&] {
    std::map<std::string, std::string> out;
    const json status = ok("ssh_git_status", {{"top", top}});
    for (const auto& f : status["files"]) out[f[0]] = f[1];
    return out;
  };
  // Every file with `code`, but `name` with `its` (absent when empty).
  const auto all = [&](const std::string& code, const std::string& name, const std::string& its) {
    std::map<std::string, std::string> out;
    for (const auto& n : names)
      if (n != name || !its.empty()) out[n] = n == name ? its : code;
    return out;
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    for (const auto& n : names) write_text(top + "/" + n, "new\n");
    // The index goes back to the commit while the files keep "new", so every name starts the stage
    // step as " M". The unstage and discard steps set their own starting point in the same way, by
    // staging or resetting everything.
    git("reset -q");
    run({"add", "-A"}, name);
    EXPECT_EQ(codes(), all(" M", name, "M ")) << "stage";
    git("add -A");
    run({"restore", "--staged"}, name);
    EXPECT_EQ(codes(), all("M ", name, " M")) << "unstage";
    git("reset -q");
    run({"restore", "--worktree"}, name);
    EXPECT_EQ(codes(), all(" M", name, "")) << "discard";
    EXPECT_EQ(ok("ssh_git_run", {{"top", top}, {"args", {"log", "--format=%s", "--follow", "--", name}}})["stdout"], name + "\n")
        << "history";
  }
}

TEST_F(SshGit, StalledStepsEndAtTheLimit) {
  ASSERT_TRUE(sshd_.ok());
  const std::string top = repo("app");
  ssh.step_limit = std::chrono::milliseconds(1500);
  // The stubs sleep far longer than the 1.5 second limit, so a prompt reply can only come from the
  // limit. Each command then has its own result: null, a bare record without a branch, a listing
  // with git false, or the error ssh.git.
  stub_path({{"git", "sleep 20"}, {"find", "sleep 20"}});
  EXPECT_EQ(ok("ssh_git_status", {{"top", top}}), nullptr);
  EXPECT_EQ(ok("ssh_git_status", {{"top", top}, {"bare", true}})["branch"], nullptr);
  EXPECT_EQ(ok("ssh_git_head_text", {{"path", top + "/a.txt"}}), nullptr);
  EXPECT_EQ(ok("ssh_git_repositories", {{"dir", top}}), (json{{"git", false}, {"repos", json::array()}, {"bare", json::array()}}));
  EXPECT_EQ(failed("ssh_git_trust", {{"top", top}})["zova"], "ssh.git");
  // The connection lives on.
  std::filesystem::remove(home(".ssh/environment"));
  // Without the environment file the next command gets the usual PATH again. There is no new
  // connect(), so a real answer shows that the stalled steps ended without taking the session
  // down.
  EXPECT_EQ(ok("ssh_git_status", {{"top", top}})["branch"], "main");
}

}  // namespace
}  // namespace app
