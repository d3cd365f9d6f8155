#include "core/git/path_actions.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/utf8.h"
#include "core/git/process.h"

namespace core::git {

namespace {

constexpr std::string_view kFromInput = "--pathspec-from-file=-";
constexpr std::string_view kNul = "--pathspec-file-nul";

using Paths = std::vector<std::string>;
using Args = std::vector<std::string>;

bool ok(const GitCallOutput& r) { return r.status == 0; }

std::string nul_list(const Paths& paths) {
  std::string out;
  for (const auto& p : paths) out.append(p).push_back('\0');
  return out;
}

// Records of a NUL-separated text; the empty one after the last NUL is no record.
std::vector<std::string_view> records(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\0', pos);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// A name plumbing takes as git's pathspec takes it: relative, normal, outside ".git". Anything
// else (an empty name matches every path) goes to the porcelain command.
bool plain_name(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t end = p.find('/', pos);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(pos, end - pos);
    if (part.empty() || part == "." || part == "..") return false;
    if (part.size() == 4 && (part[0] == '.') && (part[1] | 0x20) == 'g' && (part[2] | 0x20) == 'i' &&
        (part[3] | 0x20) == 't')
      return false;
    pos = end + 1;
  }
  return true;
}

// One entry of the index or of HEAD's tree.
struct Entry {
  std::string mode;
  std::string oid;
  int stage = 0;
  char tag = 'H';  // ls-files -v: lower case assume-unchanged, 'S' skip-worktree
};

// The chosen paths, and the folders above them.
class Chosen {
 public:
  explicit Chosen(const Paths& paths) {
    for (const auto& p : paths) {
      names_.insert(p);
      for (size_t at = p.find('/'); at != std::string::npos; at = p.find('/', at + 1))
        folders_.insert(std::string_view(p).substr(0, at));
    }
  }
  bool holds(std::string_view name) const { return names_.contains(name); }
  bool above_one(std::string_view name) const { return folders_.contains(name); }

 private:
  // Views into the caller's paths, which outlive this.
  std::unordered_set<std::string_view> names_, folders_;
};

// What a listing (the index, HEAD's tree) says of the chosen paths only, so that its size
// follows theirs: their entries, those that have entries below them (a listed path that is a
// folder matches everything below it), and the folders above them that are entries themselves
// (a submodule, a file).
class Listing {
 public:
  explicit Listing(const Chosen& chosen) : chosen_(&chosen) {}

  void add(std::string_view name, Entry e) {
    if (chosen_->holds(name)) by_name_[std::string(name)].push_back(std::move(e));
    if (chosen_->above_one(name)) entries_above_.emplace(name);
    for (size_t at = name.find('/'); at != std::string_view::npos; at = name.find('/', at + 1))
      if (const std::string_view dir = name.substr(0, at); chosen_->holds(dir)) with_below_.emplace(dir);
  }
  const std::vector<Entry>* find(const std::string& p) const {
    const auto it = by_name_.find(p);
    return it == by_name_.end() ? nullptr : &it->second;
  }
  bool has_below(const std::string& p) const { return with_below_.contains(p); }
  bool has_above(std::string_view p) const {
    for (size_t at = p.find('/'); at != std::string_view::npos; at = p.find('/', at + 1))
      if (entries_above_.contains(std::string(p.substr(0, at)))) return true;
    return false;
  }

