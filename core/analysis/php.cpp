#include "core/analysis/php.h"

#include <re2/re2.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "core/analysis/remote_snapshot.h"
#include "core/strings.h"

namespace core::analysis {

namespace {

bool is_space(unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// Unicode white space: ASCII blanks, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000. The length of the one at the front or back, else 0.
size_t space_at_front(std::string_view t) {
  if (t.empty()) return 0;
  if (is_space(t[0])) return 1;
  const auto u = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  if (t.size() >= 2 && u(0) == 0xC2 && (u(1) == 0x85 || u(1) == 0xA0)) return 2;
  if (t.size() >= 3) {
    const uint32_t c = (u(0) << 16) | (u(1) << 8) | u(2);
    if (c == 0xE19A80 || (c >= 0xE28080 && c <= 0xE2808A) || c == 0xE280A8 || c == 0xE280A9 || c == 0xE280AF ||
        c == 0xE2819F || c == 0xE38080)
      return 3;
  }
  return 0;
}
size_t space_at_back(std::string_view t) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}})
    if (t.size() >= n && space_at_front(t.substr(t.size() - n)) == n) return n;
  return 0;
}

std::string_view trim(std::string_view text) {
  while (size_t n = space_at_front(text)) text.remove_prefix(n);
  while (size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

std::optional<uint32_t> number(std::string_view part) {
  uint32_t value = 0;
  if (part.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::array<uint32_t, 3>> parse_php_version(std::string_view text) {
  text = trim(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V' || text.front() == '=')) text.remove_prefix(1);
  std::vector<std::string_view> parts;
  size_t at = 0;
  for (;;) {
    const size_t cut = text.find_first_of(".-+ ", at);
    parts.push_back(text.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
    if (cut == std::string_view::npos) break;
    at = cut + 1;
  }
  std::string_view major = parts[0];
  // "+8" reads as 8; the split above took that "+" as a separator.
  if (major.empty() && parts.size() > 1 && text.starts_with('+')) {
    parts.erase(parts.begin());
    major = parts[0];
  }
  auto m = number(major);
  if (!m) return std::nullopt;
  std::array<uint32_t, 3> out{*m, 0, 0};
  for (size_t i = 1; i < 3 && i < parts.size(); ++i) out[i] = number(parts[i]).value_or(0);
  return out;
}

std::optional<std::string> php_version_from_text(std::string_view text) {
  static const RE2 patterns[] = {
      RE2(R"((?i)php[/-]?(\p{Nd})\.(\p{Nd}{1,2}))"),
      RE2(R"(/(\p{Nd})\.(\p{Nd}{1,2})/)"),
      RE2(R"((?i)php(\p{Nd})(\p{Nd}{1,2})(?:\P{Nd}|$))"),
  };
  for (const auto& re : patterns) {
    std::string major, minor;
    if (RE2::PartialMatch(text, re, &major, &minor)) return major + "." + minor;
  }
  return std::nullopt;
}

PhpHints read_php_requirements(const std::map<std::string, std::string, std::less<>>& files) {
  PhpHints hints;
  if (auto it = files.find("composer.json"); it != files.end()) {
    auto doc = nlohmann::json::parse(it->second, nullptr, false);
    if (!doc.is_discarded()) {
      const nlohmann::json::json_pointer platform("/config/platform/php"), require("/require/php");
      const nlohmann::json* value = nullptr;
      if (doc.contains(platform)) value = &doc.at(platform);
      else if (doc.contains(require)) value = &doc.at(require);
      if (value && value->is_string()) hints.constraint = value->get<std::string>();
    }
  }
  if (auto it = files.find("vendor/composer/platform_check.php"); it != files.end()) {
    static const RE2 check(R"(PHP_VERSION_ID\s*>=\s*(\d{5,6}))");
    uint64_t n = 0;
    if (RE2::PartialMatch(it->second, check, &n))
      hints.minimum = std::to_string(n / 10000) + "." + std::to_string(n / 100 % 100) + "." + std::to_string(n % 100);
  }
  if (auto it = files.find(".php-version"); it != files.end()) {
    const auto text = trim(it->second);
    if (!text.empty()) hints.php_version_file = std::string(text);
  }
  return hints;
}

namespace {

bool less_version(const std::optional<VersionTriple>& a, const std::optional<VersionTriple>& b) {
  if (!a) return b.has_value();
  if (!b) return false;
  return *a < *b;
}

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An unsigned 32-bit decimal number, one leading "+" allowed.
std::optional<uint32_t> plain_number(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  return number(part);
}

std::vector<std::string_view> split_on(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
  size_t at = 0;
  for (;;) {
    const size_t cut = text.find(separator, at);
    if (cut == std::string_view::npos) {
      out.push_back(text.substr(at));
      return out;
    }
    out.push_back(text.substr(at, cut - at));
    at = cut + separator.size();
  }
}

bool term_satisfied(const VersionTriple& v, std::string_view term) {
  if (const size_t at = term.find('@'); at != std::string_view::npos) term = term.substr(0, at);
  if (term.empty() || term == "*" || term == "-") return true;
  if (term.starts_with('~') || term.starts_with('^')) {
    const std::string_view rest = term.substr(1);
    const auto t = parse_php_version(rest);
    if (!t) return true;
    if (v[0] != (*t)[0] || v < *t) return false;
    if (term.starts_with('~') && std::count(rest.begin(), rest.end(), '.') >= 2) return v[1] == (*t)[1];
    return true;
  }
  for (std::string_view op : {">=", "<=", "!=", "<", ">", "==", "="}) {
    if (!term.starts_with(op)) continue;
    const std::string_view rest = term.substr(op.size());
    const auto t = rest.empty() ? std::nullopt : parse_php_version(rest);
    if (!t) return true;
    if (op == ">=") return v >= *t;
    if (op == "<=") return v <= *t;
    if (op == "!=") return v != *t;
    if (op == "<") return v < *t;
    if (op == ">") return v > *t;
    return v == *t;
  }
  // A plain version, matched as a prefix.
  while (term.ends_with(".*")) term.remove_suffix(2);
  while (term.ends_with('*')) term.remove_suffix(1);
  const auto parts = split_on(term, ".");
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.empty() || part == "+" || part == "-") continue;
    const auto n = plain_number(part);
    if (!n) continue;
    if (i >= 3 || v[i] != *n) return false;
  }
  return true;
}

bool alternative_satisfied(const VersionTriple& v, std::string_view alternative) {
  size_t at = 0;
  while (at <= alternative.size()) {
    const size_t cut = alternative.find_first_of(", ", at);
    const std::string_view term =
        alternative.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at);
    if (!term.empty() && !term_satisfied(v, term)) return false;
    if (cut == std::string_view::npos) break;
    at = cut + 1;
  }
  return true;
}

std::string_view last_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> single_value(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  if (texts.size() != 1) return std::nullopt;
  return texts.front();
}

bool constraint_satisfied(const VersionTriple& version, std::string_view constraint) {
  for (std::string_view part : split_on(constraint, "||"))
    for (std::string_view alternative : split_on(part, "|"))
      if (alternative_satisfied(version, alternative)) return true;
  return false;
}

PhpChoice resolve_php_version_sources(const std::vector<PhpBinary>& binaries, const PhpHints& hints) {
  const auto minimum = hints.minimum ? parse_php_version(*hints.minimum) : std::nullopt;
  std::vector<std::optional<VersionTriple>> versions;
  for (const auto& b : binaries) versions.push_back(parse_php_version(b.version));
  const auto allowed = [&](size_t i) { return !(minimum && versions[i] && *versions[i] < *minimum); };

  const std::pair<const char*, std::optional<std::string>> sources[] = {
      {"phpVersionFile", hints.php_version_file},
      {"pool", single_value(hints.pools)},
      {"fcgid", single_value(hints.fcgid)},
      {"handler", hints.handler ? php_version_from_text(*hints.handler) : std::nullopt},
  };
  for (const auto& [name, text] : sources) {
    if (!text) continue;
    const auto wanted = parse_php_version(*text);
    if (!wanted) continue;
    const bool minor_too = text->find('.') != std::string::npos;
    std::optional<size_t> best;
    for (size_t i = 0; i < binaries.size(); ++i) {
      if (!allowed(i) || !versions[i] || (*versions[i])[0] != (*wanted)[0]) continue;
      if (minor_too && (*versions[i])[1] != (*wanted)[1]) continue;
      if (best) {
        if (*versions[i] < *versions[*best]) continue;
        if (*versions[i] == *versions[*best] && !has_ascii_digit(binaries[i].path) && has_ascii_digit(binaries[*best].path))
          continue;
      }
      best = i;
    }
    if (best) return {binaries[*best].path, name};
  }

  if (hints.constraint && !binaries.empty()) {
    std::optional<size_t> best;
    for (size_t i = 0; i < binaries.size(); ++i) {
      if (!allowed(i) || !versions[i] || !constraint_satisfied(*versions[i], *hints.constraint)) continue;
      if (best) {
        if (*versions[i] < *versions[*best]) continue;
        if (*versions[i] == *versions[*best] && !binaries[i].is_default && binaries[*best].is_default) continue;
      }
      best = i;
    }
    if (best) return {binaries[*best].path, "constraint"};
  }

  for (size_t i = 0; i < binaries.size(); ++i)
    if (binaries[i].is_default && allowed(i)) return {binaries[i].path, "default"};

  std::optional<size_t> newest;
  for (size_t i = 0; i < binaries.size(); ++i) {
    if (!allowed(i)) continue;
    if (newest && less_version(versions[i], versions[*newest])) continue;
    newest = i;
  }
  if (newest) return {binaries[*newest].path, "default"};
  if (!binaries.empty()) return {binaries.front().path, "none"};
  return {std::nullopt, "none"};
}

std::string_view skip_bom_and_php_open_tag(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (size_t n = space_at_front(text)) text.remove_prefix(n);
  if (text.starts_with("<?php")) text.remove_prefix(5);
  return text;
}

std::optional<std::string> path_env() {
  const char* value = std::getenv("PATH");
  if (!value) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> split_path_env(const std::optional<std::string>& path) {
  std::vector<std::string> out;
  if (!path) return out;
  for (std::string_view dir : split_on(*path, ":")) out.emplace_back(dir);
  return out;
}

std::optional<std::string> find_php_on_path(const std::vector<std::string>& dirs) {
  for (const auto& dir : dirs) {
    // Only absolute folders: a relative one would be whatever lies below the working folder.
    if (!dir.starts_with('/')) continue;
    const std::string candidate = dir.ends_with('/') ? dir + "php" : dir + "/php";
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> list_dir_sorted(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  for (auto& name : names) name = prefix + name;
  return names;
}

extern const std::string_view kPhpDiscoveryScript;

std::string build_php_discovery_script(std::string_view root) {
  return "cd " + shell_single_quote(root) + " 2>/dev/null || exit 3\n" + std::string(kPhpDiscoveryScript);
}

PhpDiscoveryOutput parse_php_discovery_output(std::string_view output) {
  PhpDiscoveryOutput result;
  std::string_view header = output;
  std::map<std::string, std::string, std::less<>> texts;
  if (const size_t marker = output.find("@@FILES@@\n"); marker != std::string_view::npos) {
    header = output.substr(0, marker);
    decltype(ProjectSnapshot::files) files;
    parse_snapshot_listing(output.substr(marker + 10), files);
    for (auto& [name, text] : files)
      if (text) texts.emplace(name, std::move(*text));
  }
  result.hints = read_php_requirements(texts);

  struct Group {
    std::string resolved, path, version;
    std::vector<std::string> paths;
  };
  std::vector<Group> groups;
  std::string user, owner, fallback_default;
  bool handler_seen = false;
  const std::string lines = base::utf8_lossy(header);
  for (std::string_view line : split_on(lines, "\n")) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon), value = line.substr(colon + 1);
    if (key == "user") {
      user = trim(value);
    } else if (key == "owner") {
      owner = trim(value);
    } else if (key == "default") {
      fallback_default = trim(value);
    } else if (key == "handler") {
      if (!handler_seen) result.hints.handler = std::string(trim(value));
      handler_seen = true;
    } else if (key == "pool" || key == "fcgid") {
      if (auto v = php_version_from_text(value)) (key == "pool" ? result.hints.pools : result.hints.fcgid).push_back(*v);
    } else if (key == "php") {
      const auto fields = split_on(value, "\t");
      if (fields.size() < 2) continue;
      const std::string path(fields[0]);
      const std::string version(trim(fields[1]));
      const std::string resolved(fields.size() >= 3 ? trim(fields[2]) : trim(fields[0]));
      auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.resolved == resolved; });
      if (group == groups.end()) {
        groups.push_back({resolved, path, version, {path}});
        continue;
      }
      group->paths.push_back(path);
      // A versioned name such as php8.2 is shown in place of a bare php of the same program.
      if (has_ascii_digit(last_component(path)) && !has_ascii_digit(last_component(group->path))) {
        group->path = path;
        group->version = version;
      }
    }
  }
  for (auto& g : groups) {
    const bool is_default = !fallback_default.empty() &&
                            std::find(g.paths.begin(), g.paths.end(), fallback_default) != g.paths.end();
    result.binaries.push_back({std::move(g.path), std::move(g.version), is_default});
  }
  if (!user.empty()) result.user = user;
  if (!owner.empty()) result.owner = owner;
  return result;
}

}  // namespace core::analysis
