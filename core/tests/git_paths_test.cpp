// The Git panel's path actions on plumbing against real git: each touches exactly the named
// paths among look-alikes that match them as patterns, and leaves the index, the files and the
// reply as the porcelain command does on a twin repository (new, deleted, renamed,
// conflicted, intent-to-add, ignored, missing, nested, linked, unborn), also for 12,000 paths;
// each here and through the server's runner, the server played by this machine's own sh.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "base/tests/test_util.h"
#include "core/git/path_actions.h"
#include "core/git/process.h"
#include "core/ssh/remote/git.h"

namespace core::git {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::write_file;
using Args = std::vector<std::string>;
using Paths = std::vector<std::string>;

const Args kStage = {"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"};
const Args kUnstage = {"restore", "--staged", "--pathspec-from-file=-", "--pathspec-file-nul"};
const Args kUntrack = {"rm", "--cached", "-r", "-q", "--pathspec-from-file=-", "--pathspec-file-nul"};
const Args kRestore = {"restore", "--worktree", "--pathspec-from-file=-", "--pathspec-file-nul"};

std::string nul_list(const Paths& paths) {
  std::string out;
  for (const auto& p : paths) out.append(p).push_back('\0');
  return out;
}

Paths split_nul(const std::string& text) {
  Paths out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\0', pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

enum class Side { Local, Server };

class GitPaths : public ::testing::TestWithParam<Side> {
 protected:
  void SetUp() override {
    if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", (dir_ / "gitconfig").c_str(), 1);
    // Twins commit alike whenever each is built: a submodule's commit is part of the index.
    ::setenv("GIT_AUTHOR_DATE", "2020-01-01T00:00:00Z", 1);
    ::setenv("GIT_COMMITTER_DATE", "2020-01-01T00:00:00Z", 1);
    write_file(dir_ / "gitconfig", "[user]\n\tname = Tester\n\temail = t@example.com\n[init]\n\tdefaultBranch = main\n");
  }
  std::string p(const std::string& rel) const { return (dir_ / rel).string(); }

  // Our command, on this system or through the server's runner; each server command counted.
  std::optional<GitRunOutput> ours(const std::string& top, const Args& args, const std::string& input) {
    if (GetParam() == Side::Local) {
      auto out = run_git_command(top, args, input);
      EXPECT_TRUE(out);
      return out ? std::optional(*out) : std::nullopt;
    }
    const ssh::remote::RemoteExecWithInput exec = [this](const std::string& line, const std::optional<std::string>& in)
        -> std::expected<ssh::ExecOutput, ssh::remote::ExecFailure> {
      ++server_runs_;
      ProcessSpec spec;
      spec.argv = {"sh", "-c", line};
      spec.input = in;
      auto r = run_process(spec);
      if (!r) return std::unexpected(ssh::remote::ExecFailure{ssh::SshError::connect("gone"), false});
      ssh::ExecOutput out{r->out, r->err, std::nullopt};
      if (r->exit_code) out.status = static_cast<std::uint32_t>(*r->exit_code);
      return out;
    };
    auto out = ssh::remote::remote_git_run(exec, top, args, input);
    EXPECT_TRUE(out) << (out ? "" : out.error().message);
    return out ? std::optional(*out) : std::nullopt;
  }

  // git in a repository, by argument vector (names need no quoting); its standard output.
  std::string git(const std::string& repo, Args args, std::optional<std::string> input = std::nullopt) const {
    ProcessSpec spec;
    spec.argv = {"git", "-C", p(repo)};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.input = std::move(input);
    auto run = run_process(spec);
    EXPECT_TRUE(run && run->exit_code) << "git " << args.front();
    return run ? run->out : "";
  }
  void init(const std::string& repo) const {
    fs::create_directories(p(repo));
    git(repo, {"init", "-q"});
  }
  void file(const std::string& repo, const std::string& rel, const std::string& text) const {
    write_file(p(repo + "/" + rel), text);
  }
  void commit(const std::string& repo) const {
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "work"});
  }