 private:
  const Chosen* chosen_;
  std::unordered_map<std::string, std::vector<Entry>> by_name_;
  std::unordered_set<std::string> with_below_, entries_above_;
};

// "git ls-files -s -v -z": "T MODE OID STAGE\tPATH". None when it cannot be read.
std::optional<Listing> read_index(GitSide& side, const Chosen& chosen) {
  auto run = side.git(Args{"ls-files", "-s", "-v", "-z"}, std::nullopt, true, true);
  if (!run || !ok(*run)) return std::nullopt;
  Listing listing(chosen);
  for (const std::string_view r : records(run->out)) {
    const size_t tab = r.find('\t');
    if (tab == std::string_view::npos || r.size() < 2 || r[1] != ' ') return std::nullopt;
    const std::string_view head = r.substr(2, tab - 2);
    const size_t a = head.find(' '), b = head.rfind(' ');
    if (a == std::string_view::npos || a == b || b + 2 != head.size()) return std::nullopt;
    Entry e{std::string(head.substr(0, a)), std::string(head.substr(a + 1, b - a - 1)), head[b + 1] - '0', r[0]};
    // A sparse index holds folders as entries: their paths are not the index's.
    if (e.mode == "40000" || e.mode == "040000") return std::nullopt;
    listing.add(r.substr(tab + 1), std::move(e));
  }
  return listing;
}

// "git ls-tree -r -z --full-tree HEAD": "MODE TYPE OID\tPATH".
std::optional<Listing> read_head(GitSide& side, const Chosen& chosen) {
  auto run = side.git(Args{"ls-tree", "-r", "-z", "--full-tree", "HEAD"}, std::nullopt, true, true);
  if (!run || !ok(*run)) return std::nullopt;
  Listing listing(chosen);
  for (const std::string_view r : records(run->out)) {
    const size_t tab = r.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    const std::string_view head = r.substr(0, tab);
    const size_t a = head.find(' '), b = head.rfind(' ');
    if (a == std::string_view::npos || a == b) return std::nullopt;
    listing.add(r.substr(tab + 1), Entry{std::string(head.substr(0, a)), std::string(head.substr(b + 1)), 0, 'H'});
  }
  return listing;
}

// An entry of the empty blob may be an intent-to-add one, whose flag no listing shows and
// which porcelain and plumbing treat apart (restore --staged clears it; an equal entry left
// alone keeps it): such entries go to the porcelain command.
bool maybe_intent(const Entry& e) {
  return e.oid == "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391" ||
         e.oid == "473a0f4c3be8a93681a267e3b1e9a7dcda1185436fe141f7749120a303721813";
}

// An entry plumbing takes as porcelain does: no submodule, neither assume-unchanged nor
// skip-worktree (porcelain and plumbing read those flags apart), not perhaps intent-to-add.
bool plain_entry(const Entry& e) { return e.mode != "160000" && e.tag == 'H' && !maybe_intent(e); }

// The one merged entry of a path that plumbing may act on: no conflict, and plain.
const Entry* merged_entry(const std::vector<Entry>* entries) {
  if (!entries || entries->size() != 1) return nullptr;
  const Entry& e = entries->front();
  if (e.stage != 0 || !plain_entry(e)) return nullptr;
  return &e;
}

enum class Kind { Missing, File, Other };

// What the work tree holds at the paths plumbing may take, asked of the side once for them
// and their folders together: a folder above a path that is a link, not a folder, or another
// repository (its own ".git") makes it Other.
class WorkTree {
 public:
  // None when the side cannot look.
  static std::optional<WorkTree> look(GitSide& side, const Paths& paths) {
    std::unordered_set<std::string_view> seen;
    std::vector<std::string_view> asked;
    for (const std::string& p : paths) {
      for (size_t at = p.find('/'); at != std::string::npos; at = p.find('/', at + 1))
        if (const std::string_view d(p.data(), at); seen.insert(d).second) asked.push_back(d);
      if (seen.insert(p).second) asked.push_back(p);
    }
    const Paths names(asked.begin(), asked.end());
    auto letters = side.look(names);
    if (!letters || letters->size() != names.size()) return std::nullopt;
    WorkTree tree;
    for (size_t i = 0; i < names.size(); ++i) tree.letters_.emplace(names[i], (*letters)[i]);
    return tree;
  }

  Kind kind(const std::string& p) const {
    for (size_t at = p.find('/'); at != std::string::npos; at = p.find('/', at + 1)) {
      const char folder = letter(p.substr(0, at));
      if (folder == 'm') return Kind::Missing;
      if (folder != 'd') return Kind::Other;
    }
    const char here = letter(p);
    return here == 'f' || here == 'l' ? Kind::File : here == 'm' ? Kind::Missing : Kind::Other;
  }

