/*
 * Builds one shell line for each git step on the server, runs it through the exec callable the
 * caller passes in, and judges the exit status, output and error text. A line is made by one of
 * the text functions and wrapped by remote_git_command before it runs. A failed connection becomes
 * an SSH error, an ownership refusal gets its own code, and git's other failures are an empty
 * answer or an error with git's text, depending on the step. Path actions with input go through
 * RemoteSide, which lets git::run_path_action drive several such lines. Nothing is kept between
 * calls.
 */
#include "core/ssh/remote/git.h"

#include <charconv>

#include "base/utf8.h"
#include "core/git/path_actions.h"
#include "core/ssh/sftp/primitives.h"
#include "core/strings.h"

namespace core::ssh::remote {

namespace {

// Matched against git's English message, which holds because remote_git_command sets the C locale.
constexpr std::string_view kDubious = "dubious ownership";

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A path is quoted here for the inner shell, and remote_git_command quotes the whole text once
// more, so blanks and quotes in a name survive both shells.
std::string q(std::string_view s) { return shell_single_quote(s); }

// A command that ended without reporting an exit status counts as failed.
bool succeeded(const ExecOutput& out) { return out.status && *out.status == 0; }

// Keeps the order of discovery. One repository can be reported twice: a folder holding .git itself
// prints both "up:0" and "./.git", and both lead to the same path.
void append_once(std::vector<std::string>& list, std::string item) {
  for (const auto& x : list)
    if (x == item) return;
  list.push_back(std::move(item));
}

// Folders the repository search does not enter. The names go into the find expression unquoted, so
// an entry must hold no blanks or shell pattern characters.
constexpr std::string_view kProjectSkipDirs[] = {"node_modules", "vendor", "bower_components", "target",
                                                 "dist",         "build",  "out",              "storage",
                                                 "bootstrap",    "public", "venv",             "__pycache__"};
constexpr std::string_view kServerSkipDirs[] = {"Maildir", "mail",     "homes",  "logs",    "log",
                                                "tmp",     "cache",    "sessions", "uploads", "virtualmin-backup",
                                                "backup",  "backups",  "awstats", "cgi-bin"};
// Applies only where the server has a `timeout` command; elsewhere the search is bounded by the
// step's own limit.
constexpr int kSearchSeconds = 15;
// Counts the .git entry itself: "./a/b/c/d/.git" lies at depth 5, so a work tree is found at most
// four folders below the start.
constexpr int kSearchDepth = 5;
// The status of the script's "exit 3" in repo_discovery_text; the two must change together.
constexpr std::uint32_t kMissingFolder = 3;

}  // namespace

// The login shell has to understand just one quoted word; the rest is read by sh. The variables
// are exported as separate statements because the text usually begins with `cd … &&`, so a prefix
// assignment would not reach git. Without optional locks, a status does not take the index lock
// merely to refresh it.
std::string remote_git_command(std::string_view text) {
  std::string line = "LC_ALL=C; export LC_ALL; GIT_OPTIONAL_LOCKS=0; export GIT_OPTIONAL_LOCKS; ";
  line += text;
  return "sh -c " + q(line);
}

// Unsafe carries no text, since its message is built later from the path.
RemoteGitError remote_git_failure(std::string_view stderr_bytes) {
  const std::string text = base::utf8_lossy(stderr_bytes);
  if (text.find(kDubious) != std::string::npos) return {RemoteGitError::Kind::Unsafe, std::nullopt, {}};
  return {RemoteGitError::Kind::GitFailed, std::nullopt, std::string(base::trim_unicode_white_space(text))};
}

CommandError remote_git_error_to_command_error(const RemoteGitError& error, std::string_view path) {
  switch (error.kind) {
    case RemoteGitError::Kind::Unsafe:
      return CommandError("ssh.gitUnsafe", "git refuses " + std::string(path) + ": owned by another user",
                          std::string(path));
    case RemoteGitError::Kind::GitFailed: return CommandError::with_text("ssh.git", error.text);
    case RemoteGitError::Kind::Ssh: break;
  }
  // The empty error is used when the kind is Ssh but no SshError was set.
  return command_error_from_ssh(error.ssh.value_or(SshError::ssh("")));
}

// With -z, names arrive unquoted and end in NUL, so the raw bytes go to git::parse_git_status
// without decoding.
std::string git_status_text(std::string_view top) {
  return "cd " + q(top) + " && git status --porcelain=v1 -z -b --untracked-files=all --ignored=matching";
}

// Also works on a branch without commits. It fails on a detached HEAD, which remote_git_status
// reports as a record without a branch.
std::string git_bare_branch_text(std::string_view top) { return "cd " + q(top) + " && git symbolic-ref --short HEAD"; }

// "HEAD:./name" is resolved from the current folder, so the top of the repository need not be
// known: /srv/a/b.txt runs in /srv/a and shows HEAD:./b.txt.
std::string git_head_text_text(std::string_view path) {
  const auto [parent, name] = sftp::split_remote_path(path);
  return "cd " + q(parent) + " && git show " + q("HEAD:./" + std::string(name));
}

// The exports keep git from waiting for a person: it fails instead of asking for credentials on a
// terminal, ":" accepts an edited message unchanged, and cat replaces the pager.
std::string git_run_text(std::string_view top, std::span<const std::string> args, const std::optional<std::string>& input,
                         bool literal) {
  std::string text =
      "GIT_TERMINAL_PROMPT=0; export GIT_TERMINAL_PROMPT; GIT_EDITOR=:; export GIT_EDITOR; GIT_PAGER=cat; export "
      "GIT_PAGER; cd " +
      q(top) + " && ";
  // The input comes through the channel, never on the command line: a server refuses a
  // line past 128 KiB, and a NUL would cut it.
  // Paths are names, never patterns, as locally.
  text += literal ? "git -c core.quotepath=false --literal-pathspecs" : "git -c core.quotepath=false";
  for (const auto& a : args) text += " " + q(a);
  // Git never waits on a channel that nothing writes to or closes.
  if (!input) text += " </dev/null";
  return text;
}

// Links are tested first because -d, -f and -e follow them, so a dangling link would otherwise
// count as missing. IFS= and -r keep blanks and backslashes in names. Letters are printed without
// separators, so position alone ties them to paths: a file followed by a missing name gives "fm".
std::string git_look_text(std::string_view top) {
  // The names come on standard input, one a line, and are only ever expanded quoted. A folder
  // that cannot be entered is unknown: what lies in it would look missing.
  return "cd " + q(top) +
         " && while IFS= read -r p; do if [ -L \"./$p\" ]; then c=l; elif [ -d \"./$p\" ]; then if [ -e "
         "\"./$p/.git\" ] || [ -L \"./$p/.git\" ]; then c=g; elif [ -x \"./$p\" ]; then c=d; else c=o; fi; "
         "elif [ -f \"./$p\" ]; then c=f; elif [ -e \"./$p\" ]; then c=o; else c=m; fi; printf %s \"$c\"; done";
}

// grep compares whole lines as fixed text, so /srv/a is not taken as present because of /srv/ab.
// With no values configured grep finds nothing and the add runs.
std::string git_trust_text(std::string_view top) {
  const std::string folder = q(top);
  return "git config --global --get-all safe.directory | grep -qxF " + folder +
         " || git config --global --add safe.directory " + folder;
}

// Prints the marker lines that parse_repo_discovery reads, so a changed marker must change there
// too. It looks at the folder itself, then climbs at most 64 parents to the nearest .git, then
// searches downward.
std::string repo_discovery_text(std::string_view dir) {
  std::string skip;
  for (auto name : kProjectSkipDirs) skip += " -o -name " + std::string(name);
  for (auto name : kServerSkipDirs) skip += " -o -name " + std::string(name);
  // The cd comes first because the later statements work on relative paths. $limit is expanded
  // unquoted so that it splits into command and seconds, or vanishes when empty. -mindepth 1 keeps
  // "." from matching '.*', which would prune the whole search. The final exit 0 leaves 3 as the
  // one status with a meaning.
  const std::string statements[] = {
      "cd " + q(dir) + " 2>/dev/null || exit 3",
      "command -v git >/dev/null 2>&1 && echo git:yes",
      "test -f HEAD && test -d objects && test -d refs && echo self-bare",
      "n=0",
      "d=.",
      "while test $n -lt 64; do if test -e \"$d/.git\"; then echo up:$n; break; fi; test \"$(cd \"$d\" && pwd)\" = / "
      "&& break; d=\"$d/..\"; n=$((n+1)); done",
      "limit=",
      "command -v timeout >/dev/null 2>&1 && limit=\"timeout " + std::to_string(kSearchSeconds) + "\"",
      "$limit find . -mindepth 1 -maxdepth " + std::to_string(kSearchDepth) +
          " \\( -name .git -o -type d -name '*.git' \\) -print -prune -o -type d \\( -name '.*'" + skip +
          " \\) -prune 2>/dev/null | while read -r p; do case \"$p\" in */.git) echo \"$p\";; *) test -f \"$p/HEAD\" "
          "&& test -d \"$p/objects\" && test -d \"$p/refs\" && echo \"bare:$p\";; esac; done",
      "exit 0",
  };
  std::string text;
  for (const auto& s : statements) text += (text.empty() ? "" : "; ") + s;
  return text;
}

std::expected<std::optional<git::GitStatus>, CommandError> remote_git_status(const RemoteExec& exec,
                                                                             const std::string& top, bool bare,
                                                                             std::chrono::milliseconds limit) {
  if (has_nul(top)) return std::nullopt;
  auto out = exec(remote_git_command(bare ? git_bare_branch_text(top) : git_status_text(top)), limit);
  // A time limit is let through here: a bare repository still gets its record, and any other
  // answers none.
  if (!out && !out.error().timed_out) return std::unexpected(command_error_from_ssh(out.error().error));
  if (bare) {
    // A bare repository always gets its record; what fails leaves it without a branch.
    git::GitStatus status;
    status.top = top;
    status.bare = true;
    if (!out) return status;
    if (succeeded(*out)) {
      std::string branch(base::trim_unicode_white_space(base::utf8_lossy(out->out)));
      if (!branch.empty()) status.branch = std::move(branch);
    } else if (auto e = remote_git_failure(out->err); e.kind == RemoteGitError::Kind::Unsafe) {
      return std::unexpected(remote_git_error_to_command_error(e, top));
    }
    return status;
  }
  if (!out) return std::nullopt;
  if (!succeeded(*out)) {
    if (auto e = remote_git_failure(out->err); e.kind == RemoteGitError::Kind::Unsafe)
      return std::unexpected(remote_git_error_to_command_error(e, top));
    // Other failures, such as a folder that is no repository, mean "no status" and not an error.
    return std::nullopt;
  }
  return git::parse_git_status(top, out->out);
}

std::expected<std::optional<std::string>, CommandError> remote_git_head_text(const RemoteExec& exec,
                                                                             const std::string& path,
                                                                             std::chrono::milliseconds limit) {
  if (has_nul(path)) return std::nullopt;
  auto out = exec(remote_git_command(git_head_text_text(path)), limit);
  if (!out) {
    if (out.error().timed_out) return std::nullopt;
    return std::unexpected(command_error_from_ssh(out.error().error));
  }
  // Invalid UTF-8 is replaced, so the text need not match the committed bytes.
  if (succeeded(*out)) return base::utf8_lossy(out->out);
  if (auto e = remote_git_failure(out->err); e.kind == RemoteGitError::Kind::Unsafe)
    return std::unexpected(remote_git_error_to_command_error(e, path));
  // A file absent from HEAD, or a repository without commits, ends here.
  return std::nullopt;
}

namespace {

// The server's git and files, each step one command over the connection.
class RemoteSide final : public git::GitSide {
 public:
  // Holds references only, so the callable and the path must outlive the object.
  RemoteSide(const RemoteExecWithInput& exec, const std::string& top) : exec_(exec), top_(top) {}

