/*
 * Runs one find-in-files job against an SSH server and streams the matches back in batches.
 * run_remote_find turns the masks into a MaskPlan, lets the server's grep pick candidate lines and
 * checks them with the local matcher. Where grep cannot serve, the job walks the folders over
 * SFTP, and files grep gave up on are read over SFTP as well. Both ways feed one Sink, which holds
 * the match limit, the cancel flag and the pending batch, and whose false return stops the search.
 * The sink must be flushed before the job reports to the tally.
 */
#include "core/ssh/remote/find.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <set>

#include "base/utf8.h"
#include "core/project/filters.h"
#include "core/search/searcher.h"
#include "core/ssh/sftp/primitives.h"
#include "core/strings.h"

namespace core::ssh::remote {

namespace {

using Clock = std::chrono::steady_clock;
using search::FindMatch;

constexpr std::uint64_t kDefaultMaxFileSize = 8388608;
constexpr std::size_t kBinaryProbe = 65536;
constexpr std::size_t kLinesPerFile = 1000;
constexpr auto kFlushEvery = std::chrono::milliseconds(100);

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Patterns the builder refuses are passed over. An empty set becomes nullopt, which the two
// helpers below read as no filter: the include lets everything through and the exclude hits
// nothing.
std::optional<GlobSet> glob_set_of(const std::vector<std::string>& patterns) {
  GlobSetBuilder builder;
  for (const auto& p : patterns) (void)builder.add(p);
  GlobSet set = builder.build();
  if (set.empty()) return std::nullopt;
  return set;
}

bool include_passes(const std::optional<GlobSet>& include, std::string_view rel) {
  return !include || include->matches(rel);
}
bool exclude_hits(const std::optional<GlobSet>& exclude, std::string_view rel) {
  return exclude && exclude->matches(rel);
}

// The job's own result collector.
class Sink {
 public:
  // `send` and `cancel` are kept as references and must outlive the sink. A max_results of 0 is
  // raised to 1.
  Sink(const search::FindSettings& settings, std::string prefix, const search::FindSend& send,
       const std::atomic<bool>& cancel)
      : prefix_(std::move(prefix)),
        send_(send),
        cancel_(cancel),
        limit_(std::max<std::uint64_t>(settings.max_results, 1)),
        last_flush_(Clock::now()) {}

  // False once the job must stop.
  bool add(FindMatch m) {
    // Both sets take the path before the move below empties `m`, and without prefix_, which flush
    // adds later. So sent() must be asked with the bare path.
    seen_.insert(m.path);
    lines_.emplace(m.path, m.line);
    pending_.push_back(std::move(m));
    ++count_;
    // The clock is read when a match arrives, so a quiet stretch keeps its matches pending until
    // the next add or the last flush.
    if (Clock::now() - last_flush_ >= kFlushEvery) flush();
    // The match that reaches the limit is kept: with a limit of 2, the second add stores its
    // match, marks the result truncated and returns false.
    if (count_ >= limit_) {
      truncated_ = true;
      return false;
    }
    return !cancel_.load();
  }
  void flush() {
    if (!pending_.empty()) {
      for (auto& m : pending_) m.path = prefix_ + m.path;
      (void)send_(search::batch_message(pending_));
      pending_.clear();
    }
    last_flush_ = Clock::now();
  }
  bool cancelled() const { return cancel_.load(); }
  bool sent(const std::string& path, std::uint64_t line) const { return lines_.contains({path, line}); }
  search::FindTotals totals() const { return {seen_.size(), count_, truncated_, cancel_.load()}; }
  // A file with lines the expression engine gave up on: not searched, never "no match".
  void not_searched(const std::string& path) {
    if (unsearched_++ == 0) first_unsearched_ = prefix_ + path;
  }
  // The job's end: its totals, or the error of the files it could not search.
  search::FindJobResult result() const {
    // Cancelling wins over the error: a cancelled job reports its totals. Otherwise one unsearched
    // file turns the whole result into an error, though batches already sent stand.
    if (unsearched_ > 0 && !cancel_.load()) return search::not_searched_text(first_unsearched_, unsearched_);
    return totals();
  }