  // Everything an action may change: the index with its flags, the status, every file.
  std::string state(const std::string& repo) const {
    std::string out = git(repo, {"ls-files", "-s", "-v", "-z"}) + "|" +
                      git(repo, {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignored=matching"});
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(p(repo)); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) files[fs::relative(it->path(), p(repo)).string()] = read_file(it->path());
    }
    for (const auto& [name, text] : files) out += "|" + name + "=" + text;
    return out;
  }

  // Status codes by path, from git's own porcelain output.
  std::map<std::string, std::string> codes(const std::string& repo) const {
    std::map<std::string, std::string> out;
    for (const auto& r : split_nul(git(repo, {"status", "--porcelain=v1", "-z", "--untracked-files=all"})))
      if (r.size() > 3) out[r.substr(3)] = r.substr(0, 2);
    return out;
  }

  // The same repository built twice: the porcelain command runs in one, ours in the other; the
  // replies and everything on disk must agree.
  GitRunOutput same_as_porcelain(const std::function<void(const std::string&)>& build, const Args& args,
                                 const Paths& paths, const std::string& top_rel = "") {
    build("porcelain");
    build("plumbing");
    const std::string suffix = top_rel.empty() ? "" : "/" + top_rel;
    auto theirs = run_git(p("porcelain" + suffix), args, nul_list(paths));
    auto ours = this->ours(p("plumbing" + suffix), args, nul_list(paths));
    EXPECT_TRUE(theirs && ours);
    if (!theirs || !ours) return {};
    EXPECT_EQ(ours->status, theirs->status) << theirs->stderr_text;
    if (theirs->status != 0) {
      EXPECT_EQ(*ours, *theirs);
    }
    EXPECT_EQ(state("plumbing"), state("porcelain"));
    return *ours;
  }

  // A repository with every kind of change: a resolved conflict, modified, deleted on disk,
  // deleted in the index, renamed, new, intent-to-add, ignored, in a folder.
  void every_kind(const std::string& repo) const {
    init(repo);
    for (const char* n : {"conflict.txt", "kept.txt", "gone.txt", "unstaged gone.txt", "old name.txt"})
      file(repo, n, std::string(n) + "\n");
    file(repo, "dir/inner.txt", "inner\n");
    file(repo, ".gitignore", "*.log\n");
    commit(repo);
    git(repo, {"switch", "-q", "-c", "other"});
    file(repo, "conflict.txt", "theirs\n");
    commit(repo);
    git(repo, {"switch", "-q", "main"});
    file(repo, "conflict.txt", "ours\n");
    commit(repo);
    git(repo, {"merge", "-q", "other"});  // stops at the conflict
    file(repo, "conflict.txt", "resolved\n");
    file(repo, "kept.txt", "changed\n");
    git(repo, {"rm", "-q", "gone.txt"});
    fs::remove(p(repo + "/unstaged gone.txt"));
    git(repo, {"mv", "old name.txt", "new name.txt"});
    file(repo, "fresh.txt", "fresh\n");
    file(repo, "intent.txt", "intent\n");
    git(repo, {"add", "-N", "intent.txt"});
    file(repo, "debug.log", "ignored\n");
    file(repo, "dir/inner.txt", "inner changed\n");
  }

  base::testing::TempDir dir_;
  int server_runs_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Sides, GitPaths, ::testing::Values(Side::Local, Side::Server),
                         [](const auto& info) { return info.param == Side::Local ? "Local" : "Server"; });