  // None means the connection gave no answer. A git run that failed is still a result, with its
  // status and error text.
  std::optional<git::GitCallOutput> git(std::span<const std::string> args, const std::optional<std::string>& input,
                                        bool literal, bool) override {
    auto out = exec_(remote_git_command(git_run_text(top_, args, input, literal)), input);
    if (!out) {
      if (!error) error = command_error_from_ssh(out.error().error);
      return std::nullopt;
    }
    git::GitCallOutput run{std::nullopt, std::move(out->out), std::move(out->err)};
    if (out->status) run.status = static_cast<int>(*out->status);
    return run;
  }

  std::optional<std::string> look(std::span<const std::string> paths) override {
    // A name with a line break cannot be one line: "unknown", which leaves it to porcelain.
    std::string asked;
    // Maps each answered letter back to its path. For "a", "b\nc", "d" the server is asked about
    // "a" and "d", kept is {0, 2}, and the answer "fm" becomes "fom".
    std::vector<size_t> kept;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (paths[i].find('\n') != std::string::npos) continue;
      asked.append(paths[i]).push_back('\n');
      kept.push_back(i);
    }
    std::string letters(paths.size(), 'o');
    if (kept.empty()) return letters;
    auto out = exec_(remote_git_command(git_look_text(top_)), asked);
    // With a different number of letters, none could be matched to its path, so the whole answer
    // is dropped.
    if (!out || !succeeded(*out) || out->out.size() != kept.size()) return std::nullopt;
    for (size_t i = 0; i < kept.size(); ++i) letters[kept[i]] = out->out[i];
    return letters;
  }

