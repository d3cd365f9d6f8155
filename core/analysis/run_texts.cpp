// The text pieces the run lends its callers: environment files and their masking, versions,
// names in snake case and plural, the names of enclosing blocks. Knows nothing of a run.

#include <cctype>

#include "core/analysis/run_parts.h"

namespace core::analysis {

using namespace run_parts;

// Only the last path component counts: "app/.env.local" is tested as ".env.local" and holds, while
// ".envrc" and "prod.env" fail because the name must be exactly ".env" or go on with a dot.
bool is_env_file_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name == ".env" || name.starts_with(".env.");
}

// A path under a plain name still counts when link_targets records that it leads to an env file.
// collect_local_listing adds an entry there only when the resolved path differs from the requested
// one, so most paths are settled by name alone.
bool is_env_file_in(const ProjectSnapshot& snapshot, std::string_view path) {
  if (is_env_file_path(path)) return true;
  const auto target = snapshot.link_targets.find(path);
  return target != snapshot.link_targets.end() && is_env_file_path(target->second);
}

// Copies the text line by line: the value of a secret-named assignment becomes kMask, and every
// other line goes through mask_address_user_info. `secret` may be null; then is_secret_name alone
// decides.
std::string mask_env_text(std::string_view text, const Regex* secret) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    const size_t feed = text.find('\n', start);
    const size_t end = feed == std::string_view::npos ? text.size() : feed;
    // `next` stands just past the line feed, or at the text's end on a last line without one, so
    // `start` grows on every round and the loop ends.
    const size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    const std::string_view line = text.substr(start, end - start);
    // Any assignment counts, commented out or not a valid entry: its value is still a secret.
    const size_t eq = line.find('=');
    std::string_view name = eq == std::string_view::npos ? std::string_view() : trim_ws(line.substr(0, eq));
    // The prefix is dropped only at the very start, so "export TOKEN=x" is tested as "TOKEN" but
    // "# TOKEN=x" as "# TOKEN".
    if (name.starts_with("export ")) name = trim_ws(name.substr(7));
    // A line without "=" has an empty name and also leaves here.
    if (name.empty() || !(is_secret_name(name) || (secret && secret->search(name)))) {
      out.append(mask_address_user_info(text.substr(start, next - start)));
      start = next;
      continue;
    }
    // `v` is an offset in the line, so `start + v` is the same place in the text: for `KEY=abc` eq
    // is 3 and v is 4. Blanks skipped here are copied later, ahead of the mask.
    size_t v = eq + 1;
    while (v < line.size() && blank(line[v])) ++v;
    if (v < line.size() && (line[v] == '"' || line[v] == '\'')) {
      // A quoted value may run over several lines; in double quotes a backslash hides a quote.
      const char quote = line[v];
      // `close` indexes the whole text, not the line, so the search can pass line feeds. With no
      // closing quote it runs to the end and everything after the opening quote is masked.
      size_t close = start + v + 1;
      while (close < text.size() && text[close] != quote) close += quote == '"' && text[close] == '\\' ? 2 : 1;
      // A backslash as the last character steps `close` to one past the size, and the substr below
      // would throw on that.
      close = std::min(close, text.size());
      out.append(text.substr(start, v + 1));
      // An empty value such as `KEY=""` gets no mask, so it still shows as empty.
      if (close > start + v + 1) {
        out += kMask;
        // The value's own line feeds stay, so every later line keeps its number.
        out.append(static_cast<size_t>(std::count(text.begin() + static_cast<ptrdiff_t>(start + v + 1),
                                                  text.begin() + static_cast<ptrdiff_t>(close), '\n')),
                   '\n');
      }
      // The rest from the closing quote to the end of its line as it stands.
      const size_t rest_feed = close < text.size() ? text.find('\n', close) : std::string_view::npos;
      const size_t rest_next = rest_feed == std::string_view::npos ? text.size() : rest_feed + 1;
      out.append(text.substr(close, rest_next - close));
      start = rest_next;
      continue;
    }
    // `KEY=abc # note` has its value end at offset 7, before the blank, and becomes `KEY=`, the
    // mask, then ` # note`. A "#" without a space before it belongs to the value.
    size_t value_end = line.find(" #", v);
    if (value_end == std::string_view::npos) value_end = line.size();
    while (value_end > v && blank(line[value_end - 1])) --value_end;
    out.append(line.substr(0, v));
    if (value_end > v) out += kMask;
    // Brings back what the trimming cut off: trailing blanks, a carriage return, the comment and
    // the line feed.
    out.append(text.substr(start + value_end, next - start - value_end));
    start = next;
  }
  return out;
}