TEST(PathActionOf, OnlyTheFormsThatReadPathsFromInput) {
  const struct {
    Args args;
    std::optional<PathAction> action;
  } cases[] = {
      {kStage, PathAction::Stage},
      {kUnstage, PathAction::Unstage},
      {kUntrack, PathAction::Untrack},
      {kRestore, PathAction::Restore},
      {{"add", "-A", "--", "a.txt"}, std::nullopt},
      {{"add", "--pathspec-from-file=-", "--pathspec-file-nul"}, std::nullopt},
      {{"add", "-A", "--pathspec-from-file=-"}, std::nullopt},
      {{"add", "-A", "--pathspec-from-file=list", "--pathspec-file-nul"}, std::nullopt},
      {{"restore", "--staged", "--worktree", "--pathspec-from-file=-", "--pathspec-file-nul"}, std::nullopt},
      {{"rm", "--cached", "--pathspec-from-file=-", "--pathspec-file-nul"}, std::nullopt},
      {{"commit", "-F", "-"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_action_of(c.args), c.action) << c.args.front();
}

// Names that mean more as patterns, each beside a look-alike it would match as one.
const Paths kChosen = {"r[1].txt", "a?b.txt", "*", "-x", ":(glob)*", "a b.txt", "new\nline.txt", "ção.txt"};
const Paths kLookAlikes = {"r1.txt", "aXb.txt", "star.txt", "x", "glob.txt", "a", "new", "cao.txt"};

Paths all_names() {
  Paths all = kChosen;
  all.insert(all.end(), kLookAlikes.begin(), kLookAlikes.end());
  return all;
}

TEST_P(GitPaths, EachActionTouchesExactlyTheNamedPaths) {
  const auto committed = [&](const std::string& repo) {
    init(repo);
    for (const auto& n : all_names()) file(repo, n, "committed\n");
    commit(repo);
    for (const auto& n : all_names()) file(repo, n, "changed\n");
  };
  std::map<std::string, std::string> want;

  // New files too: ":" would start pathspec magic where git is asked whether one is ignored.
  Paths stage = kChosen;
  stage.push_back(":(glob)new[1].txt");
  same_as_porcelain(
      [&](const std::string& repo) {
        committed(repo);
        file(repo, ":(glob)new[1].txt", "new\n");
        file(repo, "new1.txt", "new\n");
      },
      kStage, stage);
  for (const auto& n : all_names()) want[n] = " M";
  for (const auto& n : kChosen) want[n] = "M ";
  want[":(glob)new[1].txt"] = "A ";
  want["new1.txt"] = "??";
  EXPECT_EQ(codes("plumbing"), want);

  fs::remove_all(p("porcelain"));
  fs::remove_all(p("plumbing"));
  same_as_porcelain(
      [&](const std::string& repo) {
        committed(repo);
        git(repo, {"add", "-A"});
      },
      kUnstage, kChosen);
  want.clear();
  for (const auto& n : all_names()) want[n] = "M ";
  for (const auto& n : kChosen) want[n] = " M";
  EXPECT_EQ(codes("plumbing"), want);

  fs::remove_all(p("porcelain"));
  fs::remove_all(p("plumbing"));
  same_as_porcelain(committed, kRestore, kChosen);
  want.clear();
  for (const auto& n : kLookAlikes) want[n] = " M";
  EXPECT_EQ(codes("plumbing"), want);
  for (const auto& n : kChosen) EXPECT_EQ(read_file(p("plumbing/" + n)), "committed\n") << n;
}

TEST_P(GitPaths, EveryKindOfChangeAsThePorcelainCommandLeavesIt) {
  const auto build = [&](const std::string& repo) {
    fs::remove_all(p(repo));
    every_kind(repo);
  };
  // The panel's rows: unstaged ones are staged or restored, staged ones unstaged.
  const Paths unstaged = {"conflict.txt", "kept.txt", "unstaged gone.txt", "fresh.txt", "intent.txt", "dir/inner.txt"};
  const Paths staged = {"conflict.txt", "gone.txt", "new name.txt"};
  const struct {
    const char* name;
    Args args;
    Paths paths;
    bool fails;
  } cases[] = {
      {"stage the listed changes", kStage, unstaged, false},
      {"stage a renamed file's both sides", kStage, {"new name.txt", "old name.txt"}, true},
      {"stage an ignored file: add's refusal", kStage, {"kept.txt", "debug.log"}, true},
      {"stage a path that is nowhere: add's error", kStage, {"kept.txt", "nowhere.txt"}, true},
      {"stage a folder", kStage, {"dir"}, false},
      {"unstage the listed changes", kUnstage, staged, false},
      {"unstage new files", kUnstage, {"fresh.txt", "intent.txt"}, true},
      {"unstage a path that is nowhere: restore's error", kUnstage, {"kept.txt", "nowhere.txt"}, true},
      {"restore the changed files", kRestore,
       {"kept.txt", "dir/inner.txt", "intent.txt", "new name.txt", "unstaged gone.txt"}, false},
      {"restore a conflicted file: restore's error", kRestore, {"kept.txt", "conflict.txt"}, true},
      {"untrack", kUntrack, {"fresh.txt", "intent.txt"}, true},
      {"untrack unchanged files", kUntrack, {"new name.txt", ".gitignore"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GitRunOutput out = same_as_porcelain(build, c.args, c.paths);
    EXPECT_EQ(out.status != 0, c.fails) << out.stderr_text;
  }
}

// Git's own answers where plumbing would differ: both names of a staged rename, an
// intent-to-add entry of a file committed empty (its flag no listing shows), a sparse cone
// whose porcelain refuses paths outside it, and names that are not UTF-8 beside their lossy
// look-alike.
TEST_P(GitPaths, RenamesIntentToAddSparseConesAndByteNamesAsThePorcelainCommandLeavesThem) {
  const std::string bad = "\xff.txt", lossy = "\xef\xbf\xbd.txt";
  const auto build = [&](const std::string& repo) {
    fs::remove_all(p(repo));
    init(repo);
    for (const auto& n : {std::string("old.txt"), std::string("in/a.txt"), std::string("out/b.txt"), bad, lossy})
      file(repo, n, n + "\n");
    file(repo, "empty.txt", "");
    commit(repo);
    git(repo, {"mv", "old.txt", "new.txt"});
    git(repo, {"rm", "-q", "--cached", "empty.txt"});
    git(repo, {"add", "-N", "empty.txt"});
    file(repo, bad, "changed\n");
    file(repo, lossy, "changed\n");
    file(repo, "n\xfe.txt", "new\n");
  };
  const auto sparse = [&](const std::string& repo) {
    build(repo);
    git(repo, {"sparse-checkout", "set", "--cone", "in"});
    file(repo, "out/b.txt", "changed\n");
    file(repo, "out/new.txt", "new\n");
    file(repo, "in/a.txt", "changed\n");
  };
  const struct {
    const char* name;
    std::function<void(const std::string&)> build;
    Args args;
    Paths paths;
    bool fails;
  } cases[] = {
      {"unstage a rename by both names", build, kUnstage, {"new.txt", "old.txt"}, false},
      {"unstage an intent-to-add entry of a file committed empty", build, kUnstage, {"empty.txt"}, false},
      {"stage an intent-to-add entry", build, kStage, {"empty.txt"}, false},
      {"restore an intent-to-add entry", build, kRestore, {"empty.txt"}, false},
      {"stage by bytes", build, kStage, {bad, "n\xfe.txt"}, false},
      {"restore by bytes", build, kRestore, {bad}, false},
      {"stage outside a sparse cone: add's refusal", sparse, kStage, {"in/a.txt", "out/new.txt", "out/b.txt"}, true},
      {"stage inside a sparse cone", sparse, kStage, {"in/a.txt"}, false},
      {"restore in a sparse cone", sparse, kRestore, {"in/a.txt"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GitRunOutput out = same_as_porcelain(c.build, c.args, c.paths);
    EXPECT_EQ(out.status != 0, c.fails) << out.stderr_text;
  }
  // What is left, in git's words: the rename undone, the empty file clean, the byte name alone restored.
  same_as_porcelain(build, kUnstage, {"new.txt", "old.txt", "empty.txt"});
  EXPECT_EQ(codes("plumbing"), (std::map<std::string, std::string>{
                                   {"old.txt", " D"}, {"new.txt", "??"}, {bad, " M"}, {lossy, " M"}, {"n\xfe.txt", "??"}}));
  same_as_porcelain(build, kRestore, {bad});
  EXPECT_EQ(read_file(p("plumbing/" + bad)), bad + "\n");
  EXPECT_EQ(read_file(p("plumbing/" + lossy)), "changed\n");
}

TEST_P(GitPaths, NestedRepositoriesSubmodulesLinksAndASubfolderGoThroughThePorcelainCommand) {
  const auto build = [&](const std::string& repo) {
    fs::remove_all(p(repo));
    init(repo);
    file(repo, "a.txt", "a\n");
    init(repo + "/inner");
    file(repo + "/inner", "x.txt", "x\n");
    commit(repo + "/inner");
    file(repo, "sub/b.txt", "b\n");
    commit(repo);
    file(repo, "a.txt", "changed\n");
    file(repo, "sub/b.txt", "changed\n");
    fs::create_directory_symlink("sub", p(repo + "/linked"));
    fs::create_symlink("a.txt", p(repo + "/a link"));
  };
  // "inner" is recorded as a submodule; a file inside it is no path of this repository.
  same_as_porcelain(build, kStage, {"a.txt", "inner/x.txt"});
  // A link is a file of its own; what lies beyond one is add's refusal.
  same_as_porcelain(build, kStage, {"a link", "a.txt"});
  EXPECT_NE(same_as_porcelain(build, kStage, {"a.txt", "linked/b.txt"}).status, 0);
  same_as_porcelain(build, kStage, {"inner", "a.txt"});
  same_as_porcelain(build, kRestore, {"b.txt"}, "sub");
  same_as_porcelain(build, kStage, {"b.txt"}, "sub");
}

TEST_P(GitPaths, WithoutACommitUnstagingFailsAndUntrackingRemoves) {
  const auto build = [&](const std::string& repo) {
    fs::remove_all(p(repo));
    init(repo);
    file(repo, "a.txt", "a\n");
    file(repo, "r[1].txt", "r\n");
    file(repo, "r1.txt", "r\n");
    file(repo, "changed.txt", "one\n");
    git(repo, {"add", "-A"});
    file(repo, "changed.txt", "two\n");
  };
  // The caller falls back to rm --cached on restore's error.
  EXPECT_NE(same_as_porcelain(build, kUnstage, {"a.txt"}).status, 0);
  same_as_porcelain(build, kUntrack, {"a.txt", "r[1].txt"});
  EXPECT_EQ(codes("plumbing"), (std::map<std::string, std::string>{
                                   {"a.txt", "??"}, {"changed.txt", "AM"}, {"r[1].txt", "??"}, {"r1.txt", "A "}}));
  // rm's refusal of a file changed both staged and on disk, in its own words.
  EXPECT_NE(same_as_porcelain(build, kUntrack, {"a.txt", "changed.txt"}).status, 0);
  same_as_porcelain(build, kStage, {"a.txt", "changed.txt"});
}

TEST_P(GitPaths, TwelveThousandPaths) {
  init("big");
  Paths names;
  for (int i = 0; i < 12000; ++i) names.push_back("d" + std::to_string(i % 10) + "/f[" + std::to_string(i) + "].txt");
  for (const auto& n : names) file("big", n, "one\n");
  file("big", "d0/f1.txt", "look-alike\n");
  commit("big");
  for (const auto& n : names) file("big", n, "two\n");
  file("big", "d0/f1.txt", "look-alike changed\n");

  // On the server: git's reads (the sparse setting among them), one look at the files when
  // staging, the one write; never one
  // command per path, nor the porcelain command alone.
  const auto run = [&](const Args& args, int server_runs) {
    server_runs_ = 0;
    auto out = ours(p("big"), args, nul_list(names));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 0) << out->stderr_text;
    if (GetParam() == Side::Server) EXPECT_EQ(server_runs_, server_runs);
  };
  const auto count = [&](const std::string& code) {
    const auto all = codes("big");
    return std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.second == code; });
  };
  run(kStage, 5);
  EXPECT_EQ(count("M "), 12000);
  EXPECT_EQ(codes("big")["d0/f1.txt"], " M");
  run(kUnstage, 5);
  EXPECT_EQ(count(" M"), 12001);
  run(kRestore, 4);
  EXPECT_EQ(codes("big"), (std::map<std::string, std::string>{{"d0/f1.txt", " M"}}));
  EXPECT_EQ(read_file(p("big/d9/f[11999].txt")), "one\n");
}

}  // namespace
}  // namespace core::git