  // The error of the first git call that got no answer. git() itself can return only none, so
  // remote_git_run takes the reason from here.
  std::optional<CommandError> error;

 private:
  const RemoteExecWithInput& exec_;
  const std::string& top_;
};

}  // namespace

std::expected<git::GitRunOutput, CommandError> remote_git_run(const RemoteExecWithInput& exec, const std::string& top,
                                                              std::span<const std::string> args,
                                                              const std::optional<std::string>& input) {
  // Takes the plumbing route only when there is input and the arguments are a known path action;
  // the rest runs as one command with the input passed along.
  if (input && git::path_action_of(args) && !has_nul(top)) {
    RemoteSide side(exec, top);
    auto run = git::run_path_action(side, args, *input);
    if (!run) return std::unexpected(side.error.value_or(command_error_from_ssh(SshError::ssh(""))));
    return std::move(*run);
  }
  auto out = exec(remote_git_command(git_run_text(top, args, input)), input);
  if (!out) return std::unexpected(command_error_from_ssh(out.error().error));
  git::GitRunOutput run;
  if (out->status) run.status = static_cast<int>(*out->status);
  run.stdout_text = base::utf8_lossy(out->out);
  run.stderr_text = base::utf8_lossy(out->err);
  return run;
}

std::expected<void, CommandError> remote_git_trust(const RemoteExec& exec, const std::string& top,
                                                   std::chrono::milliseconds limit) {
  if (has_nul(top)) return {};
  auto out = exec(remote_git_command(git_trust_text(top)), limit);
  if (!out) {
    // Out of time: failed as git's own failures are, with the limit's text.
    if (out.error().timed_out) return std::unexpected(CommandError::with_text("ssh.git", out.error().error.text));
    return std::unexpected(command_error_from_ssh(out.error().error));
  }
  if (succeeded(*out)) return {};
  return std::unexpected(remote_git_error_to_command_error(remote_git_failure(out->err), top));
}