 private:
  char letter(const std::string& p) const {
    const auto it = letters_.find(p);
    return it == letters_.end() ? 'o' : it->second;
  }

  std::unordered_map<std::string, char> letters_;
};

// The paths split: those plumbing does (and its input), those left to the porcelain command.
struct Plan {
  std::string plumbing_input;
  Paths porcelain;
};

std::optional<Plan> plan_stage(GitSide& side, const Paths& paths) {
  const Chosen chosen(paths);
  auto index = read_index(side, chosen);
  if (!index) return std::nullopt;
  std::vector<char> plain(paths.size());
  Paths looked;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    const auto* entries = index->find(p);
    plain[i] = plain_name(p) && !index->has_below(p) && !index->has_above(p);
    // A conflict is resolved by either; a submodule or a flagged entry stays with add.
    if (plain[i] && entries) plain[i] = std::all_of(entries->begin(), entries->end(), plain_entry);
    if (plain[i]) looked.push_back(p);
  }
  auto tree = WorkTree::look(side, looked);
  if (!tree) return std::nullopt;
  enum Way : char { kFast, kPorcelain, kIfNotIgnored };
  std::vector<Way> ways;
  ways.reserve(paths.size());
  Paths untracked;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    const auto* entries = index->find(p);
    bool plain_here = plain[i];
    const Kind kind = plain_here ? tree->kind(p) : Kind::Other;
    // A path neither in the index nor on disk is add's error; a folder is add's walk.
    if (kind == Kind::Other || (kind == Kind::Missing && !entries)) plain_here = false;
    ways.push_back(!plain_here ? kPorcelain : entries ? kFast : kIfNotIgnored);
    if (ways.back() == kIfNotIgnored) untracked.push_back(p);
  }
  // add refuses an ignored new file named to it; update-index would take it. check-ignore
  // takes no literal paths: "./" keeps a leading ":" from being read as pathspec magic, and
  // it answers each ignored path as it was given.
  std::unordered_set<std::string> ignored;
  if (!untracked.empty()) {
    std::string asked;
    for (const auto& p : untracked) asked.append("./").append(p).push_back('\0');
    auto run = side.git(Args{"check-ignore", "-z", "--stdin"}, std::move(asked), false, true);
    if (!run || (run->status != 0 && run->status != 1))
      return std::nullopt;
    for (const std::string_view r : records(run->out)) ignored.emplace(r);
  }
  // The porcelain list keeps the caller's order, so that the first refused path is the one
  // git names.
  Plan plan;
  for (size_t i = 0; i < paths.size(); ++i) {
    const bool fast = ways[i] == kFast || (ways[i] == kIfNotIgnored && !ignored.contains("./" + paths[i]));
    if (fast) plan.plumbing_input.append(paths[i]).push_back('\0');
    else plan.porcelain.push_back(paths[i]);
  }
  return plan;
}

std::optional<Plan> plan_unstage(GitSide& side, const Paths& paths, size_t hex_size) {
  const Chosen chosen(paths);
  auto index = read_index(side, chosen);
  auto head = index ? read_head(side, chosen) : std::nullopt;
  if (!head) return std::nullopt;
  Plan plan;
  const std::string removed = "0 " + std::string(hex_size, '0') + "\t";
  for (const auto& p : paths) {
    const auto* in_index = index->find(p);
    const auto* in_head = head->find(p);
    const bool flagged =
        in_index && std::any_of(in_index->begin(), in_index->end(), [](const Entry& e) { return !plain_entry(e); });
    if (!plain_name(p) || (!in_index && !in_head) || flagged || index->has_below(p) || head->has_below(p) ||
        index->has_above(p) || head->has_above(p)) {
      plan.porcelain.push_back(p);
      continue;
    }
    if (!in_head) {
      plan.plumbing_input.append(removed).append(p).push_back('\0');
      continue;
    }
    const Entry& h = in_head->front();
    // An entry equal to HEAD's stays as it is, its file's stat data with it.
    if (const Entry* e = merged_entry(in_index); e && e->mode == h.mode && e->oid == h.oid) continue;
    plan.plumbing_input.append(h.mode).append(" ").append(h.oid).append("\t").append(p).push_back('\0');
  }
  return plan;
}

