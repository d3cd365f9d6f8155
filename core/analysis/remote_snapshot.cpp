/*
 * Writes shell scripts that list and read project files on a server, and turns their output back
 * into a snapshot. One way does it all in a single script made from roots and globs. The other
 * goes in steps: a listing script, its parsed paths, read scripts for the wanted ones, and a
 * budget put into each script before it runs. File records go to standard output as byte 1, size,
 * path and contents. Folders or files outside the root (byte 2) and link targets (byte 3) go to
 * standard error, where they cannot disturb the counted bytes.
 */
#include "core/analysis/remote_snapshot.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "core/strings.h"

namespace core::analysis {

namespace {

// Expects the path in the shell variable p. The size is measured first and head stops at it, so a
// file that grows meanwhile cannot overrun its record. A file above 1048576 bytes is recorded with
// size 0: present, but without contents.
constexpr std::string_view kReadSnippet =
    "s=$(wc -c < \"$p\" | tr -d ' '); if [ \"$s\" -le 1048576 ]; then printf '\\001%s %s\\n' \"$s\" \"$p\"; "
    "head -c \"$s\" \"$p\"; else printf '\\001%s %s\\n' 0 \"$p\"; fi";
constexpr std::string_view kPresenceSnippet = "printf '\\001%s %s\\n' 0 \"$p\"";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string quote_and_join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += ' ';
    out += shell_single_quote(text);
  }
  return out;
}

std::string find_path_pattern(std::string_view pattern, std::string_view base) {
  std::string p(pattern);
  replace_all(p, "/**/", "/*");
  if (p.starts_with("**/")) p.replace(0, 3, "*");
  replace_all(p, "**", "*");
  std::string out;
  int level = 0;
  for (char ch : p) {
    if (ch == '{') {
      if (level == 0) out += '*';
      ++level;
    } else if (ch == '}' && level > 0) {
      --level;
    } else if (level == 0) {
      out += ch;
    }
  }
  // Started at ".", find names files as "./a.php", and -path compares that whole name.
  if (base == ".") out.insert(0, "./");
  return out;
}

std::string build_remote_snapshot_script(const std::vector<std::string>& roots, const SnapshotRequest& request) {
  // The ":" keeps the loop body valid when no literal or glob adds a command.
  std::string script = "for d in " + quote_and_join(roots) + "; do :\n";
  // Nothing outside the roots is asked for.
  std::vector<std::string> literals;
  for (const auto& l : request.literals)
    if (!pattern_leaves_root(l)) literals.push_back(l);
  if (!literals.empty())
    script += "for f in " + quote_and_join(literals) + "; do p=\"${d%/}/$f\"; [ -f \"$p\" ] || continue; " +
              std::string(kReadSnippet) + "; done\n";
  std::string prune;
  for (std::string_view name : {"vendor", "node_modules", ".git", ".svn", ".hg", ".idea"}) {
    if (!prune.empty()) prune += " -o ";
    prune += "-name " + shell_single_quote(name);
  }
  for (const auto& glob : request.globs) {
    if (pattern_leaves_root(glob.pattern)) continue;
    const auto root = glob_walk_root(glob.pattern);
    // The subshell keeps its cd from affecting later globs or a relative root. -mindepth 1 exempts
    // the starting folder from pruning, so a walk that begins in "vendor" itself still works.
    script += "(cd \"$d\" 2>/dev/null && find " + shell_single_quote(root.base) + " -mindepth 1 -maxdepth " +
              std::to_string(root.depth) + " -type d \\( " + prune + " \\) -prune -o -type f -path " +
              shell_single_quote(find_path_pattern(glob.pattern, root.base)) + " -print 2>/dev/null | head -n " +
              std::to_string(kGlobMatchLimit) + ") | while IFS= read -r q; do p=\"${d%/}/${q#./}\"; " +
              std::string(glob.read ? kReadSnippet : kPresenceSnippet) + "; done\n";
  }
  script += "done";
  return script;
}

namespace {

constexpr size_t kReadScriptChars = 60000;
constexpr std::string_view kBudgetMark = "@BUDGET@";

std::string prune_expression() {
  std::string prune;
  for (std::string_view name : {"vendor", "node_modules", ".git", ".svn", ".hg", ".idea"}) {
    if (!prune.empty()) prune += " -o ";
    prune += "-name " + shell_single_quote(name);
  }
  return prune;
}

}  // namespace