 private:
  std::string prefix_;
  const search::FindSend& send_;
  const std::atomic<bool>& cancel_;
  std::uint64_t limit_;
  Clock::time_point last_flush_;
  std::vector<FindMatch> pending_;
  std::set<std::string> seen_;
  std::set<std::pair<std::string, std::uint64_t>> lines_;
  std::uint64_t count_ = 0;
  bool truncated_ = false;
  std::uint64_t unsearched_ = 0;
  std::string first_unsearched_;
};

struct GrepRun {
  // Set by a complete output line even if the masks or the matcher then drop it, since it shows
  // that grep worked.
  bool produced = false;
  bool stopped = false;
  std::optional<std::uint32_t> status;
  std::string errors;
};

// Streams grep's output through `read`, whose false return tells `exec` to stop. For example, the
// bytes `/srv/a.c`, NUL, `12:foo` and a line feed give the path /srv/a.c, line number 12 and the
// text foo with its line feed. A failed exec is returned as the error; a nonzero exit status is
// not, and the caller judges it.
std::expected<GrepRun, SshError> run_remote_grep(const StreamExec& exec, const std::string& line,
                                                 const search::LineMatcher& matcher, const MaskPlan& plan,
                                                 const std::vector<std::string>& roots, Sink& sink) {
  GrepRun run;
  search::LineMatcher::Scratch scratch;
  std::string buffer;
  // Each complete line is handled as it arrives; a last fragment without its line feed never
  // is. With -Z every line is a path, a NUL, then "number:text": a path may itself hold line
  // feeds, so the line ends at the first line feed after its NUL.
  const auto read = [&](std::string_view piece) {
    buffer.append(piece);
    std::string_view rest = buffer;
    bool go_on = true;
    while (!rest.empty()) {
      const std::size_t nul = rest.find('\0');
      const std::size_t lf = rest.find('\n', nul == std::string_view::npos ? 0 : nul);
      if (lf == std::string_view::npos) break;
      run.produced = true;
      const std::string_view raw = rest.substr(0, lf + 1);
      rest.remove_prefix(lf + 1);
      if (nul == std::string_view::npos) continue;
      std::string path = base::utf8_lossy(raw.substr(0, nul));
      const std::string_view after = raw.substr(nul + 1);
      const std::size_t colon = after.find(':');
      if (colon == std::string_view::npos) continue;
      const auto number = parse_unsigned(after.substr(0, colon));
      if (!number) continue;
      const std::string rel = path_relative_to_roots(path, roots);
      if (!include_passes(plan.grep_include, rel) || exclude_hits(plan.grep_exclude, rel)) continue;
      std::size_t spans = 0;
      scratch.clear_limit();
      FindMatch m = search::match_for_line(matcher, scratch, path, *number, after.substr(colon + 1), &spans);
      if (scratch.limited()) sink.not_searched(path);
      // grep's expression rules may differ from the local matcher's; a line in which the matcher
      // finds nothing is not a result.
      if (spans == 0) continue;
      if (!sink.add(std::move(m))) {
        run.stopped = true;
        go_on = false;
        break;
      }
    }
    // `rest` is a view into `buffer`, so the consumed bytes are erased after the loop. With 20
    // bytes buffered and 5 left in `rest`, the first 15 go and the unfinished line waits for the
    // next piece.
    buffer.erase(0, buffer.size() - rest.size());
    // The sink notices a cancel when a match is added; this check covers pieces that bring none.
    if (go_on && sink.cancelled()) {
      run.stopped = true;
      go_on = false;
    }
    return go_on;
  };
  auto end = exec(line, read);
  if (!end) return std::unexpected(end.error());
  run.status = end->status;
  run.errors = std::move(end->errors);
  return run;
}

// The files a server's grep names on standard error ("grep: PATH: why"). With -s it says
// nothing of unreadable files, so each one named is a file it gave up on, as PCRE does past
// its backtracking limit; its warnings name no path under the roots.
std::vector<std::string> files_grep_gave_up(std::string_view errors, const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  std::set<std::string> named;
  while (!errors.empty()) {
    const std::size_t lf = errors.find('\n');
    std::string_view line = errors.substr(0, lf);
    errors.remove_prefix(lf == std::string_view::npos ? errors.size() : lf + 1);
    if (!line.starts_with("grep: ")) continue;
    line.remove_prefix(6);
    // The last ": " splits the path from the reason, so a path that holds one stays whole:
    // `/srv/a: b.log: why` gives `/srv/a: b.log`.
    const std::size_t colon = line.rfind(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view path = line.substr(0, colon);
    // /srv/app covers /srv/app/x but not /srv/app2/x. Reading path[r.size()] stays in range
    // because an equal path was accepted just before, so here the path is longer than the root.
    const bool under = std::any_of(roots.begin(), roots.end(), [&](const std::string& r) {
      return path == r || (path.starts_with(r) && (r.ends_with('/') || path[r.size()] == '/'));
    });
    if (under && named.emplace(path).second) out.emplace_back(path);
  }
  return out;
}

// One file read over SFTP and searched by the job's own engine; `shown` is its path in the
// results. A file grep gave up on (`again`) that cannot be read is not searched, and its
// lines grep already sent are not sent twice. False when the sink said stop.
bool search_over_sftp(const RemoteFindJob& job, const std::string& path, const std::string& shown, bool again,
                      std::uint64_t max_size, const search::LineMatcher& matcher, search::LineSearcher& searcher,
                      search::LineMatcher::Scratch& scratch, const std::atomic<bool>& cancel, Sink& sink) {
  // A device or a pipe in the tree is never opened, and a file past the limit is not read on,
  // whatever its listing said.
  auto read = sftp::read_remote_file_bounded(job.sftp, path, max_size, &cancel);
  // A walked file that cannot be read is passed over quietly. One that grep gave up on is
  // recorded, unless a cancel may have ended the read.
  if (!read || !read->regular || read->larger) {
    if (again && !cancel.load()) sink.not_searched(shown);
    return true;
  }
  const std::string* bytes = &read->bytes;
  if (std::string_view(*bytes).substr(0, kBinaryProbe).find('\0') != std::string_view::npos) return true;
  std::vector<FindMatch> found;
  scratch.clear_limit();
  searcher.search_bytes(*bytes, matcher, [&](std::uint64_t number, std::string_view line) {
    found.push_back(search::match_for_line(matcher, scratch, shown, number, line));
    return found.size() < kLinesPerFile;
  });
  if (searcher.unsearched_lines() > 0 || scratch.limited()) sink.not_searched(shown);
  for (auto& m : found) {
    // `shown` is decoded just as run_remote_grep decodes its paths, so the lookup by path and line
    // number finds what grep already sent.
    if (again && sink.sent(m.path, m.line)) continue;
    if (!sink.add(std::move(m))) return false;
  }
  return true;
}

// False when the sink said stop (or the search was cancelled).
bool walk_over_sftp(const search::FindSettings& settings, const RemoteFindJob& job, const MaskPlan& plan,
                    const search::LineMatcher& matcher, const std::atomic<bool>& cancel, Sink& sink) {
  const std::uint64_t max_size = settings.max_file_size.value_or(kDefaultMaxFileSize);
  search::LineSearcher searcher(std::numeric_limits<std::size_t>::max());
  search::LineMatcher::Scratch scratch;
  for (const auto& root : job.roots) {
    if (has_nul(root)) continue;
    // Folders wait on a stack. With the folders a and b and the file c.txt in one folder, c.txt is
    // searched first, then b, then a, since the last one pushed is taken first.
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
      const std::string folder = std::move(stack.back());
      stack.pop_back();
      auto entries = sftp::list_remote_dir(*job.sftp, folder);
      if (!entries) continue;
      std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
      for (const auto& e : *entries) {
        if (cancel.load()) return false;
        if ((!settings.filters.show_hidden && e.name.starts_with(".")) || e.name == ".git") continue;
        if (e.is_dir) {
          if (project::glob_set_matches(settings.filters.folder_excludes, e.name)) continue;
          // Linked folders are not entered, so a link back to a parent cannot make the walk
          // endless.
          if (!e.is_link) stack.push_back(e.path);
          continue;
        }
        if (project::glob_set_matches(settings.filters.file_excludes, e.name)) continue;
        if (e.size > max_size) continue;
        const std::string rel = path_relative_to_roots(e.path, job.roots);
        if (!include_passes(plan.walk_include, rel) || exclude_hits(plan.walk_exclude, rel)) continue;
        if (!search_over_sftp(job, e.path, e.path, false, max_size, matcher, searcher, scratch, cancel, sink)) return false;
      }
    }
  }
  return true;
}

}  // namespace

MaskPlan build_mask_plan(const std::vector<std::string>& masks) {
  MaskPlan plan;
  std::vector<std::string> walk_include, walk_exclude, grep_exclude, includes;
  bool path_inclusion = false;
  for (const auto& mask : masks) {
    std::string_view entry = base::trim_unicode_white_space(mask);
    if (entry.empty()) continue;
    const bool exclusion = entry.front() == '-' || entry.front() == '!';
    std::string_view pattern = exclusion ? entry.substr(1) : entry;
    const bool dir_only = pattern.ends_with('/');
    while (!pattern.empty() && pattern.back() == '/') pattern.remove_suffix(1);
    if (pattern.empty()) continue;
    const std::string p(pattern);
    const bool path = p.find('/') != std::string::npos;
    if (!exclusion) {
      walk_include.push_back(path ? p : "**/" + p);
      includes.push_back(p);
      path_inclusion = path_inclusion || path;
    } else if (!path) {
      walk_exclude.push_back("**/" + p);
      walk_exclude.push_back("**/" + p + "/**");
      plan.grep_args.push_back("--exclude-dir=" + p);
      if (!dir_only) plan.grep_args.push_back("--exclude=" + p);
    } else {
      for (auto* list : {&walk_exclude, &grep_exclude}) {
        list->push_back(p);
        list->push_back(p + "/**");
      }
    }
  }
  plan.walk_include = glob_set_of(walk_include);
  plan.walk_exclude = glob_set_of(walk_exclude);
  plan.grep_exclude = glob_set_of(grep_exclude);
  if (path_inclusion) {
    plan.grep_include = plan.walk_include;
  } else {
    for (const auto& p : includes) plan.grep_args.push_back("--include=" + p);
  }
  return plan;
}

// With root /srv/app/, the path /srv/app/src/a.c gives src/a.c, while /srv/app2/a.c is not below
// it and gives srv/app2/a.c. Root / is trimmed to nothing, so /etc/x gives etc/x. With nested
// roots the first in the list wins, so their order matters.
std::string path_relative_to_roots(std::string_view path, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    std::string_view r = root;
    while (!r.empty() && r.back() == '/') r.remove_suffix(1);
    if (path.size() > r.size() && path.starts_with(r) && path[r.size()] == '/') return std::string(path.substr(r.size() + 1));
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(path);
}

std::vector<std::string> grep_words(const search::FindSettings& settings, const MaskPlan& plan, std::string_view mode,
                                    const std::vector<std::string>& roots) {
  // run_remote_grep relies on these flags: -n gives the number, -H the path even for a single
  // file, -Z the NUL after it. -I leaves out binary files, and -s silences messages on unreadable
  // ones, which files_grep_gave_up counts on.
  std::vector<std::string> w = {"grep", "-rnIHsZ", std::string(mode)};
  if (!settings.case_sensitive) w.push_back("-i");
  if (settings.whole_word) w.push_back("-w");
  for (const auto& a : plan.grep_args)
    if (!a.starts_with("--include=")) w.push_back(a);
  w.push_back("--exclude-dir=.git");
  if (!settings.filters.show_hidden) {
    w.push_back("--exclude-dir=.*");
    w.push_back("--exclude=.*");
  }
  for (const auto& f : settings.folder_excludes) w.push_back("--exclude-dir=" + f);
  for (const auto& f : settings.file_excludes) w.push_back("--exclude=" + f);
  for (const auto& a : plan.grep_args)
    if (a.starts_with("--include=")) w.push_back(a);
  w.push_back("-e");
  w.push_back(settings.pattern);
  w.push_back("--");
  for (const auto& r : roots) w.push_back(r);
  return w;
}

std::string grep_command_line(const std::vector<std::string>& words) {
  std::string line;
  // Quoting word by word lets spaces and wildcards in patterns and paths reach grep unchanged by
  // the inner shell.
  for (const auto& w : words) line += (line.empty() ? "" : " ") + shell_single_quote(w);
  return sftp::sh_c_command(line);
}

void run_remote_find(const search::FindSettings& settings, const RemoteFindJob& job, const search::FindSend& send,
                     const std::shared_ptr<std::atomic<bool>>& cancel, const std::shared_ptr<search::FindTally>& tally) {
  // Built before the server is contacted, so a bad pattern ends the job here. Both ways of
  // searching need the matcher.
  auto matcher = search::LineMatcher::build(settings.find_pattern());
  if (!matcher) {
    search::report_find_job(*tally, send, "invalid pattern: " + matcher.error());
    return;
  }
  const MaskPlan plan = build_mask_plan(settings.masks);
  std::vector<std::string> roots;
  for (const auto& r : job.roots)
    if (!has_nul(r)) roots.push_back(r);
  if (roots.empty()) {
    search::report_find_job(*tally, send, search::FindTotals{});
    return;
  }
  RemoteFindJob own = job;
  own.roots = roots;
  Sink sink(settings, "ssh://" + job.connection, send, *cancel);

  // A NUL would cut the server's command line: such a search reads the files itself.
  bool grep_usable = !has_nul(settings.pattern);
  for (const auto& m : settings.masks) grep_usable = grep_usable && !has_nul(m);
  for (const auto& f : settings.folder_excludes) grep_usable = grep_usable && !has_nul(f);
  for (const auto& f : settings.file_excludes) grep_usable = grep_usable && !has_nul(f);

  bool walk = !grep_usable;
  bool go_on = true;
  std::vector<std::string> gave_up;
  if (grep_usable) {
    std::string mode = settings.regex ? "-P" : "-F";
    for (;;) {
      auto run = run_remote_grep(job.exec, grep_command_line(grep_words(settings, plan, mode, roots)), *matcher, plan,
                                 roots, sink);
      if (!run) {
        search::report_find_job(*tally, send, fmt_ssh_error(run.error()));
        return;
      }
      go_on = !run->stopped;
      if (!run->stopped) gave_up = files_grep_gave_up(run->errors, roots);
      // Output settles that grep serves, whatever its exit status. The walk thus starts with no
      // matches in the sink and cannot repeat one.
      if (run->produced || run->stopped || !gave_up.empty()) break;
      if (run->status && *run->status <= 1) break;
      // Status 2 is grep's error status, and under -P it may mean a grep built without that mode,
      // so -E gets one try. A second failure finds mode -E and falls to the walk.
      if (run->status && *run->status == 2 && mode == "-P") {
        mode = "-E";
        continue;
      }
      // Reached for example with status 127, when the server has no grep, or with no status at
      // all.
      walk = true;
      break;
    }
  }
  // What grep gave up on is searched again here, every file of it, or named as not searched.
  if (go_on && !walk && !gave_up.empty()) {
    const std::uint64_t max_size = settings.max_file_size.value_or(kDefaultMaxFileSize);
    search::LineSearcher searcher(std::numeric_limits<std::size_t>::max());
    search::LineMatcher::Scratch scratch;
    for (const auto& path : gave_up) {
      if (cancel->load()) break;
      // Without an SFTP session the file is named as unsearched, not taken for one without
      // matches.
      if (!job.sftp) {
        sink.not_searched(base::utf8_lossy(path));
        continue;
      }
      if (!search_over_sftp(own, path, base::utf8_lossy(path), true, max_size, *matcher, searcher, scratch, *cancel, sink))
        break;
    }
  }
  if (walk && job.sftp) walk_over_sftp(settings, own, plan, *matcher, *cancel, sink);
  // Matches younger than the flush interval are still pending and would be lost if the report came
  // first.
  sink.flush();
  search::report_find_job(*tally, send, sink.result());
}

}  // namespace core::ssh::remote