// Trailing slashes are cut from a base of two or more characters, so "/srv/" becomes "/srv" while
// "/" stays. Unknown lines are ignored.
RemoteRepositories parse_repo_discovery(std::string_view dir, std::string_view output) {
  std::string base(dir);
  if (base.size() >= 2)
    while (!base.empty() && base.back() == '/') base.pop_back();
  const auto join = [&](std::string_view rel) {
    if (rel.empty()) return base;
    return base + (!base.empty() && base.back() == '/' ? "" : "/") + std::string(rel);
  };
  // These are views into `base`, which must not change from here on.
  std::vector<std::string_view> components;
  for (std::size_t i = 0; i < base.size();) {
    const std::size_t slash = base.find('/', i);
    const std::size_t end = slash == std::string::npos ? base.size() : slash;
    if (end > i) components.push_back(std::string_view(base).substr(i, end - i));
    i = end + 1;
  }

  RemoteRepositories r;
  const std::string text = base::utf8_lossy(output);
  for (std::string_view line : split_lines(text)) {
    if (line == "git:yes") {
      r.git = true;
    } else if (line == "self-bare") {
      append_once(r.repos, base);
      append_once(r.bare, base);
    } else if (line.starts_with("bare:./")) {
      std::string_view rel = line.substr(7);
      while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
      append_once(r.repos, join(rel));
      append_once(r.bare, join(rel));
    } else if (line.starts_with("up:")) {
      auto n = parse_unsigned(base::trim_unicode_white_space(line.substr(3)));
      // More steps up than the path has components cannot be placed, so the line is skipped.
      if (!n || *n > components.size()) continue;
      // For /srv/www/app, "up:1" keeps two of three components and gives /srv/www; "up:3" gives
      // "/".
      std::string top = "/";
      for (std::size_t i = 0; i < components.size() - *n; ++i)
        top += (i ? "/" : "") + std::string(components[i]);
      append_once(r.repos, std::move(top));
    } else if (line == "./.git") {
      append_once(r.repos, base);
    } else if (line.starts_with("./") && line.size() >= 7 && line.ends_with("/.git")) {
      // The 7 is "./" plus "/.git": "./a/.git" has 8 characters, leaving "a".
      append_once(r.repos, join(line.substr(2, line.size() - 7)));
    }
  }
  return r;
}

std::expected<std::optional<RemoteRepositories>, CommandError> remote_git_repositories(const RemoteExec& exec,
                                                                                       const std::string& dir,
                                                                                       std::chrono::milliseconds limit) {
  if (has_nul(dir)) return std::nullopt;
  auto out = exec(remote_git_command(repo_discovery_text(dir)), limit);
  if (!out) {
    // The lines printed before the limit are not available here, so even `git` stays false.
    if (out.error().timed_out) return RemoteRepositories{};
    return std::unexpected(command_error_from_ssh(out.error().error));
  }
  // Other statuses are not treated as failures; whatever lines were printed are parsed.
  if (out->status && *out->status == kMissingFolder)
    return std::unexpected(command_error_from_ssh(SshError::sftp("no such folder: " + dir)));
  return parse_repo_discovery(dir, out->out);
}

}  // namespace core::ssh::remote