std::string build_remote_listing_script(std::string_view root, const ListingRequest& request) {
  std::string script = "cd " + shell_single_quote(root) + " || exit 3\nR=$(pwd -P) || exit 3; R=${R%/}\n{\n";
  script += "for f in " + quote_and_join(request.exact) + "; do [ -f \"$f\" ] && printf '%s\\n' \"$f\"; done\n";
  const std::string prune = prune_expression();
  for (const auto& walk : request.walks) {
    // The physical folder is compared with a "/" added, so "/srv/app2" does not count as inside
    // "/srv/app" while the root itself does.
    const std::string folder = shell_single_quote(walk.folder);
    // A walk's folder that leads out of the root is named, not walked.
    if (walk.folder != ".")
      script += "d=$(cd -P -- " + folder + " 2>/dev/null && pwd -P) && case \"$d/\" in \"$R\"/*) ;; *) printf '\\002%s\\n' " +
                folder + " >&2;; esac\n";
    script += "[ -d " + folder + " ] && find " + folder + " -maxdepth " + std::to_string(walk.depth) +
              " -mindepth 1 -type d \\( " + prune + " \\) -prune -o -type f -print 2>/dev/null\n";
  }
  // One line more than the limit lets the parser tell a cut list from one that is exactly full.
  script += "} | head -n " + std::to_string(kWalkFileLimit + 1) + "\n";
  return script;
}