std::optional<Plan> plan_untrack(GitSide& side, const Paths& paths) {
  const Chosen chosen(paths);
  auto index = read_index(side, chosen);
  if (!index) return std::nullopt;
  // rm refuses a file changed both in the index and on disk; any change on disk goes to rm.
  auto changed_run = side.git(Args{"diff-files", "-z", "--name-only"}, std::nullopt, true, true);
  if (!changed_run || !ok(*changed_run)) return std::nullopt;
  std::unordered_set<std::string_view> changed;
  for (const std::string_view r : records(changed_run->out)) changed.insert(r);
  Plan plan;
  Paths fast;
  for (const auto& p : paths) {
    const auto* entries = index->find(p);
    const bool plain = plain_name(p) && entries && !changed.contains(p) && !index->has_below(p) &&
                       !index->has_above(p) &&
                       std::all_of(entries->begin(), entries->end(), plain_entry);
    (plain ? fast : plan.porcelain).push_back(p);
  }
  plan.plumbing_input = nul_list(fast);
  return plan;
}

std::optional<Plan> plan_restore(GitSide& side, const Paths& paths) {
  const Chosen chosen(paths);
  auto index = read_index(side, chosen);
  if (!index) return std::nullopt;
  Plan plan;
  Paths fast;
  for (const auto& p : paths) {
    const bool plain = plain_name(p) && merged_entry(index->find(p)) && !index->has_below(p) && !index->has_above(p);
    (plain ? fast : plan.porcelain).push_back(p);
  }
  plan.plumbing_input = nul_list(fast);
  return plan;
}

Args plumbing_args(PathAction action) {
  switch (action) {
    case PathAction::Stage: return {"update-index", "--add", "--remove", "-z", "--stdin"};
    case PathAction::Unstage: return {"update-index", "-z", "--index-info"};
    case PathAction::Untrack: return {"update-index", "--force-remove", "-z", "--stdin"};
    case PathAction::Restore: return {"checkout-index", "-f", "-u", "-z", "--stdin"};
  }
  return {};
}

}  // namespace

std::optional<PathAction> path_action_of(std::span<const std::string> args) {
  struct Form {
    std::array<std::string_view, 4> head;
    size_t size;
    PathAction action;
  };
  static constexpr Form kForms[] = {
      {{"add", "-A"}, 2, PathAction::Stage},
      {{"restore", "--staged"}, 2, PathAction::Unstage},
      {{"rm", "--cached", "-r", "-q"}, 4, PathAction::Untrack},
      {{"restore", "--worktree"}, 2, PathAction::Restore},
  };
  for (const Form& f : kForms) {
    if (args.size() != f.size + 2 || args[f.size] != kFromInput || args[f.size + 1] != kNul) continue;
    if (std::equal(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(f.size), f.head.begin())) return f.action;
  }
  return std::nullopt;
}

