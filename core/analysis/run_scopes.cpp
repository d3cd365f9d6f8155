// The run's scopes: what encloses an item (a group's body, a parent element, a route's children)
// and where the name it is declared on is mounted, each giving a value the item takes. Bodies
// are read by their brackets, past strings and comments, in any of the languages rules read.

#include "core/analysis/run_parts.h"

namespace core::analysis {

namespace run_parts {

namespace {

// Scopes around one item, and mounts above one another, beyond which it is not read.
constexpr size_t kScopeDepth = 64;
constexpr size_t kMountDepth = 16;
// How far before a body's bracket its `before` pattern is looked for.
constexpr size_t kBeforeWindow = 256;

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Where a string or comment that starts at `i` ends (one past it); none when none starts there.
std::optional<size_t> literal_end(std::string_view t, size_t i) {
  const char c = t[i];
  const char next = i + 1 < t.size() ? t[i + 1] : '\0';
  if (c == '"' || c == '\'' || c == '`') {
    for (++i; i < t.size() && t[i] != c; ++i)
      if (t[i] == '\\') ++i;
    return std::min(i + 1, t.size());
  }
  // "#" is a comment in PHP, but a private name in JavaScript.
  if ((c == '/' && next == '/') || (c == '#' && !name_char(next))) {
    size_t e = t.find('\n', i);
    return e == std::string_view::npos ? t.size() : e;
  }
  if (c == '/' && next == '*') {
    size_t e = t.find("*/", i + 2);
    return e == std::string_view::npos ? t.size() : e + 2;
  }
  return std::nullopt;
}

// Reads the clock now and then in a long scan.
void pace(const Budget* budget, size_t i) {
  if (budget && (i & 0xFFFF) == 0) budget->tick();
}

// Calls `at` on each byte of code from `from` on, strings and comments passed over, until it
// answers false.
template <typename F>
void each_code_byte(std::string_view t, size_t from, const Budget* budget, F&& at) {
  for (size_t i = from; i < t.size();) {
    pace(budget, i);
    if (auto e = literal_end(t, i)) {
      i = *e;
      continue;
    }
    if (!at(i)) return;
    ++i;
  }
}

// The bracket that closes the one at `open`, any kind counted; none when the text ends first.
std::optional<size_t> matching_close(std::string_view t, size_t open, const Budget* budget) {
  int depth = 0;
  std::optional<size_t> close;
  each_code_byte(t, open, budget, [&](size_t i) {
    const char c = t[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && --depth == 0) close = i;
    return !close;
  });
  return close;
}

// Whether `before` matches just before `at`.
bool stands_before(const Regex& before, std::string_view t, size_t from, size_t at) {
  const size_t start = std::max(from, at > kBeforeWindow ? at - kBeforeWindow : 0);
  const std::string_view window = t.substr(start, at - start);
  bool found = false;
  before.each(window, [&](const RegexMatch& m) {
    found = m.end() == window.size();
    return !found;
  });
  return found;
}

// The body of an opener that ends at `from`: the first bracket `kind` after it (`before` just
// before it) and its close; none when the statement or the enclosing bracket ends first.
std::optional<std::pair<size_t, size_t>> bracket_body(std::string_view t, size_t from, char kind, const Regex* before,
                                                      const Budget* budget) {
  int depth = 0;
  std::optional<size_t> body;
  each_code_byte(t, from, budget, [&](size_t i) {
    const char c = t[i];
    if (c == kind && (!before || stands_before(*before, t, from, i))) {
      body = i;
      return false;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && --depth < 0) return false;
    return !(c == ';' && depth == 0);
  });
  if (!body) return std::nullopt;
  auto close = matching_close(t, *body, budget);
  if (!close) return std::nullopt;
  return std::make_pair(*body, *close);
}

// What follows a body that closes at `close`, to the end of the statement its opener at `start`
// begins (its ';', or the bracket that closes one opened before it), at most kSnippetLimit bytes.
std::string_view after_body(std::string_view t, size_t start, size_t close, const Budget* budget) {
  const size_t limit = std::min(t.size(), close + 1 + kSnippetLimit);
  int depth = 0;
  size_t end = limit;
  each_code_byte(t.substr(0, limit), start, budget, [&](size_t i) {
    const char c = t[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && --depth < 0 && i > close) end = i;
    else if (c == ';' && depth == 0 && i > close) end = i + 1;
    return end == limit;
  });
  return t.substr(close + 1, end - close - 1);
}

// The ">" that ends the tag whose attributes start at `i`, and whether it is "/>".
std::optional<std::pair<size_t, bool>> tag_end(std::string_view t, size_t i, const Budget* budget) {
  while (i < t.size()) {
    pace(budget, i);
    if (t[i] == '"' || t[i] == '\'' || t[i] == '`') {
      i = *literal_end(t, i);
      continue;
    }
    if (t[i] == '{') {
      auto close = matching_close(t, i, budget);
      if (!close) return std::nullopt;
      i = *close + 1;
      continue;
    }
    if (t[i] == '<') return std::nullopt;
    if (t[i] == '>') return std::make_pair(i, i > 0 && t[i - 1] == '/');
    ++i;
  }
  return std::nullopt;
}

// The children of the element whose tag starts at or after `from`: its ">" and the "<" of its
// closing tag, elements of its own name inside counted; none for one that closes itself.
std::optional<std::pair<size_t, size_t>> element_body(std::string_view t, size_t from, const Budget* budget) {
  const size_t lt = t.find('<', from);
  if (lt == std::string_view::npos) return std::nullopt;
  size_t n = lt + 1;
  while (n < t.size() && (name_char(t[n]) || t[n] == '.' || t[n] == '-' || t[n] == ':')) ++n;
  const std::string_view name = t.substr(lt + 1, n - lt - 1);
  if (name.empty()) return std::nullopt;
  auto head = tag_end(t, n, budget);
  if (!head || head->second) return std::nullopt;
  const auto named_at = [&](size_t at) {
    return t.compare(at, name.size(), name) == 0 && (at + name.size() >= t.size() || !name_char(t[at + name.size()]));
  };
  int depth = 1;
  for (size_t i = head->first + 1; i < t.size();) {
    pace(budget, i);
    if (t[i] == '{') {
      auto close = matching_close(t, i, budget);
      if (!close) return std::nullopt;
      i = *close + 1;
      continue;
    }
    if (t[i] == '<' && i + 1 < t.size() && t[i + 1] == '/' && named_at(i + 2)) {
      if (--depth == 0) return std::make_pair(head->first, i);
    } else if (t[i] == '<' && named_at(i + 1)) {
      auto inner = tag_end(t, i + 1 + name.size(), budget);
      if (!inner) return std::nullopt;
      if (!inner->second) ++depth;
      i = inner->first + 1;
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

// The scopes of one file, in the order they open.
std::expected<const std::vector<ScopeSpan>*, std::string> file_scopes(RunContext& run, const ScopeRule& rule, std::string_view path) {
  auto key = std::make_pair(&rule, std::string(path));
  if (auto it = run.scope_spans.find(key); it != run.scope_spans.end()) return &it->second;
  std::vector<ScopeSpan> spans;
  const std::string* text = run_text(run, path);
  if (rule.open && text) {
    const auto& open = run.patterns.get(*rule.open, rule.flags);
    if (!open) return std::unexpected(open.error());
    const Regex* before = nullptr;
    if (rule.before) {
      const auto& b = run.patterns.get(*rule.before, rule.flags);
      if (!b) return std::unexpected(b.error());
      before = &*b;
    }
    const Regex* read = nullptr;
    if (rule.read) {
      const auto& r = run.patterns.get(*rule.read, rule.flags);
      if (!r) return std::unexpected(r.error());
      read = &*r;
    }
    if (rule.body.size() != 1 || std::string_view("{[(<").find(rule.body[0]) == std::string_view::npos)
      return std::unexpected("a scope's body is one of \"{\", \"[\", \"(\" or \"<\", not \"" + rule.body + "\"");
    const std::string_view t = *text;
    open->each(t, [&](const RegexMatch& m) {
      run.budget->tick();
      auto body = rule.body[0] == '<' ? element_body(t, m.start(), run.budget)
                                      : bracket_body(t, m.end(), rule.body[0], before, run.budget);
      if (!body) return true;
      ScopeSpan span{m.start(), body->first, body->second, std::nullopt, false};
      if (read) {
        const std::string_view read_at = rule.after ? after_body(t, m.start(), body->second, run.budget) : t.substr(m.start(), body->first - m.start());
        if (auto got = read->first(read_at)) span.value = expand(run, *read, rule.template_text, *got);
        else span.unread = true;
      } else {
        span.value = expand(run, *open, rule.template_text, m);
      }
      charge(run, 0);
      spans.push_back(std::move(span));
      return true;
    });
  }
  return &run.scope_spans.emplace(std::move(key), std::move(spans)).first->second;
}

// The values of the scopes that hold `position` in `path`, outermost first; false when one
// cannot be read or they nest too deep.
std::expected<bool, std::string> enclosing_values(RunContext& run, const ScopeRule& rule, std::string_view path, size_t position,
                                                  std::vector<std::string>& out) {
  auto spans = file_scopes(run, rule, path);
  if (!spans) return std::unexpected(spans.error());
  size_t depth = 0;
  for (const auto& s : **spans) {
    if (s.start >= position) break;
    if (position <= s.open || position >= s.close) continue;
    if (++depth > kScopeDepth || (s.unread && rule.unresolved)) return false;
    if (s.value) out.push_back(*s.value);
  }
  return true;
}

// "a/./b/../c" as "a/c".
std::string normal_path(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = p.find('/', start);
    std::string_view part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Every mounting call of the files the rule reads (the item's own when none).
std::expected<const std::vector<MountEntry>*, std::string> mount_entries(RunContext& run, const MountRule& rule, std::string_view path) {
  auto key = std::make_pair(&rule, rule.in.empty() ? std::string(path) : std::string());
  if (auto it = run.mounts.find(key); it != run.mounts.end()) return &it->second;
  std::vector<std::string_view> paths{path};
  if (!rule.in.empty()) {
    auto selected = select_snapshot_paths(*run.snapshot, rule.in, {});
    if (!selected) return std::unexpected(selected.error());
    paths = std::move(*selected);
  }
  const auto& re = run.patterns.get(rule.regex, rule.flags);
  if (!re) return std::unexpected(re.error());
  std::vector<const Regex*> imports;
  for (const auto& i : rule.import) {
    const auto& r = run.patterns.get(i, rule.flags);
    if (!r) return std::unexpected(r.error());
    imports.push_back(&*r);
  }
  std::vector<MountEntry> entries;
  for (std::string_view p : paths) {
    const std::string* text = run_text(run, p);
    if (!text) continue;
    re->each(*text, [&](const RegexMatch& m) {
      run.budget->tick();
      MountEntry e;
      e.path = p;
      e.start = m.start();
      e.value = expand(run, *re, rule.value, m);
      if (rule.name) e.name = expand(run, *re, *rule.name, m);
      if (rule.parent) e.parent = expand(run, *re, *rule.parent, m);
      if (rule.file) {
        std::string f = expand(run, *re, *rule.file, m);
        for (const Regex* imp : imports)
          imp->each(*text, [&](const RegexMatch& i) {
            run.budget->tick();
            if (i.groups.size() < 3 || !i.groups[1] || !i.groups[2] || *i.groups[1] != f) return true;
            f = std::string(*i.groups[2]);
            return false;
          });
        if (f.starts_with('/')) e.file = normal_path(f);
        else if (f.starts_with('.')) {
          const size_t slash = p.rfind('/');
          e.file = normal_path(std::string(slash == std::string_view::npos ? "" : p.substr(0, slash + 1)) + f);
        }
        if (e.file) charge(run, e.file->size());
      }
      entries.push_back(std::move(e));
      return true;
    });
  }
  return &run.mounts.emplace(std::move(key), std::move(entries)).first->second;
}

bool mounts_here(const MountRule& rule, const MountEntry& e, std::string_view key, std::string_view path) {
  if (e.file) {
    if (*e.file == path) return true;
    return std::any_of(rule.ext.begin(), rule.ext.end(), [&](const std::string& x) {
      return path.size() == e.file->size() + x.size() && path.starts_with(*e.file) && path.ends_with(x);
    });
  }
  // A name alone names something of the mounting file, unless the rule mounts by names only.
  return e.name && !key.empty() && *e.name == key && (e.path == path || (!rule.file && !rule.in.empty()));
}

// The values above the name `key` of `path`: each mount's parents, the scopes around it, its
// own value, then the name's own one (an entry on no parent: a router's prefix, which stays
// below wherever it is mounted). False when a mount cannot be followed (too deep, or mounted
// in itself).
std::expected<bool, std::string> mount_values(RunContext& run, const ScopeRule& rule, std::string_view key, std::string_view path,
                                              std::vector<std::pair<std::string_view, size_t>>& seen, std::vector<std::string>& out) {
  auto entries = mount_entries(run, *rule.mount, path);
  if (!entries) return std::unexpected(entries.error());
  const auto on_no_parent = [&](const MountEntry& e) { return rule.mount->parent && e.parent && e.parent->empty(); };
  const MountEntry* own = nullptr;
  for (const auto& e : **entries)
    if (on_no_parent(e) && mounts_here(*rule.mount, e, key, path)) {
      own = &e;
      break;
    }
  for (const auto& e : **entries) {
    if (on_no_parent(e) || !mounts_here(*rule.mount, e, key, path)) continue;
    const auto at = std::make_pair(e.path, e.start);
    if (seen.size() >= kMountDepth || std::find(seen.begin(), seen.end(), at) != seen.end()) return false;
    seen.push_back(at);
    if (e.parent) {
      auto up = mount_values(run, rule, *e.parent, e.path, seen, out);
      if (!up || !*up) return up;
    }
    auto around = enclosing_values(run, rule, e.path, e.start, out);
    if (!around || !*around) return around;
    out.push_back(e.value);
    break;
  }
  if (own) out.push_back(own->value);
  return true;
}

}  // namespace

std::string outer_level(std::string_view text, const Budget* budget) {
  std::string out(text.size(), ' ');
  int depth = 0;
  each_code_byte(text, 0, budget, [&](size_t i) {
    const char c = text[i];
    if (c == ')' || c == ']' || c == '}') --depth;
    if (depth <= 0) out[i] = c;
    if (c == '(' || c == '[' || c == '{') ++depth;
    return true;
  });
  return out;
}

std::expected<std::vector<std::string>, std::string> scope_values(RunContext& run, const ScopeRule& rule, const ItemContext& item) {
  std::vector<std::string> values;
  bool resolved = true;
  if (rule.mount && (rule.mount->key || rule.mount->file)) {
    const std::string key = rule.mount->key ? render_name_template(run, *rule.mount->key, item) : std::string();
    std::vector<std::pair<std::string_view, size_t>> seen;
    auto got = mount_values(run, rule, key, item.path, seen, values);
    if (!got) return std::unexpected(got.error());
    resolved = *got;
  }
  if (resolved) {
    auto got = enclosing_values(run, rule, item.path, item.position, values);
    if (!got) return std::unexpected(got.error());
    resolved = *got;
  }
  if (!resolved) {
    if (!rule.unresolved) return std::vector<std::string>{};
    charge(run, rule.unresolved->size());
    return std::vector<std::string>{*rule.unresolved};
  }
  // The innermost scope that gives a value decides, even an empty one (options without it).
  if (rule.last && !values.empty()) values.erase(values.begin(), values.end() - 1);
  std::erase_if(values, [](const std::string& v) { return trim_ws(v).empty(); });
  if (!rule.join) return values;
  std::string joined;
  for (std::string_view v : values) {
    if (*rule.join == "/") {
      while (!v.empty() && v.front() == '/') v.remove_prefix(1);
      while (!v.empty() && v.back() == '/') v.remove_suffix(1);
      if (v.empty()) continue;
    }
    if (!joined.empty()) joined += *rule.join;
    joined += v;
  }
  charge(run, joined.size());
  return std::vector<std::string>{std::move(joined)};
}

}  // namespace run_parts

}  // namespace core::analysis
