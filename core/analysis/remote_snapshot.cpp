#include "core/analysis/remote_snapshot.h"

#include <charconv>

#include "base/utf8.h"
#include "core/strings.h"

namespace core::analysis {

namespace {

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
  if (base == ".") out.insert(0, "./");
  return out;
}

std::string build_remote_snapshot_script(const std::vector<std::string>& roots, const SnapshotRequest& request) {
  std::string script = "for d in " + quote_and_join(roots) + "; do :\n";
  if (!request.literals.empty())
    script += "for f in " + quote_and_join(request.literals) + "; do p=\"${d%/}/$f\"; [ -f \"$p\" ] || continue; " +
              std::string(kReadSnippet) + "; done\n";
  std::string prune;
  for (std::string_view name : {"vendor", "node_modules", ".git", ".svn", ".hg", ".idea"}) {
    if (!prune.empty()) prune += " -o ";
    prune += "-name " + shell_single_quote(name);
  }
  for (const auto& glob : request.globs) {
    const auto root = glob_walk_root(glob.pattern);
    script += "(cd \"$d\" 2>/dev/null && find " + shell_single_quote(root.base) + " -mindepth 1 -maxdepth " +
              std::to_string(root.depth) + " -type d \\( " + prune + " \\) -prune -o -type f -path " +
              shell_single_quote(find_path_pattern(glob.pattern, root.base)) + " -print 2>/dev/null | head -n " +
              std::to_string(kGlobMatchLimit) + ") | while IFS= read -r q; do p=\"${d%/}/${q#./}\"; " +
              std::string(glob.read ? kReadSnippet : kPresenceSnippet) + "; done\n";
  }
  script += "done";
  return script;
}

void parse_snapshot_listing(std::string_view output, decltype(ProjectSnapshot::files)& files) {
  size_t at = 0;
  while (at < output.size()) {
    if (output[at] != '\x01') return;
    const size_t feed = output.find('\n', at + 1);
    if (feed == std::string_view::npos) return;
    const std::string header = base::utf8_lossy(output.substr(at + 1, feed - at - 1));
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
    files.insert_or_assign(std::move(path), base::utf8_lossy(output.substr(start, take)));
    if (size >= left) return;
    at = start + take;
  }
}

ProjectSnapshot snapshot_rebase_under_root(const ProjectSnapshot& snapshot, std::string_view root) {
  std::string prefix(root);
  if (prefix.ends_with('/')) prefix.pop_back();
  prefix += '/';
  ProjectSnapshot out;
  for (auto it = snapshot.files.lower_bound(prefix); it != snapshot.files.end() && it->first.starts_with(prefix); ++it)
    out.files.emplace(it->first.substr(prefix.size()), it->second);
  return out;
}

}  // namespace core::analysis