std::vector<std::string> parse_remote_listing(std::string_view output, bool& truncated) {
  const std::string text = base::utf8_lossy(output);
  std::vector<std::string> paths;
  size_t lines = 0;
  for (size_t at = 0; at < text.size();) {
    size_t feed = text.find('\n', at);
    if (feed == std::string::npos) feed = text.size();
    std::string_view line = std::string_view(text).substr(at, feed - at);
    at = feed + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    if (line.starts_with("./")) line.remove_prefix(2);
    if (line.empty()) continue;
    // Lines are counted before duplicates are removed, so a file both named and walked counts
    // twice. `truncated` is set but not cleared here; the caller must start it as false.
    if (++lines > kWalkFileLimit) {
      truncated = true;
      break;
    }
    paths.emplace_back(line);
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

std::vector<std::string> build_remote_read_scripts(std::string_view root, const ListingRequest& request,
                                                   const std::vector<std::string>& listed) {
  auto reader = compile_glob_patterns(request.read);
  if (!reader) return {};
  std::vector<std::string> exact, others;
  for (const auto& path : listed) {
    if (!reader->matches(path)) continue;
    // The binary search needs request.exact in sorted order.
    const bool is_exact = std::binary_search(request.exact.begin(), request.exact.end(), path);
    (is_exact ? exact : others).push_back(path);
  }
  std::vector<std::string> scripts;
  // The physical root, and for each file the physical folder it lies in (and, for a link,
  // what it points at) inside it; the sizes summed against the budget.
  const auto emit = [&](const std::string& names, uint64_t limit) {
    // `t` starts at 0 in each script, so a budget shared by several must be lowered between runs.
    // A file that does not fit is skipped and later ones are still tried: with 100 bytes, sizes
    // 60, 50 and 30 read the first and third. A link is recorded before the size tests, so its
    // target may be known without its contents.
    scripts.push_back("b=" + std::string(kBudgetMark) + "; t=0\ncd " + shell_single_quote(root) +
                      " || exit 3\nR=$(pwd -P) || exit 3; R=${R%/}\nfor f in " + names +
                      "; do [ -f \"./$f\" ] || continue; "
                      "case \"$f\" in */*) d=$(cd -P -- \"./${f%/*}\" 2>/dev/null && pwd -P) || continue;; *) d=$R;; esac; "
                      "case \"$d/\" in \"$R\"/*) ;; *) printf '\\002%s\\n' \"$f\" >&2; continue;; esac; "
                      "if [ -h \"./$f\" ]; then l=$(readlink -f -- \"./$f\" 2>/dev/null) || continue; "
                      "case \"$l\" in \"$R\"/*) ;; *) printf '\\002%s\\n' \"$f\" >&2; continue;; esac; "
                      "printf '\\003%s\\n%s\\n' \"$f\" \"${l#\"$R\"/}\" >&2; fi; "
                      "s=$(wc -c < \"./$f\" | tr -d ' '); [ \"$s\" -le " + std::to_string(limit) +
                      " ] || continue; [ $((t + s)) -le \"$b\" ] || continue; t=$((t + s)); "
                      "printf '\\001%s %s\\n' \"$s\" \"$f\"; head -c \"$s\" \"./$f\"; done\n");
  };
  for (const auto& [group, limit] : {std::pair{&exact, kLiteralReadLimit}, std::pair{&others, kGlobReadLimit}}) {
    std::string names;
    size_t count = 0;
    for (const auto& path : *group) {
      const std::string quoted = shell_single_quote(path);
      if (!names.empty()) names += ' ';
      names += quoted;
      count += quoted.size() + 1;
      // Tested after the name is added, so a list may pass the bound by its last name.
      if (count > kReadScriptChars) {
        emit(names, limit);
        names.clear();
        count = 0;
      }
    }
    if (!names.empty()) emit(names, limit);
  }
  return scripts;
}

std::string with_read_budget(std::string_view script, uint64_t budget) {
  std::string out(script);
  // The mark stands ahead of the root and the names, so the first hit is the real one even if a
  // path contains the same text.
  const size_t at = out.find(kBudgetMark);
  if (at != std::string::npos) out.replace(at, kBudgetMark.size(), std::to_string(budget));
  return out;
}

void parse_snapshot_listing(std::string_view output, decltype(ProjectSnapshot::files)& files) {
  size_t at = 0;
  while (at < output.size()) {
    if (output[at] != '\x01') return;
    const size_t feed = output.find('\n', at + 1);
    if (feed == std::string_view::npos) return;
    const std::string header = base::utf8_lossy(output.substr(at + 1, feed - at - 1));
    // The first space ends the size, so paths may contain spaces.
    const size_t space = header.find(' ');
    if (space == std::string::npos) return;
    std::string_view size_text = std::string_view(header).substr(0, space);
    if (size_text.starts_with('+')) size_text.remove_prefix(1);
    uint64_t size = 0;
    if (size_text.empty()) return;
    auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    if (ec != std::errc() || end != size_text.data() + size_text.size()) return;
    std::string path = header.substr(space + 1);
    if (path.size() >= 2 && path.starts_with("./")) path.erase(0, 2);
    const size_t start = feed + 1;
    const size_t left = output.size() - start;
    const size_t take = size < left ? static_cast<size_t>(size) : left;
    // Cut by raw bytes first and decoded after, since replacing invalid bytes changes the length
    // the header counted. For a repeated path the last record wins.
    files.insert_or_assign(std::move(path), base::utf8_lossy(output.substr(start, take)));
    if (size >= left) return;
    at = start + take;
  }
}

void parse_link_records(std::string_view errors, ProjectSnapshot& snapshot) {
  const std::string text = base::utf8_lossy(errors);
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    size_t feed = text.find('\n', at);
    if (feed == std::string::npos) feed = text.size();
    lines.push_back(std::string_view(text).substr(at, feed - at));
    at = feed + 1;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with('\x02')) {
      snapshot.outside.emplace_back(lines[i].substr(1));
    } else if (lines[i].starts_with('\x03') && i + 1 < lines.size()) {
      snapshot.link_targets.insert_or_assign(std::string(lines[i].substr(1)), std::string(lines[i + 1]));
      // Skips the target line, which belongs to this record and must not be read as one of its
      // own.
      ++i;
    }
  }
}

ProjectSnapshot snapshot_rebase_under_root(const ProjectSnapshot& snapshot, std::string_view root) {
  std::string prefix(root);
  if (prefix.ends_with('/')) prefix.pop_back();
  prefix += '/';
  ProjectSnapshot out;
  // Keys sharing a prefix are adjacent in the ordered map, so the walk ends at the first that
  // differs. With the root "/srv/app", "/srv/app/composer.json" becomes "composer.json". Only
  // files are carried over.
  for (auto it = snapshot.files.lower_bound(prefix); it != snapshot.files.end() && it->first.starts_with(prefix); ++it)
    out.files.emplace(it->first.substr(prefix.size()), it->second);
  return out;
}

}  // namespace core::analysis