// Entries come out in file order with their line numbers counted from 1. A repeated name is kept
// each time, so the reader picks which one wins. Each entry is read from a single line.
std::vector<EnvEntry> parse_env_file(std::string_view text) {
  std::vector<EnvEntry> out;
  size_t number = 0;
  size_t start = 0;
  // `<=` lets a text that ends in a line feed give one last empty line; substr at exactly the size
  // is valid and empty. The loop ends at the break, once no line feed is left.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    ++number;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_ws(line);
    if (!line.empty() && line[0] != '#') {
      if (line.size() >= 7 && line.starts_with("export ")) line.remove_prefix(7);
      size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        std::string_view name = trim_ws(line.substr(0, eq));
        // Names may hold letters, digits, dots and underscores; a line with any other name is
        // dropped. The cast matters because isalnum is undefined for negative char values.
        bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_';
        });
        if (ok) {
          std::string_view v = trim_ws(line.substr(eq + 1));
          std::string value;
          if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
            // The value ends at the next quote of the same kind and what follows is ignored: `"a"
            // # b` has close at 2 and gives `a`. Without a closing quote the rest of the line is
            // the value.
            size_t close = v.find(v[0], 1);
            value = std::string(v.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
          } else {
            // "a#b" stays whole and "a #b" gives "a"; with no match, npos makes substr take
            // everything.
            size_t hash = v.find(" #");
            value = std::string(trim_ws(v.substr(0, hash)));
          }
          out.push_back({std::string(name), std::move(value), number});
        }
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Reads the first run of digits and dots: "v1.2.3-rc1" gives {1, 2, 3} and "^18.2" gives {18, 2}.
// A piece that is empty or too large for 64 bits adds no number. None when the text has no digit.
std::optional<std::vector<uint64_t>> parse_version(std::string_view text) {
  size_t first = text.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::nullopt;
  size_t end = text.find_first_not_of("0123456789.", first);
  std::string_view run = text.substr(first, end == std::string_view::npos ? std::string_view::npos : end - first);
  std::vector<uint64_t> out;
  size_t start = 0;
  for (;;) {
    size_t dot = run.find('.', start);
    std::string_view piece = run.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (!piece.empty() && ec == std::errc() && p == piece.data() + piece.size()) out.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Parts compare as numbers and a missing part counts as 0: "1.10" is greater than "1.9", and "1.2"
// equals "1.2.0". None when either side has no digit.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  size_t n = std::max(x->size(), y->size());
  for (size_t i = 0; i < n; ++i) {
    uint64_t p = i < x->size() ? (*x)[i] : 0, q = i < y->size() ? (*y)[i] : 0;
    if (p != q) return p < q ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return std::strong_ordering::equal;
}

std::string to_snake_case(std::string_view text) {
  // Decoded to code points first, because the rule for an uppercase letter looks at the neighbours
  // on both sides.
  std::vector<char32_t> cs;
  for (size_t i = 0; i < text.size();) cs.push_back(base::next_code_point(text, i));
  auto upper = [](char32_t c) { return (c >= 'A' && c <= 'Z') || u_isUUppercase(static_cast<UChar32>(c)); };
  auto lower = [](char32_t c) { return (c >= 'a' && c <= 'z') || u_isULowercase(static_cast<UChar32>(c)); };
  std::string out;
  for (size_t k = 0; k < cs.size(); ++k) {
    char32_t c = cs[k];
    if (!upper(c)) {
      base::append_utf8(out, c);
      continue;
    }
    if (k > 0) {
      char32_t prev = cs[k - 1];
      // A word starts after a lowercase letter or a digit, or at the last capital of a run that a
      // lowercase letter follows: "HTTPServer" gives "http_server", "userID" gives "user_id",
      // "v2Beta" gives "v2_beta". An underscore already there gets no second one.
      bool gap = lower(prev) || (prev >= '0' && prev <= '9') || (upper(prev) && k + 1 < cs.size() && lower(cs[k + 1]));
      if (gap) out += '_';
    }
    // The lowercase form of one character can be several code points, so each is appended.
    for (char32_t l : core::lower_full(c)) base::append_utf8(out, l);
  }
  return out;
}

// Endings are tested on a lowercase copy but added to the word as given, so "Box" gives "Boxes".
// An irregular word comes back in the table's lower case: "Person" gives "people".
std::string pluralize(std::string_view w) {
  static const std::unordered_set<std::string_view> uncountable = {
      "information", "equipment", "series", "species", "media", "audio", "music", "staff",
      "sheep",       "data",      "news",   "fish",    "deer",  "feedback", "metadata"};
  static const std::map<std::string_view, std::string_view> irregular = {
      {"person", "people"}, {"man", "men"},     {"woman", "women"}, {"child", "children"},  {"tooth", "teeth"},
      {"foot", "feet"},     {"mouse", "mice"},  {"goose", "geese"}, {"ox", "oxen"},         {"criterion", "criteria"},
      {"analysis", "analyses"}};
  std::string l = lower_text(w);
  if (uncountable.contains(l)) return std::string(w);
  if (auto it = irregular.find(l); it != irregular.end()) return std::string(it->second);
  std::string s(w);
  if (l.ends_with('s') || l.ends_with('x') || l.ends_with('z')) return s + "es";
  if (l.ends_with('y')) {
    static const std::string_view vowels_y[] = {"ay", "ey", "iy", "oy", "uy"};
    // A vowel before the "y" keeps it: "day" gives "days", while "city" gives "cities".
    bool vowel = l.size() >= 2 && std::any_of(std::begin(vowels_y), std::end(vowels_y), [&](auto e) { return l.ends_with(e); });
    if (l == "y" || !vowel) return s.substr(0, s.size() - 1) + "ies";
    return s + "s";
  }
  if (l.ends_with("ch") || l.ends_with("sh")) return s + "es";
  return s + "s";
}

// The irregular table goes first since the ending rules below would cut some of its words wrongly:
// "movies" would become "movy" and "buses" would become "buse".
std::string singularize(std::string_view w) {
  static const std::unordered_set<std::string_view> uncountable = {
      "information", "equipment", "series", "species", "media", "audio", "music", "staff",
      "sheep",       "data",      "news",   "fish",    "deer",  "feedback", "metadata"};
  static const std::map<std::string_view, std::string_view> irregular = {
      {"people", "person"}, {"men", "man"},     {"women", "woman"}, {"children", "child"}, {"teeth", "tooth"},
      {"feet", "foot"},     {"mice", "mouse"},  {"geese", "goose"}, {"oxen", "ox"},        {"criteria", "criterion"},
      {"analyses", "analysis"}, {"movies", "movie"}, {"statuses", "status"}, {"aliases", "alias"}, {"buses", "bus"}};
  std::string l = lower_text(w);
  if (uncountable.contains(l)) return std::string(w);
  // The case of the word's own first letter is kept.
  if (auto it = irregular.find(l); it != irregular.end()) return std::string(w.substr(0, 1)) + std::string(it->second.substr(1));
  std::string s(w);
  const auto drop = [&](size_t n) { return s.substr(0, s.size() - n); };
  // "cities" gives "city" and "CITIES" gives "CITY".
  if (l.size() > 3 && l.ends_with("ies")) return drop(3) + (w.back() == 'S' ? "Y" : "y");
  // Must come before the plain "s" rule, which would turn "boxes" into "boxe" instead of "box".
  if (l.ends_with("sses") || l.ends_with("xes") || l.ends_with("ches") || l.ends_with("shes") || l.ends_with("zzes")) return drop(2);
  // "class", "status" and "basis" are taken as singular already, so the next rule must not reach
  // them.
  if (l.ends_with("ss") || l.ends_with("us") || l.ends_with("is")) return s;
  if (l.size() > 1 && l.ends_with('s')) return drop(1);
  return s;
}

// Runs the scan without a budget, so its matches are not counted.
std::string find_enclosing_names(const Regex& pattern, std::string_view text, size_t position) {
  return find_enclosing_names(pattern, text, position, nullptr);
}

namespace run_parts {

// For each match, finds the "{" that follows and its closing "}", and keeps group 1 when
// `position` lies in that block. Names are joined in match order: a block named "api" around one
// named "v1" gives "api/v1". The result is empty when nothing encloses the position.
std::string find_enclosing_names(const Regex& pattern, std::string_view text, size_t position, const Budget* budget) {
  std::vector<std::string> names;
  pattern.each(text, [&](const RegexMatch& m) {
    if (budget) budget->tick();
    // A match that starts at or after the position cannot enclose it.
    if (m.start() >= position) return false;
    if (m.end() > position + 1) return true;
    size_t open = std::string_view::npos;
    for (size_t i = m.end(); i <= position && i < text.size(); ++i)
      if (text[i] == '{') {
        open = i;
        break;
      }
    if (open == std::string_view::npos) return true;
    // A ";" before the brace ends the matched statement, so the brace opens something else.
    if (text.substr(m.end(), open - m.end()).find(';') != std::string_view::npos) return true;
    int depth = 0;
    size_t close = std::string_view::npos;
    for (size_t i = open; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"' || c == '\'' || c == '`') {
        // Braces inside quotes must not count. The loop leaves `i` on the closing quote and the
        // outer ++i passes it; staying there would open a new string.
        for (++i; i < text.size() && text[i] != c; ++i)
          if (text[i] == '\\') ++i;
        continue;
      }
      if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
        while (i < text.size() && text[i] != '\n') ++i;
        continue;
      }
      if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
        size_t e = text.find("*/", i + 2);
        i = e == std::string_view::npos ? text.size() : e + 1;
        continue;
      }
      if (c == '{') ++depth;
      if (c == '}' && --depth == 0) {
        close = i;
        break;
      }
    }
    // A block that never closes counts as reaching the end of the text. A position on the closing
    // brace itself is outside.
    if (close != std::string_view::npos && close <= position) return true;
    // Outer slashes are trimmed so the join puts exactly one between names: "/api/" gives "api",
    // and "/" alone gives no name.
    if (m.groups.size() > 1 && m.groups[1]) {
      std::string_view g = *m.groups[1];
      while (!g.empty() && g.front() == '/') g.remove_prefix(1);
      while (!g.empty() && g.back() == '/') g.remove_suffix(1);
      if (!g.empty()) names.emplace_back(g);
    }
    return true;
  });
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += '/';
    out += names[i];
  }
  return out;
}

}  // namespace run_parts

}  // namespace core::analysis