std::optional<GitRunOutput> run_path_action(GitSide& side, std::span<const std::string> args,
                                            const std::string& input) {
  const auto lossy = [](std::optional<GitCallOutput> run) -> std::optional<GitRunOutput> {
    if (!run) return std::nullopt;
    return GitRunOutput{run->status, base::utf8_lossy(run->out), base::utf8_lossy(run->err)};
  };
  const auto porcelain = [&] { return lossy(side.git(args, input, true, false)); };
  const auto action = path_action_of(args);
  if (!action) return porcelain();
  Paths paths;
  for (const std::string_view r : records(input)) paths.emplace_back(r);
  // No paths is every path to git; a NUL at the very end is where the last path ends.
  if (paths.empty() || std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.empty(); }))
    return porcelain();

  // Only from the top folder: below it, git reads the names from where it runs.
  auto where =
      side.git(Args{"rev-parse", "--show-prefix", "--verify", "-q", "HEAD^{commit}"}, std::nullopt, true, true);
  if (!where) return std::nullopt;
  if (!where->status || where->out.find('\n') != 0) return porcelain();
  const bool born = *where->status == 0;
  const std::string_view head_oid = std::string_view(where->out).substr(1);
  // Without a commit restore --staged fails at once, as the caller expects.
  if (*action == PathAction::Unstage && !born) return porcelain();
  // A sparse checkout's porcelain refuses, in its own words, paths outside the sparse
  // patterns, which no entry needs to show: it does every path there.
  auto sparse = side.git(Args{"config", "--bool", "core.sparseCheckout"}, std::nullopt, false, true);
  if (!sparse) return std::nullopt;
  if (sparse->status != 1 && (sparse->status != 0 || sparse->out != "false\n")) return porcelain();

  std::optional<Plan> plan;
  switch (*action) {
    case PathAction::Stage: plan = plan_stage(side, paths); break;
    case PathAction::Unstage: plan = plan_unstage(side, paths, head_oid.find('\n')); break;
    case PathAction::Untrack: plan = plan_untrack(side, paths); break;
    case PathAction::Restore: plan = plan_restore(side, paths); break;
  }
  if (!plan) return porcelain();

  GitRunOutput out{0, "", ""};
  // The porcelain command first, on the paths it alone does as git would: when it fails, the
  // whole list runs through it again (each path's effect is its own, so the index ends as one
  // run over every path would leave it) and its own answer is the reply.
  if (!plan->porcelain.empty()) {
    auto some = lossy(side.git(args, nul_list(plan->porcelain), true, false));
    if (!some) return std::nullopt;
    if (some->status != 0) return porcelain();
    out.stdout_text += some->stdout_text;
    out.stderr_text += some->stderr_text;
  }
  if (!plan->plumbing_input.empty()) {
    auto run = side.git(plumbing_args(*action), plan->plumbing_input, true, false);
    if (!run) return std::nullopt;
    // update-index writes nothing when it fails; checkout-index leaves what it wrote, which
    // the porcelain command then finds up to date.
    if (!ok(*run)) return porcelain();
    out.stdout_text += base::utf8_lossy(run->out);
    out.stderr_text += base::utf8_lossy(run->err);
  }
  return out;
}

namespace {

// The system's own git and files.
class LocalSide final : public GitSide {
 public:
  explicit LocalSide(const std::string& top) : top_(top) {}

  std::optional<GitCallOutput> git(std::span<const std::string> args, const std::optional<std::string>& input,
                                   bool literal, bool read) override {
    ProcessSpec spec = git_process(top_, args, literal);
    spec.input = input;
    // Reads have the quiet runner's limit; writes none, as run_git.
    if (read) spec.limit = kQuietLimit;
    auto run = run_process(spec);
    if (!run) {
      error = base::IoError::from_errno(run.error());
      return std::nullopt;
    }
    return GitCallOutput{run->timed_out ? std::nullopt : run->exit_code, std::move(run->out), std::move(run->err)};
  }

  std::optional<std::string> look(std::span<const std::string> paths) override {
    std::string letters;
    letters.reserve(paths.size());
    for (const std::string& p : paths) {
      const std::string full = top_ + "/" + p;
      struct stat st{};
      char c = 'o';
      if (::lstat(full.c_str(), &st) != 0) c = errno == ENOENT ? 'm' : 'o';
      else if (S_ISREG(st.st_mode)) c = 'f';
      else if (S_ISLNK(st.st_mode)) c = 'l';
      else if (S_ISDIR(st.st_mode)) c = ::lstat((full + "/.git").c_str(), &st) == 0 || errno != ENOENT ? 'g' : 'd';
      letters.push_back(c);
    }
    return letters;
  }

  std::optional<base::IoError> error;

 private:
  const std::string& top_;
};

}  // namespace

std::expected<GitRunOutput, base::IoError> run_git_command(const std::string& top, std::span<const std::string> args,
                                                           const std::optional<std::string>& input) {
  if (!path_action_of(args) || !input || top.find('\0') != std::string::npos) return run_git(top, args, input);
  LocalSide side(top);
  auto out = run_path_action(side, args, *input);
  if (!out) return std::unexpected(side.error.value_or(base::IoError::from_errno(EIO)));
  return std::move(*out);
}

}  // namespace core::git
