#include "core/analysis/run.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "base/json_text.h"
#include "base/utf8.h"
#include "core/strings.h"

namespace core::analysis {

namespace {

using nlohmann::json;

constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022\u2022\u2022";
constexpr std::string_view kDefaultSecret = kDefaultSecretPattern;
constexpr size_t kItemLimit = 5000;
constexpr size_t kSnippetLimit = 2000;
// What one value, field or item costs beside its bytes.
constexpr size_t kEntryCost = 32;

// ---- the run's budget

struct RunStop {
  RunFailure failure;
};

std::string size_text(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

std::string time_text(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{} ms", ms);
}

// The text a run has made so far against its limit, and its clock and stop, read at every
// step (a file, a match, an item, a field rule, a JSON selection). Passing either ends the
// run: the stop travels as an exception to run_rules, never past it.
class Budget {
 public:
  explicit Budget(const RunLimits& limits) : limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.time) {}

  uint64_t left() const { return used_ >= limits_.bytes ? 0 : limits_.bytes - used_; }
  void charge(uint64_t bytes) {
    used_ += bytes;
    if (used_ > limits_.bytes) too_large();
  }
  [[noreturn]] void too_large() const {
    const std::string limit = size_text(limits_.bytes);
    throw RunStop{{RunFailure::Kind::TooLarge, "the analysis made more than " + limit + " of items and fields", limit}};
  }
  void tick() const {
    if (limits_.cancelled && limits_.cancelled->load(std::memory_order_relaxed))
      throw RunStop{{RunFailure::Kind::Cancelled, "stopped", ""}};
    if (std::chrono::steady_clock::now() >= deadline_) {
      const std::string limit = time_text(limits_.time);
      throw RunStop{{RunFailure::Kind::TooLong, "the analysis ran for more than " + limit, limit}};
    }
  }

 private:
  RunLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  uint64_t used_ = 0;
};

std::string_view trim_ws(std::string_view s) { return base::trim_unicode_white_space(s); }

// ---- the run's context

using CompiledPattern = std::expected<Regex, std::string>;

class PatternCache {
 public:
  const CompiledPattern& get(std::string_view pattern, std::string_view flags) {
    auto key = std::make_pair(std::string(pattern), std::string(flags));
    auto it = map_.find(key);
    if (it == map_.end()) it = map_.emplace(std::move(key), Regex::compile(pattern, flags)).first;
    return it->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, CompiledPattern> map_;
};

struct Fact {
  std::string id;
  json label;
  std::string value;  // what conditions test
  std::string shown;  // what the report and field rules see (a secret masked)
  std::optional<json> text;
};

using FieldValue = std::variant<std::monostate, std::string, std::vector<std::string>>;
using Fields = std::map<std::string, FieldValue>;

struct SectionItem {
  std::optional<size_t> line;
  std::string name;
  std::optional<std::string> path;
  Fields fields;
};

struct SectionResult {
  std::string id, icon, group;
  json name, columns, live;
  std::vector<SectionItem> items;
  bool truncated = false;
  std::optional<std::string> error;
};

struct RunContext {
  const ProjectSnapshot* snapshot = nullptr;
  Budget* budget = nullptr;
  std::optional<std::vector<EnvEntry>> env;
  PatternCache patterns;
  std::map<std::string, std::string> fact_table;
  // Environment files as every rule but `env` reads them: secret values masked.
  std::map<std::string, std::string, std::less<>> masked;
};

struct ConditionContext {
  const std::vector<Fact>* facts = nullptr;
  const ProjectSnapshot* snapshot = nullptr;
  const std::vector<SectionResult>* sections = nullptr;
  const std::optional<std::string>* version = nullptr;
};

// Package name to version from the lists of a lock file's text (none: an empty map).
std::map<std::string, std::string> lock_versions(const std::string* text, const LockAt& lock);

const std::optional<std::string>* snapshot_text(const ProjectSnapshot& s, std::string_view path) {
  auto it = s.files.find(path);
  if (it == s.files.end()) return nullptr;
  return &it->second;
}

// A file's text as the rules read it (an environment file masked); none without text.
const std::string* run_text(const RunContext& run, std::string_view path) {
  if (auto m = run.masked.find(path); m != run.masked.end()) return &m->second;
  const auto* t = snapshot_text(*run.snapshot, path);
  return t && *t ? &**t : nullptr;
}

// A made value: its bytes and its entry counted against the budget.
void charge(RunContext& run, size_t bytes) { run.budget->charge(bytes + kEntryCost); }

std::string expand(RunContext& run, const Regex& re, std::string_view tmpl, const RegexMatch& m) {
  auto out = re.expand(tmpl, m, run.budget->left());
  if (!out) run.budget->too_large();
  charge(run, out->size());
  return std::move(*out);
}

size_t line_of(std::string_view text, size_t offset) {
  return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(std::min(offset, text.size())), '\n'));
}

// ---- conditions

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

struct Outcome {
  bool holds = false;
  std::optional<uint64_t> count;
};

Outcome eval_condition(const ConditionContext& ctx, const Condition& c) {
  if (c.section) {
    const SectionResult* found = nullptr;
    if (ctx.sections)
      for (const auto& s : *ctx.sections)
        if (s.id == *c.section) {
          found = &s;
          break;
        }
    if (!found) return {};
    uint64_t n = 0;
    for (const auto& item : found->items) {
      if (c.field && c.is) {
        auto it = item.fields.find(*c.field);
        if (it == item.fields.end()) continue;
        auto* t = std::get_if<std::string>(&it->second);
        if (!t || !ascii_iequal(*t, *c.is)) continue;
        if (c.name && item.name != *c.name) continue;
      } else if (c.name && item.name != *c.name) {
        continue;
      }
      ++n;
    }
    return {n > 0, n};
  }
  if (c.file) {
    bool any = snapshot_has_match(*ctx.snapshot, *c.file);
    return {c.exists.value_or(true) ? any : !any, std::nullopt};
  }
  std::string_view value;
  if (c.fact) {
    const Fact* f = nullptr;
    if (ctx.facts)
      for (const auto& x : *ctx.facts)
        if (x.id == *c.fact) {
          f = &x;
          break;
        }
    if (f)
      value = f->value;
    else if (*c.fact == "version" && ctx.version && ctx.version->has_value())
      value = **ctx.version;
  }
  if (c.empty && trim_ws(value).empty() != *c.empty) return {};
  if (c.is && !ascii_iequal(value, *c.is)) return {};
  if (c.not_ && ascii_iequal(value, *c.not_)) return {};
  if (c.matches) {
    auto re = Regex::compile_plain(*c.matches);
    if (!re || !re->search(value)) return {};
  }
  if (c.at_least) {
    auto o = compare_versions(value, *c.at_least);
    if (!o || *o == std::strong_ordering::less) return {};
  }
  if (c.below) {
    auto o = compare_versions(value, *c.below);
    if (!o || *o != std::strong_ordering::less) return {};
  }
  return {true, std::nullopt};
}

// A `when` list: whether it holds, and the count of the last condition that gave one.
Outcome eval_conditions(const ConditionContext& ctx, const std::vector<Condition>& list) {
  Outcome out{true, std::nullopt};
  for (const auto& c : list) {
    Outcome o = eval_condition(ctx, c);
    if (!o.holds) return {};
    if (o.count) out.count = o.count;
  }
  return out;
}

bool eval_when_member(const json& element, const ConditionContext& ctx) {
  if (!element.is_object()) return true;
  auto it = element.find("when");
  if (it == element.end()) return true;
  auto list = conditions_from_json(*it);
  if (!list) return false;
  return eval_conditions(ctx, *list).holds;
}

// ---- JSON lookups

std::optional<std::string> json_value_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return v.dump();
  return std::nullopt;
}

std::vector<std::string> json_array_texts(const json& a) {
  std::vector<std::string> out;
  for (const auto& e : a)
    if (auto t = json_value_text(e)) out.push_back(std::move(*t));
  return out;
}

std::optional<json> parse_strict(std::string_view text) {
  json v = json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string unescape_segment(std::string_view s) {
  std::string a;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '~' && i + 1 < s.size() && s[i + 1] == '1') {
      a += '/';
      ++i;
    } else {
      a += s[i];
    }
  }
  std::string b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == '~' && i + 1 < a.size() && a[i + 1] == '0') {
      b += '~';
      ++i;
    } else {
      b += a[i];
    }
  }
  return b;
}

std::vector<std::string_view> split_pointer(std::string_view p) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t slash = p.find('/', start);
    out.push_back(p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// RFC 6901, strict about array indices.
const json* pointer_lookup(const json& root, std::string_view pointer) {
  if (pointer.empty()) return &root;
  if (pointer[0] != '/') return nullptr;
  const json* cur = &root;
  auto parts = split_pointer(pointer.substr(1));
  for (auto raw : parts) {
    std::string seg = unescape_segment(raw);
    if (cur->is_object()) {
      auto it = cur->find(seg);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      if (seg.empty() || seg.find_first_not_of("0123456789") != std::string::npos) return nullptr;
      if (seg.size() > 1 && seg[0] == '0') return nullptr;
      size_t idx = 0;
      auto [p, ec] = std::from_chars(seg.data(), seg.data() + seg.size(), idx);
      if (ec != std::errc() || idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
  }
  return cur;
}

// The values a wildcard pointer's segments reach, depth first, with an explicit stack (a
// pointer of many segments over deep JSON must not exhaust the thread's stack); false when
// more than `limit` matches would be made.
bool walk_matches(const json& root, const std::vector<std::string>& segs, size_t limit, std::vector<JsonMatch>& out) {
  struct Frame {
    const json* value;
    size_t segment;
    size_t next = 0;  // the next member or element a wildcard visits
    json::const_iterator member{};
    bool entered = false;  // this frame's capture or key is on `cur`
    bool captured = false;
  };
  JsonMatch cur;
  std::vector<Frame> stack{{&root, 0}};
  // Leaves the top frame, taking back what its parent added for it.
  const auto leave = [&] {
    stack.pop_back();
    if (stack.empty()) return;
    Frame& up = stack.back();
    if (up.captured) cur.captures.pop_back();
    cur.keys.pop_back();
    up.captured = false;
  };
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.segment == segs.size()) {
      if (out.size() >= limit) return false;
      JsonMatch m = cur;
      m.value = f.value;
      out.push_back(std::move(m));
      leave();
      continue;
    }
    const json& v = *f.value;
    const std::string& s = segs[f.segment];
    const json* child = nullptr;
    if (s == "*") {
      if (v.is_object()) {
        if (!f.entered) f.member = v.begin();
        f.entered = true;
        if (f.member != v.end()) {
          cur.captures.push_back(f.member.key());
          cur.keys.emplace_back(f.member.key());
          f.captured = true;
          child = &f.member.value();
          ++f.member;
        }
      } else if (v.is_array()) {
        f.entered = true;
        if (f.next < v.size()) {
          cur.captures.push_back(std::to_string(f.next));
          cur.keys.emplace_back(std::nullopt);
          f.captured = true;
          child = &v[f.next];
          ++f.next;
        }
      }
    } else if (!f.entered) {
      f.entered = true;
      if (v.is_object()) {
        auto it = v.find(s);
        if (it != v.end()) {
          cur.keys.emplace_back(s);
          child = &*it;
        }
      } else if (v.is_array()) {
        std::string_view d = s;
        if (!d.empty() && d[0] == '+') d.remove_prefix(1);
        size_t idx = 0;
        if (!d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos) {
          auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), idx);
          if (ec == std::errc() && idx < v.size()) {
            cur.keys.emplace_back(std::nullopt);
            child = &v[idx];
          }
        }
      }
    }
    if (child) {
      const size_t next = f.segment + 1;
      stack.push_back({child, next});
      continue;
    }
    leave();  // nothing (more) below this frame
  }
  return true;
}

bool followed_by_colon(std::string_view text, size_t at) {
  while (at < text.size()) {
    size_t j = at;
    char32_t c = base::next_code_point(text, j);
    if (c == ':') return true;
    if (!base::is_unicode_white_space(c)) return false;
    at = j;
  }
  return false;
}

void locate(JsonMatch& m, std::string_view text) {
  size_t from = 0;
  for (const auto& k : m.keys) {
    if (!k) continue;
    std::string lit = base::json_string(*k);
    bool found = false;
    size_t at = from;
    while ((at = text.find(lit, at)) != std::string_view::npos) {
      if (followed_by_colon(text, at + lit.size())) {
        found = true;
        break;
      }
      at += lit.size();
    }
    if (!found) return;
    m.located = true;
    m.offset = at;
    from = at + lit.size();
  }
}

std::vector<JsonMatch> object_member_matches(const json& obj, std::string_view text, const Budget* budget) {
  std::vector<JsonMatch> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (budget) budget->tick();
    JsonMatch m;
    m.captures.push_back(it.key());
    m.value = &it.value();
    size_t at = text.find("\"" + it.key() + "\"");
    if (at != std::string_view::npos) {
      m.located = true;
      m.offset = at;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// The values a JsonAt selects, inside the document of the first file that gives any (kept
// with them, so nothing is copied).
struct JsonValues {
  std::unique_ptr<json> doc;
  std::vector<const json*> values;
};

// Over the run's texts and within its budget when `run` is given, else over the snapshot.
JsonValues collect_json_values(const ProjectSnapshot& snap, const JsonAt& at, RunContext* run = nullptr) {
  for (auto path : match_snapshot_paths(snap, at.file)) {
    const std::string* t = nullptr;
    if (run) {
      run->budget->tick();
      t = run_text(*run, path);
    } else if (const auto* held = snapshot_text(snap, path); held && *held) {
      t = &**held;
    }
    if (!t) continue;
    auto v = read_json_lenient(*t);
    if (!v) continue;
    JsonValues out;
    out.doc = std::make_unique<json>(std::move(*v));
    std::string_view src = *t;
    auto ms = find_json_matches_within(*out.doc, &src, at.pointer, run ? run->budget->left() / kEntryCost : SIZE_MAX,
                                       [run] { if (run) run->budget->tick(); });
    if (!ms) {
      if (run) run->budget->too_large();
      continue;
    }
    if (ms->empty()) continue;
    if (run) run->budget->charge(ms->size() * kEntryCost);
    for (const auto& m : *ms) out.values.push_back(m.value);
    return out;
  }
  return {};
}

// ---- value rules and facts

const std::vector<EnvEntry>& env_entries(RunContext& run) {
  if (!run.env) {
    run.env.emplace();
    const auto* t = snapshot_text(*run.snapshot, ".env");
    if (t && *t) *run.env = parse_env_file(**t);
  }
  return *run.env;
}

struct FactValue {
  std::string value;
  std::optional<json> text;
  bool secret = false;
};

bool secret_name(RunContext& run, std::string_view name) {
  const auto& re = run.patterns.get(kDefaultSecret, "");
  return re && re->search(name);
}

std::optional<FactValue> eval_value_rule(RunContext& run, const ValueRule& rule, const ConditionContext& ctx) {
  run.budget->tick();
  if (!eval_conditions(ctx, rule.when).holds) return std::nullopt;
  const bool no_source = rule.env.empty() && !rule.json && !rule.lock && !rule.regex && !rule.exists;
  std::optional<std::string> found;
  bool secret = false;
  if (!no_source) {
    for (const auto& name : rule.env) {
      const auto& entries = env_entries(run);
      auto it = std::find_if(entries.begin(), entries.end(), [&](const EnvEntry& e) { return e.name == name; });
      if (it != entries.end() && !it->value.empty()) {
        found = it->value;
        secret = secret_name(run, name);
        break;
      }
    }
    if (!found && rule.json) {
      auto values = collect_json_values(*run.snapshot, *rule.json, &run);
      if (!rule.json->join) {
        for (const json* v : values.values)
          if (auto t = json_value_text(*v)) {
            found = std::move(*t);
            break;
          }
      } else {
        std::vector<std::string> texts;
        for (const json* v : values.values) {
          run.budget->tick();
          if (v->is_array()) {
            for (const auto& e : *v)
              if (auto t = json_value_text(e)) {
                charge(run, t->size() + rule.json->join->size());
                texts.push_back(std::move(*t));
              }
          } else if (auto t = json_value_text(*v)) {
            charge(run, t->size() + rule.json->join->size());
            texts.push_back(std::move(*t));
          }
        }
        if (!texts.empty()) {
          std::string joined;
          for (size_t i = 0; i < texts.size(); ++i) {
            if (i) joined += *rule.json->join;
            joined += texts[i];
          }
          found = std::move(joined);
        }
      }
    }
    if (!found && rule.lock) {
      auto map = lock_versions(run_text(run, rule.lock->file), *rule.lock);
      auto it = map.find(rule.lock->name);
      if (it != map.end()) found = it->second;
    }
    if (!found && rule.regex) {
      const auto& re = run.patterns.get(rule.regex->regex, "");
      if (re) {
        for (auto path : match_snapshot_paths(*run.snapshot, rule.regex->file)) {
          run.budget->tick();
          const std::string* t = run_text(run, path);
          if (!t) continue;
          auto m = re->first(*t);
          if (!m) continue;
          if (rule.value) {
            found = std::string();
            break;
          }
          std::string v(trim_ws(expand(run, *re, rule.template_text.value_or("$1"), *m)));
          if (!v.empty()) {
            found = std::move(v);
            break;
          }
        }
      }
    }
    if (!found && rule.exists) {
      auto paths = match_snapshot_paths(*run.snapshot, *rule.exists);
      if (!paths.empty()) found = std::string(paths.front());
    }
    if (!found) return std::nullopt;
  }
  if (!rule.value) {
    if (!found) return std::nullopt;
    return FactValue{std::move(*found), std::nullopt, secret};
  }
  const json& v = *rule.value;
  if (v.is_string()) return FactValue{v.get<std::string>(), std::nullopt, false};
  if (v.is_object()) {
    FactValue fv;
    fv.text = v;
    auto en = v.find("en");
    if (en != v.end()) {
      if (en->is_string()) fv.value = en->get<std::string>();
    } else if (!v.empty() && v.begin()->is_string()) {
      fv.value = v.begin()->get<std::string>();
    }
    return fv;
  }
  return FactValue{v.dump(), std::nullopt, false};
}

// ---- field rules

struct ItemContext {
  std::string_view path;
  std::string name;
  const Fields* fields = nullptr;
  std::vector<std::pair<std::string, std::string>> named;
  std::optional<std::string_view> text;
  std::optional<std::string_view> whole;
  const RegexMatch* captures = nullptr;
  const Regex* capture_regex = nullptr;
  size_t position = 0;
  const json* value = nullptr;
};

std::string lower_text(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = base::next_code_point(s, i);
    for (char32_t l : core::lower_full(c)) base::append_utf8(out, l);
  }
  return out;
}

std::string render_name_template(RunContext& run, std::string_view t, const ItemContext& item) {
  std::string out;
  const uint64_t limit = run.budget->left();
  size_t i = 0;
  while (i < t.size()) {
    // Placeholders repeat what they name: a long template of them is stopped as it grows.
    if (out.size() > limit) run.budget->too_large();
    if (t[i] != '{') {
      out += t[i++];
      continue;
    }
    size_t close = t.find('}', i + 1);
    if (close == std::string_view::npos) {
      out.append(t.substr(i));
      break;
    }
    std::string name(t.substr(i + 1, close - i - 1));
    bool done = false;
    if (item.fields) {
      auto it = item.fields->find(name);
      if (it != item.fields->end()) {
        if (auto* s = std::get_if<std::string>(&it->second)) {
          out += *s;
        } else if (auto* l = std::get_if<std::vector<std::string>>(&it->second)) {
          for (size_t k = 0; k < l->size(); ++k) {
            if (k) out += ", ";
            out += (*l)[k];
          }
        }
        done = true;
      }
    }
    if (!done)
      for (const auto& [k, v] : item.named)
        if (k == name) {
          out += v;
          done = true;
          break;
        }
    if (!done && name == "name") out += item.name;
    i = close + 1;
  }
  charge(run, out.size());
  return out;
}

std::string snake_plural(std::string_view s) {
  std::string snake = to_snake_case(s);
  size_t us = snake.rfind('_');
  if (us == std::string::npos) return pluralize(snake);
  return snake.substr(0, us) + "_" + pluralize(std::string_view(snake).substr(us + 1));
}

std::string basename_transform(std::string_view s) {
  while (s.ends_with("::class")) s.remove_suffix(7);
  size_t bs = s.rfind('\\');
  return std::string(bs == std::string_view::npos ? s : s.substr(bs + 1));
}

std::string apply_transforms(std::string v, std::string_view chain) {
  size_t start = 0;
  for (;;) {
    size_t bar = chain.find('|', start);
    std::string_view step = trim_ws(chain.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (step == "trim") v = std::string(trim_ws(v));
    else if (step == "lower") v = lower_text(v);
    else if (step == "snake") v = to_snake_case(v);
    else if (step == "plural") v = pluralize(v);
    else if (step == "snakePlural") v = snake_plural(v);
    else if (step == "basename") v = basename_transform(v);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return v;
}

std::vector<std::string> split_pieces(std::string_view v, std::string_view how) {
  std::vector<std::string> out;
  if (how == "lines") {
    for (auto line : split_lines(v)) out.emplace_back(line);
  } else if (how == "words") {
    size_t i = 0;
    std::string cur;
    while (i < v.size()) {
      size_t j = i;
      char32_t c = base::next_code_point(v, j);
      if (base::is_unicode_white_space(c)) {
        if (!cur.empty()) out.push_back(std::move(cur));
        cur.clear();
      } else {
        cur.append(v.substr(i, j - i));
      }
      i = j;
    }
    if (!cur.empty()) out.push_back(std::move(cur));
  } else if (how == "quoted") {
    size_t i = 0;
    while (i < v.size()) {
      char q = v[i];
      if (q != '"' && q != '\'') {
        ++i;
        continue;
      }
      size_t close = v.find(q, i + 1);
      if (close == std::string_view::npos) break;
      out.emplace_back(v.substr(i + 1, close - i - 1));
      i = close + 1;
    }
  } else if (how.empty()) {
    for (size_t i = 0; i < v.size();) {
      size_t j = base::next_char_boundary(v, i);
      out.emplace_back(v.substr(i, j - i));
      i = j;
    }
  } else {
    size_t start = 0;
    for (;;) {
      size_t at = v.find(how, start);
      out.emplace_back(v.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      if (at == std::string_view::npos) break;
      start = at + how.size();
    }
  }
  return out;
}

std::vector<std::string> split_value(RunContext& run, std::string_view v, std::string_view how) {
  auto pieces = split_pieces(v, how);
  run.budget->charge(pieces.size() * kEntryCost + v.size());
  return pieces;
}

std::string find_enclosing_names(const Regex& pattern, std::string_view text, size_t position, const Budget* budget);

std::expected<FieldValue, std::string> eval_field_rule(RunContext& run, const FieldRule& rule, const ItemContext& item) {
  run.budget->tick();
  std::vector<std::string> values;
  bool list = rule.all;
  if (rule.path) {
    std::string_view p = item.path;
    std::string v;
    size_t slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (*rule.path == "name") v = last;
    else if (*rule.path == "stem") v = last.substr(0, last.find('.'));
    else if (*rule.path == "dir") v = slash == std::string_view::npos ? "" : std::string(p.substr(0, slash));
    else v = p;
    for (const auto& s : rule.strip)
      if (std::string_view(v).starts_with(s)) {
        v.erase(0, s.size());
        break;
      }
    for (const auto& s : rule.suffix)
      if (std::string_view(v).ends_with(s)) {
        v.erase(v.size() - s.size());
        break;
      }
    if (rule.sep) {
      const size_t slashes = static_cast<size_t>(std::count(v.begin(), v.end(), '/'));
      if (rule.sep->size() > 1 && slashes * (rule.sep->size() - 1) > run.budget->left()) run.budget->too_large();
      std::string r;
      for (char c : v) {
        if (c == '/') r += *rule.sep;
        else r += c;
      }
      v = std::move(r);
    }
    charge(run, v.size());
    values.push_back(std::move(v));
  } else if (rule.from) {
    if (*rule.from == "name") {
      charge(run, item.name.size());
      values.push_back(item.name);
    } else {
      bool done = false;
      if (item.fields) {
        auto it = item.fields->find(*rule.from);
        if (it != item.fields->end()) {
          if (auto* s = std::get_if<std::string>(&it->second)) {
            charge(run, s->size());
            values.push_back(*s);
          } else if (auto* l = std::get_if<std::vector<std::string>>(&it->second)) {
            for (const auto& e : *l) charge(run, e.size());
            values = *l;
            list = true;
          }
          done = true;
        }
      }
      if (!done)
        for (const auto& [k, v] : item.named)
          if (k == *rule.from) {
            charge(run, v.size());
            values.push_back(v);
            break;
          }
    }
  } else if (rule.pointer) {
    if (item.value) {
      auto matches = find_json_matches_within(*item.value, nullptr, *rule.pointer, run.budget->left() / kEntryCost);
      if (!matches) run.budget->too_large();
      run.budget->charge(matches->size() * kEntryCost);
      for (const auto& m : *matches) {
        run.budget->tick();
        const json& v = *m.value;
        std::vector<std::string> got;
        if (rule.keys) {
          if (v.is_object())
            for (auto it = v.begin(); it != v.end(); ++it) got.push_back(it.key());
        } else if (v.is_array()) {
          got = json_array_texts(v);
          list = true;
        } else if (auto t = json_value_text(v)) {
          got.push_back(std::move(*t));
        }
        for (auto& g : got) {
          if (rule.template_text) {
            std::string t = *rule.template_text;
            for (std::string_view ref : {std::string_view("${1}"), std::string_view("$1")}) {
              std::string r;
              size_t at = 0;
              for (;;) {
                size_t f = t.find(ref, at);
                if (f == std::string::npos) {
                  r.append(t, at);
                  break;
                }
                r.append(t, at, f - at);
                if (r.size() + g.size() > run.budget->left()) run.budget->too_large();
                r += g;
                at = f + ref.size();
              }
              t = std::move(r);
            }
            g = std::move(t);
          }
          charge(run, g.size());
          values.push_back(std::move(g));
        }
      }
    }
    if (rule.keys || rule.all || pointer_has_wildcard(*rule.pointer)) list = true;
  } else if (rule.fact) {
    auto it = run.fact_table.find(*rule.fact);
    if (it != run.fact_table.end()) {
      charge(run, it->second.size());
      values.push_back(it->second);
    }
  } else if (rule.compose) {
    values.push_back(render_name_template(run, *rule.compose, item));
  } else if (rule.enclosing) {
    const auto& re = run.patterns.get(*rule.enclosing, rule.flags);
    if (!re) return std::unexpected(re.error());
    if (item.whole) {
      values.push_back(find_enclosing_names(*re, *item.whole, item.position, run.budget));
      charge(run, values.back().size());
    }
  } else if (rule.regex) {
    const auto& re = run.patterns.get(*rule.regex, rule.flags);
    if (!re) return std::unexpected(re.error());
    auto src = rule.whole ? item.whole : item.text;
    if (src) {
      std::string_view tmpl = rule.template_text ? std::string_view(*rule.template_text) : std::string_view("$1");
      if (rule.all) {
        re->each(*src, [&](const RegexMatch& m) {
          run.budget->tick();
          values.push_back(expand(run, *re, tmpl, m));
          return true;
        });
      } else if (auto m = re->first(*src)) {
        values.push_back(expand(run, *re, tmpl, *m));
      }
    }
  } else if (rule.template_text) {
    if (item.captures && item.capture_regex) values.push_back(expand(run, *item.capture_regex, *rule.template_text, *item.captures));
  }
  if (rule.split) {
    std::vector<std::string> pieces;
    for (const auto& v : values) {
      auto p = split_value(run, v, *rule.split);
      pieces.insert(pieces.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
    }
    values = std::move(pieces);
    list = true;
  }
  if (rule.transform)
    for (auto& v : values) {
      v = apply_transforms(std::move(v), *rule.transform);
      charge(run, v.size());
    }
  for (const auto& [pattern, replacement] : rule.replace) {
    const auto& re = run.patterns.get(pattern, "");
    if (!re) return std::unexpected(re.error());
    for (auto& v : values) {
      run.budget->tick();
      // A replacement longer than what it replaces, or one at every empty match, multiplies
      // the text: the budget stops it as it grows.
      auto replaced = re->replace_all(v, replacement, run.budget->left());
      if (!replaced) run.budget->too_large();
      charge(run, replaced->size());
      v = std::move(*replaced);
    }
  }
  std::vector<std::string> clean;
  for (auto& v : values) {
    std::string t(trim_ws(v));
    if (t.empty()) continue;
    if (std::find(rule.drop.begin(), rule.drop.end(), t) != rule.drop.end()) continue;
    clean.push_back(std::move(t));
  }
  if (rule.unique) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> kept;
    for (auto& v : clean)
      if (seen.insert(v).second) kept.push_back(std::move(v));
    clean = std::move(kept);
  }
  if (clean.empty()) {
    if (rule.or_rule) return eval_field_rule(run, *rule.or_rule, item);
    return FieldValue{};
  }
  if (list) return FieldValue{std::move(clean)};
  return FieldValue{std::move(clean.front())};
}

// Plain rules first, then those reading other fields, each pass in name order.
std::expected<void, std::string> eval_item_fields(RunContext& run, const FieldMap& rules, ItemContext& item, Fields& fields) {
  item.fields = &fields;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [name, rule] : rules) {
      const bool reads_fields = rule.from || rule.compose;
      if (reads_fields != (pass == 1)) continue;
      auto v = eval_field_rule(run, rule, item);
      if (!v) return std::unexpected(v.error());
      if (!std::holds_alternative<std::monostate>(*v)) fields.insert_or_assign(name, std::move(*v));
    }
  }
  return {};
}

std::string first_text(const FieldValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* l = std::get_if<std::vector<std::string>>(&v)) return l->empty() ? std::string() : l->front();
  return {};
}

// ---- sources

std::expected<std::vector<std::string_view>, std::string> select_snapshot_paths(const ProjectSnapshot& snap,
                                                                                 const std::vector<std::string>& include,
                                                                                 const std::vector<std::string>& exclude) {
  auto inc = compile_glob_patterns(include);
  if (!inc) return std::unexpected(inc.error());
  auto exc = compile_glob_patterns(exclude);
  if (!exc) return std::unexpected(exc.error());
  std::vector<std::string_view> out;
  for (auto path : snapshot_candidates(snap, include))
    if (inc->matches(path) && !exc->matches(path)) out.push_back(path);
  return out;
}

std::string default_item_name(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(last.substr(0, last.find('.')));
}

using Items = std::expected<std::vector<SectionItem>, std::string>;

Items files_items(RunContext& run, const FilesSource& src) {
  const Regex* match = nullptr;
  const Regex* skip = nullptr;
  const Regex* line = nullptr;
  for (auto [p, slot] : {std::pair{&src.match, &match}, std::pair{&src.skip, &skip}, std::pair{&src.line, &line}}) {
    if (!*p) continue;
    const auto& re = run.patterns.get(**p, "");
    if (!re) return std::unexpected(re.error());
    *slot = &*re;
  }
  auto paths = select_snapshot_paths(*run.snapshot, src.include, src.exclude);
  if (!paths) return std::unexpected(paths.error());
  std::vector<SectionItem> items;
  for (auto path : *paths) {
    run.budget->tick();
    const std::string* t = run_text(run, path);
    std::optional<std::string_view> text;
    if (t) text = *t;
    if (match && (!text || !match->search(*text))) continue;
    if (skip && text && skip->search(*text)) continue;
    ItemContext item;
    item.path = path;
    item.text = text;
    item.whole = text;
    Fields empty;
    item.fields = &empty;
    std::string name;
    if (src.name) {
      auto v = eval_field_rule(run, *src.name, item);
      if (!v) return std::unexpected(v.error());
      name = std::holds_alternative<std::monostate>(*v) ? default_item_name(path) : first_text(*v);
    } else {
      name = default_item_name(path);
    }
    item.name = name;
    SectionItem out;
    if (auto f = eval_item_fields(run, src.fields, item, out.fields); !f) return std::unexpected(f.error());
    out.line = 1;
    if (line && text)
      if (auto m = line->first(*text)) out.line = line_of(*text, m->start());
    out.name = std::move(name);
    out.path = std::string(path);
    charge(run, out.name.size() + path.size());
    items.push_back(std::move(out));
  }
  if (items.size() >= 2) {
    std::vector<std::pair<std::string, size_t>> keys;
    for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(lower_text(items[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SectionItem> sorted;
    sorted.reserve(items.size());
    for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
  }
  return items;
}

std::string_view statement_snippet(std::string_view text, size_t start) {
  size_t semi = text.find(';', start);
  size_t end = semi == std::string_view::npos ? text.size() : semi + 1;
  if (end - start > kSnippetLimit) {
    end = start + kSnippetLimit;
    while (end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  return text.substr(start, end - start);
}

Items matches_items(RunContext& run, const MatchesSource& src) {
  const auto& re = run.patterns.get(src.regex, src.flags);
  if (!re) return std::unexpected(re.error());
  auto paths = select_snapshot_paths(*run.snapshot, src.include, src.exclude);
  if (!paths) return std::unexpected(paths.error());
  std::vector<SectionItem> items;
  std::optional<std::string> failure;
  for (auto path : *paths) {
    run.budget->tick();
    const std::string* t = run_text(run, path);
    if (!t) continue;
    std::string_view text = *t;
    bool stop = false;
    // Matches come in order: lines are counted on from the last one.
    size_t counted = 0, line = 1;
    re->each(text, [&](const RegexMatch& m) {
      run.budget->tick();
      line += static_cast<size_t>(std::count(text.begin() + static_cast<ptrdiff_t>(counted),
                                             text.begin() + static_cast<ptrdiff_t>(m.start()), '\n'));
      counted = m.start();
      ItemContext item;
      item.path = path;
      item.name = expand(run, *re, src.name, m);
      item.text = statement_snippet(text, m.start());
      item.whole = text;
      item.captures = &m;
      item.capture_regex = &*re;
      item.position = m.start();
      SectionItem out;
      if (auto f = eval_item_fields(run, src.fields, item, out.fields); !f) {
        failure = f.error();
        stop = true;
        return false;
      }
      out.line = line;
      out.name = std::string(trim_ws(item.name));
      out.path = std::string(path);
      charge(run, path.size());
      items.push_back(std::move(out));
      if (items.size() > kItemLimit) {
        stop = true;
        return false;
      }
      return true;
    });
    if (failure) return std::unexpected(*failure);
    if (stop) break;
  }
  return items;
}

Items env_items(RunContext& run, const EnvSource& src) {
  const ProjectSnapshot& snap = *run.snapshot;
  std::optional<std::string> example;
  for (const auto& e : src.example)
    if (snap.files.find(e) != snap.files.end()) {
      example = e;
      break;
    }
  const auto& secret = run.patterns.get(src.secret ? std::string_view(*src.secret) : kDefaultSecret, "");
  if (!secret) return std::unexpected(secret.error());
  // A package may mask more names than the default pattern, never fewer.
  const auto& always = run.patterns.get(kDefaultSecret, "");
  const Regex* only = nullptr;
  if (src.only) {
    const auto& re = run.patterns.get(*src.only, "");
    if (!re) return std::unexpected(re.error());
    only = &*re;
  }
  // Read as every rule reads them: a multi-line secret value gives no entries of its lines.
  auto entries_of = [&](std::string_view path) {
    std::vector<EnvEntry> out;
    if (const std::string* t = run_text(run, path)) {
      run.budget->charge(t->size());
      out = parse_env_file(*t);
    }
    if (only) std::erase_if(out, [&](const EnvEntry& e) { return !only->search(e.name); });
    return out;
  };
  auto env = entries_of(src.file);
  std::vector<SectionItem> items;
  for (const auto& e : env) {
    run.budget->tick();
    SectionItem item;
    item.line = e.line;
    item.name = e.name;
    item.path = src.file;
    charge(run, e.name.size() + src.file.size() + e.value.size() + 3 * kEntryCost);
    const bool masked = !e.value.empty() && (secret->search(e.name) || (always && always->search(e.name)));
    item.fields["value"] = masked ? std::string(kMask) : e.value;
    if (masked) item.fields["secret"] = std::string("yes");
    item.fields["state"] = std::string(e.value.empty() ? "empty" : "set");
    items.push_back(std::move(item));
  }
  if (example) {
    std::unordered_set<std::string_view> defined;
    for (const auto& x : env) defined.insert(x.name);
    for (const auto& e : entries_of(*example)) {
      run.budget->tick();
      if (defined.contains(e.name)) continue;
      charge(run, e.name.size() + example->size() + kEntryCost);
      SectionItem item;
      item.line = e.line;
      item.name = e.name;
      item.path = *example;
      item.fields["state"] = std::string("missing");
      items.push_back(std::move(item));
    }
  }
  return items;
}

Items json_items(RunContext& run, const JsonSource& src) {
  std::optional<std::map<std::string, std::string>> installed;
  if (src.installed) installed = lock_versions(run_text(run, src.installed->file), *src.installed);
  std::vector<SectionItem> items;
  for (const auto& file : src.file) {
    run.budget->tick();
    const std::string* t = run_text(run, file);
    if (!t) continue;
    std::string_view text = *t;
    auto doc = read_json_lenient(text);
    if (!doc) continue;
    // Line numbers by bisection over the file's line feeds, found once.
    std::vector<size_t> feeds;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) feeds.push_back(at);
    const auto line_at = [&](size_t offset) {
      return 1 + static_cast<size_t>(std::lower_bound(feeds.begin(), feeds.end(), offset) - feeds.begin());
    };
    for (const auto& entry : src.entries) {
      const bool wildcard = pointer_has_wildcard(entry.pointer);
      std::vector<JsonMatch> selections;
      if (wildcard) {
        auto found = find_json_matches_within(*doc, &text, entry.pointer, run.budget->left() / kEntryCost,
                                              [&run] { run.budget->tick(); });
        if (!found) run.budget->too_large();
        selections = std::move(*found);
      } else {
        const json* obj = pointer_lookup(*doc, entry.pointer);
        if (obj && obj->is_object()) {
          if (obj->size() > run.budget->left() / kEntryCost) run.budget->too_large();
          selections = object_member_matches(*obj, text, run.budget);
        }
      }
      run.budget->charge(selections.size() * kEntryCost);
      for (const auto& sel : selections) {
        run.budget->tick();
        const json& v = *sel.value;
        std::string key = sel.captures.empty() ? std::string() : sel.captures.back();
        std::optional<std::string> vtext;
        if (v.is_array()) {
          auto a = json_array_texts(v);
          std::string joined;
          for (size_t i = 0; i < a.size(); ++i) {
            if (i) joined += ", ";
            joined += a[i];
          }
          vtext = std::move(joined);
        } else {
          vtext = json_value_text(v);
        }
        std::string default_name;
        if (wildcard) {
          for (size_t i = 0; i < sel.captures.size(); ++i) {
            if (i) default_name += '/';
            default_name += sel.captures[i];
          }
        } else {
          default_name = key;
        }
        Fields fields;
        if (!wildcard || (vtext && !vtext->empty())) {
          if (v.is_array())
            fields["value"] = json_array_texts(v);
          else
            fields["value"] = vtext.value_or("");
        }
        if (entry.tag) fields["tag"] = *entry.tag;
        if (installed) {
          auto it = installed->find(key);
          if (it != installed->end()) fields["installed"] = it->second;
        }
        ItemContext item;
        item.path = file;
        item.name = default_name;
        item.named.emplace_back("key", key);
        for (size_t i = 0; i < sel.captures.size(); ++i) item.named.emplace_back(std::to_string(i + 1), sel.captures[i]);
        item.named.emplace_back("value", vtext.value_or(""));
        std::optional<std::string> item_text = vtext;
        if (item_text) item.text = *item_text;
        item.whole = text;
        item.position = sel.located ? sel.offset : 0;
        item.value = &v;
        Fields computed;
        if (auto f = eval_item_fields(run, entry.fields, item, computed); !f) return std::unexpected(f.error());
        for (auto& [k, fv] : computed) fields.insert_or_assign(k, std::move(fv));
        item.fields = &fields;
        std::string name;
        if (!entry.name) {
          name = default_name;
        } else if (auto* tmpl = std::get_if<std::string>(&*entry.name)) {
          name = std::string(trim_ws(render_name_template(run, *tmpl, item)));
        } else {
          auto got = eval_field_rule(run, std::get<FieldRule>(*entry.name), item);
          if (!got) return std::unexpected(got.error());
          name = std::holds_alternative<std::monostate>(*got) ? default_name : std::string(trim_ws(first_text(*got)));
        }
        if (name.empty()) name = default_name;
        SectionItem out;
        if (sel.located) out.line = line_at(sel.offset);
        out.name = std::move(name);
        out.path = file;
        for (const auto& [k, fv] : fields) {
          size_t bytes = k.size();
          if (auto* one = std::get_if<std::string>(&fv)) bytes += one->size();
          else if (auto* many = std::get_if<std::vector<std::string>>(&fv))
            for (const auto& e : *many) bytes += e.size() + kEntryCost;
          charge(run, bytes);
        }
        charge(run, out.name.size() + file.size() + key.size() + sel.captures.size() * kEntryCost);
        out.fields = std::move(fields);
        items.push_back(std::move(out));
      }
    }
  }
  return items;
}

json resolve_live(const json& live, const ConditionContext& ctx) {
  if (!live.is_object() || !live.contains("when")) return live;
  if (!eval_when_member(live, ctx)) return nullptr;
  json out = live;
  out.erase("when");
  return out;
}

SectionResult evaluate_section(RunContext& run, const SectionRule& rule, const ConditionContext& ctx) {
  run.budget->tick();
  SectionResult r;
  r.id = rule.id;
  r.icon = rule.icon;
  r.group = rule.group;
  r.name = rule.name;
  r.columns = rule.columns;
  r.live = resolve_live(rule.live, ctx);
  Items items = std::visit(
      [&](const auto& src) -> Items {
        using T = std::decay_t<decltype(src)>;
        if constexpr (std::is_same_v<T, FilesSource>) return files_items(run, src);
        else if constexpr (std::is_same_v<T, MatchesSource>) return matches_items(run, src);
        else if constexpr (std::is_same_v<T, EnvSource>) return env_items(run, src);
        else return json_items(run, src);
      },
      rule.source);
  if (!items) {
    r.error = items.error();
    return r;
  }
  r.items = std::move(*items);
  if (rule.distinct) {
    std::unordered_set<std::string> seen;
    std::erase_if(r.items, [&](const SectionItem& i) { return !seen.insert(i.name).second; });
  }
  if (r.items.size() > kItemLimit) {
    r.items.resize(kItemLimit);
    r.truncated = true;
  }
  return r;
}


}  // namespace

// ---- public pieces

bool is_env_file_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name == ".env" || name.starts_with(".env.");
}

std::string mask_env_text(std::string_view text, const Regex& secret) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    const size_t feed = text.find('\n', start);
    const size_t end = feed == std::string_view::npos ? text.size() : feed;
    const size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    const std::string_view line = text.substr(start, end - start);
    // Any assignment counts, commented out or not a valid entry: its value is still a secret.
    const size_t eq = line.find('=');
    std::string_view name = eq == std::string_view::npos ? std::string_view() : trim_ws(line.substr(0, eq));
    if (name.starts_with("export ")) name = trim_ws(name.substr(7));
    if (name.empty() || !secret.search(name)) {
      out.append(text.substr(start, next - start));
      start = next;
      continue;
    }
    size_t v = eq + 1;
    while (v < line.size() && blank(line[v])) ++v;
    if (v < line.size() && (line[v] == '"' || line[v] == '\'')) {
      // A quoted value may run over several lines; in double quotes a backslash hides a quote.
      const char quote = line[v];
      size_t close = start + v + 1;
      while (close < text.size() && text[close] != quote) close += quote == '"' && text[close] == '\\' ? 2 : 1;
      close = std::min(close, text.size());
      out.append(text.substr(start, v + 1));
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
    size_t value_end = line.find(" #", v);
    if (value_end == std::string_view::npos) value_end = line.size();
    while (value_end > v && blank(line[value_end - 1])) --value_end;
    out.append(line.substr(0, v));
    if (value_end > v) out += kMask;
    out.append(text.substr(start + value_end, next - start - value_end));
    start = next;
  }
  return out;
}

std::vector<EnvEntry> parse_env_file(std::string_view text) {
  std::vector<EnvEntry> out;
  size_t number = 0;
  size_t start = 0;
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
        bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_';
        });
        if (ok) {
          std::string_view v = trim_ws(line.substr(eq + 1));
          std::string value;
          if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
            size_t close = v.find(v[0], 1);
            value = std::string(v.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
          } else {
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
      bool gap = lower(prev) || (prev >= '0' && prev <= '9') || (upper(prev) && k + 1 < cs.size() && lower(cs[k + 1]));
      if (gap) out += '_';
    }
    for (char32_t l : core::lower_full(c)) base::append_utf8(out, l);
  }
  return out;
}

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
    bool vowel = l.size() >= 2 && std::any_of(std::begin(vowels_y), std::end(vowels_y), [&](auto e) { return l.ends_with(e); });
    if (l == "y" || !vowel) return s.substr(0, s.size() - 1) + "ies";
    return s + "s";
  }
  if (l.ends_with("ch") || l.ends_with("sh")) return s + "es";
  return s + "s";
}

std::string find_enclosing_names(const Regex& pattern, std::string_view text, size_t position) {
  return find_enclosing_names(pattern, text, position, nullptr);
}

namespace {

std::string find_enclosing_names(const Regex& pattern, std::string_view text, size_t position, const Budget* budget) {
  std::vector<std::string> names;
  pattern.each(text, [&](const RegexMatch& m) {
    if (budget) budget->tick();
    if (m.start() >= position) return false;
    if (m.end() > position + 1) return true;
    size_t open = std::string_view::npos;
    for (size_t i = m.end(); i <= position && i < text.size(); ++i)
      if (text[i] == '{') {
        open = i;
        break;
      }
    if (open == std::string_view::npos) return true;
    if (text.substr(m.end(), open - m.end()).find(';') != std::string_view::npos) return true;
    int depth = 0;
    size_t close = std::string_view::npos;
    for (size_t i = open; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"' || c == '\'' || c == '`') {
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
    if (close != std::string_view::npos && close <= position) return true;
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

}  // namespace

std::optional<nlohmann::json> read_json_lenient(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (auto v = parse_strict(text)) return v;
  std::string clean;
  clean.reserve(text.size());
  auto next_significant = [&](size_t i) {
    // The next byte that is neither blank nor inside a comment.
    while (i < text.size()) {
      char c = text[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
      } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
        while (i < text.size() && text[i] != '\n') ++i;
      } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
        size_t e = text.find("*/", i + 2);
        i = e == std::string_view::npos ? text.size() : e + 2;
      } else {
        return c;
      }
    }
    return '\0';
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j, text.size() - 1);
      clean.append(text.substr(i, j - i + 1));
      i = j;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t e = text.find("*/", i + 2);
      clean += ' ';
      i = e == std::string_view::npos ? text.size() : e + 1;
    } else if (c == ',') {
      char n = next_significant(i + 1);
      clean += (n == ']' || n == '}') ? ' ' : ',';
    } else {
      clean += c;
    }
  }
  return parse_strict(clean);
}

bool pointer_has_wildcard(std::string_view pointer) {
  auto parts = split_pointer(pointer);
  for (size_t i = 1; i < parts.size(); ++i)
    if (parts[i] == "*") return true;
  return false;
}

std::vector<JsonMatch> find_json_matches(const nlohmann::json& value, const std::string_view* source, std::string_view pointer) {
  return *find_json_matches_within(value, source, pointer, SIZE_MAX);
}

std::optional<std::vector<JsonMatch>> find_json_matches_within(const nlohmann::json& value, const std::string_view* source,
                                                               std::string_view pointer, size_t limit,
                                                               const std::function<void()>& step) {
  std::vector<JsonMatch> out;
  if (!pointer_has_wildcard(pointer)) {
    if (const json* v = pointer_lookup(value, pointer)) {
      JsonMatch m;
      m.value = v;
      out.push_back(std::move(m));
    }
    return out;
  }
  auto parts = split_pointer(pointer);
  std::vector<std::string> segs;
  for (size_t i = 1; i < parts.size(); ++i) segs.push_back(unescape_segment(parts[i]));
  if (!walk_matches(value, segs, limit, out)) return std::nullopt;
  if (source) {
    for (auto& m : out) {
      if (step) step();
      locate(m, *source);
    }
    std::stable_sort(out.begin(), out.end(), [](const JsonMatch& a, const JsonMatch& b) {
      if (a.located != b.located) return a.located;
      return a.located && a.offset < b.offset;
    });
  }
  return out;
}

std::map<std::string, std::string> read_lock_versions(const ProjectSnapshot& snapshot, const LockAt& lock) {
  const auto* t = snapshot_text(snapshot, lock.file);
  return lock_versions(t && *t ? &**t : nullptr, lock);
}

namespace {

std::map<std::string, std::string> lock_versions(const std::string* text, const LockAt& lock) {
  std::map<std::string, std::string> out;
  if (!text) return out;
  auto doc = parse_strict(*text);
  if (!doc) return out;
  auto strip_v = [](std::string v) {
    size_t n = v.find_first_not_of('v');
    return n == std::string::npos ? std::string() : v.substr(n);
  };
  for (const auto& p : lock.lists) {
    const json* sel = pointer_lookup(*doc, p);
    if (!sel) continue;
    if (sel->is_array()) {
      for (const auto& e : *sel) {
        if (!e.is_object() || e.empty()) continue;
        auto n = e.find("name");
        auto v = e.find("version");
        if (n != e.end() && n->is_string() && v != e.end() && v->is_string())
          out.insert_or_assign(n->get<std::string>(), strip_v(v->get<std::string>()));
      }
    } else if (sel->is_object()) {
      for (auto it = sel->begin(); it != sel->end(); ++it) {
        std::string name = it.key();
        if (name.size() >= 13 && name.starts_with("node_modules/")) name.erase(0, 13);
        if (name.empty() || name.find("/node_modules/") != std::string::npos) continue;
        const json& v = it.value();
        if (!v.is_object()) continue;
        auto ver = v.find("version");
        if (ver == v.end() || !ver->is_string()) continue;
        out.emplace(std::move(name), strip_v(ver->get<std::string>()));
      }
    }
  }
  return out;
}

}  // namespace

bool eval_detect(const Detect& d, const ProjectSnapshot& snap) {
  auto regex_at = [&](const RegexAt& r) {
    auto re = Regex::compile(r.regex, "");
    if (!re) return false;
    for (auto path : match_snapshot_paths(snap, r.file)) {
      const auto* t = snapshot_text(snap, path);
      if (t && *t && re->search(**t)) return true;
    }
    return false;
  };
  for (const auto& f : d.files)
    if (!snapshot_has_match(snap, f)) return false;
  for (const auto& j : d.json)
    if (collect_json_values(snap, j).values.empty()) return false;
  for (const auto& r : d.regex)
    if (!regex_at(r)) return false;
  if (!d.any.empty() && std::none_of(d.any.begin(), d.any.end(), [&](const Detect& a) { return eval_detect(a, snap); }))
    return false;
  if (d.unless) {
    const Detect& u = *d.unless;
    for (const auto& f : u.files)
      if (snapshot_has_match(snap, f)) return false;
    for (const auto& j : u.json)
      if (!collect_json_values(snap, j).values.empty()) return false;
    for (const auto& r : u.regex)
      if (regex_at(r)) return false;
  }
  return true;
}

namespace {

void add_pattern(std::string_view pattern, bool read, SnapshotRequest& req) {
  if (is_glob_pattern(pattern))
    req.globs.push_back({std::string(pattern), read});
  else if (std::find(req.literals.begin(), req.literals.end(), pattern) == req.literals.end())
    req.literals.emplace_back(pattern);
}

void add_conditions(const std::vector<Condition>& when, SnapshotRequest& req) {
  for (const auto& c : when)
    if (c.file) add_pattern(*c.file, false, req);
}

void add_value_rule_paths(const ValueRule& v, SnapshotRequest& req, std::vector<std::string>&) {
  if (v.json) add_pattern(v.json->file, true, req);
  if (v.lock) add_pattern(v.lock->file, true, req);
  if (v.regex) add_pattern(v.regex->file, true, req);
  if (v.exists) add_pattern(*v.exists, false, req);
  add_conditions(v.when, req);
}

}  // namespace

SnapshotRequest snapshot_request(const Rules& rules) {
  // Gathered in the order the listing walks: value rules, conditions, sources, detection.
  SnapshotRequest req;
  std::vector<std::string> unused;
  add_pattern(".env", true, req);
  for (const auto& v : rules.version) add_value_rule_paths(v, req, unused);
  for (const auto& f : rules.facts)
    for (const auto& v : f.from) add_value_rule_paths(v, req, unused);
  for (const auto& w : rules.warnings) add_conditions(w.when, req);
  for (const auto& s : rules.sections) add_conditions(s.when, req);
  for (const auto& s : rules.sections) {
    std::visit(
        [&](const auto& src) {
          using T = std::decay_t<decltype(src)>;
          if constexpr (std::is_same_v<T, FilesSource>) {
            for (const auto& p : src.include) add_pattern(p, src.read, req);
          } else if constexpr (std::is_same_v<T, MatchesSource>) {
            for (const auto& p : src.include) add_pattern(p, true, req);
          } else if constexpr (std::is_same_v<T, EnvSource>) {
            add_pattern(src.file, true, req);
            for (const auto& p : src.example) add_pattern(p, true, req);
          } else {
            for (const auto& p : src.file) add_pattern(p, true, req);
            if (src.installed) add_pattern(src.installed->file, true, req);
          }
        },
        s.source);
  }
  for (const auto& file : detect_files(rules.detect)) add_pattern(file.name, file.content, req);
  return req;
}

namespace {

std::string run_rules_in(RunContext& run, const Rules& rules, const ProjectSnapshot& snapshot);

}  // namespace

std::expected<std::string, RunFailure> run_rules(const Rules& rules, const ProjectSnapshot& snapshot, const RunLimits& limits) {
  Budget budget(limits);
  RunContext run;
  run.snapshot = &snapshot;
  run.budget = &budget;
  try {
    budget.tick();
    const auto& secret = run.patterns.get(kDefaultSecret, "");
    for (const auto& [path, text] : snapshot.files)
      if (text && secret && is_env_file_path(path)) {
        budget.charge(text->size());
        run.masked.emplace(path, mask_env_text(*text, *secret));
      }
    return run_rules_in(run, rules, snapshot);
  } catch (const RunStop& stop) {
    return std::unexpected(stop.failure);
  }
}

namespace {

std::string run_rules_in(RunContext& run, const Rules& rules, const ProjectSnapshot& snapshot) {
  std::vector<Fact> facts;
  // The version as conditions test it, and as the report shows it (a secret masked).
  std::optional<std::string> version;
  std::optional<std::string> version_shown;
  {
    ConditionContext ctx{nullptr, &snapshot, nullptr, nullptr};
    for (const auto& v : rules.version)
      if (auto got = eval_value_rule(run, v, ctx)) {
        version_shown = got->secret && !got->value.empty() ? std::string(kMask) : got->value;
        version = std::move(got->value);
        break;
      }
  }
  std::vector<std::string> hidden;
  for (const auto& f : rules.facts) {
    ConditionContext ctx{&facts, &snapshot, nullptr, &version};
    for (const auto& v : f.from) {
      auto got = eval_value_rule(run, v, ctx);
      if (!got) continue;
      Fact fact;
      fact.id = f.id;
      fact.label = f.label;
      fact.shown = got->secret && !got->value.empty() ? std::string(kMask) : got->value;
      fact.value = std::move(got->value);
      fact.text = std::move(got->text);
      facts.push_back(std::move(fact));
      if (f.hidden) hidden.push_back(f.id);
      break;
    }
  }
  for (const auto& f : facts) run.fact_table.insert_or_assign(f.id, f.shown);

  const std::vector<SectionResult> no_sections;
  ConditionContext section_ctx{&facts, &snapshot, &no_sections, &version};
  std::vector<SectionResult> sections;
  for (const auto& s : rules.sections) {
    if (!eval_conditions(section_ctx, s.when).holds) continue;
    sections.push_back(evaluate_section(run, s, section_ctx));
  }

  json runtime = rules.runtime;
  if (runtime.is_object()) {
    json variants = runtime.contains("variants") ? runtime["variants"] : json();
    runtime.erase("variants");
    if (variants.is_array()) {
      for (const auto& v : variants) {
        if (!eval_when_member(v, section_ctx)) continue;
        if (v.is_object())
          for (auto it = v.begin(); it != v.end(); ++it)
            if (it.key() != "when") runtime[it.key()] = it.value();
        break;
      }
    }
  }
  json actions = rules.actions;
  if (actions.is_array()) {
    json kept = json::array();
    for (const auto& a : actions) {
      if (!a.is_object()) {
        kept.push_back(a);
        continue;
      }
      if (!eval_when_member(a, section_ctx)) continue;
      json copy = a;
      copy.erase("when");
      kept.push_back(std::move(copy));
    }
    actions = std::move(kept);
  }

  ConditionContext warning_ctx{&facts, &snapshot, &sections, &version};
  // Written out member by member: the order and presence are the format's.
  std::string out;
  auto text = [&](std::string_view t) { base::append_json_string(out, t); };
  auto value = [&](const json& v) { out += base::dump_json(v); };
  auto key = [&](std::string_view k) {
    if (out.back() != '{') out += ',';
    text(k);
    out += ':';
  };
  out += '{';
  key("analyzer");
  text(rules.id);
  key("name");
  value(rules.name);
  key("version");
  if (version_shown)
    text(*version_shown);
  else
    out += "null";
  key("facts");
  out += '[';
  bool first = true;
  for (const auto& f : facts) {
    if (std::find(hidden.begin(), hidden.end(), f.id) != hidden.end()) continue;
    if (!first) out += ',';
    first = false;
    out += '{';
    key("id");
    text(f.id);
    key("label");
    value(f.label);
    key("value");
    text(f.shown);
    if (f.text) {
      key("text");
      value(*f.text);
    }
    out += '}';
  }
  out += ']';
  key("warnings");
  out += '[';
  first = true;
  for (const auto& w : rules.warnings) {
    Outcome o = eval_conditions(warning_ctx, w.when);
    if (!o.holds) continue;
    if (!first) out += ',';
    first = false;
    out += '{';
    key("level");
    text(w.level);
    key("message");
    value(w.message);
    if (o.count) {
      key("count");
      out += std::to_string(*o.count);
    }
    out += '}';
  }
  out += ']';
  key("sections");
  out += '[';
  for (size_t si = 0; si < sections.size(); ++si) {
    const auto& s = sections[si];
    if (si) out += ',';
    out += '{';
    key("id");
    text(s.id);
    key("name");
    value(s.name);
    key("icon");
    text(s.icon);
    key("group");
    text(s.group);
    key("columns");
    value(s.columns);
    key("live");
    value(s.live);
    key("items");
    out += '[';
    for (size_t ii = 0; ii < s.items.size(); ++ii) {
      const auto& i = s.items[ii];
      if (ii) out += ',';
      out += '{';
      key("name");
      text(i.name);
      if (i.path) {
        key("path");
        text(*i.path);
      }
      if (i.line) {
        key("line");
        out += std::to_string(*i.line);
      }
      key("fields");
      out += '{';
      for (const auto& [k, v] : i.fields) {
        if (auto* t = std::get_if<std::string>(&v)) {
          key(k);
          text(*t);
        } else if (auto* l = std::get_if<std::vector<std::string>>(&v)) {
          key(k);
          out += '[';
          for (size_t n = 0; n < l->size(); ++n) {
            if (n) out += ',';
            text((*l)[n]);
          }
          out += ']';
        }
      }
      out += "}}";
    }
    out += ']';
    key("truncated");
    out += s.truncated ? "true" : "false";
    if (s.error) {
      key("error");
      text(*s.error);
    }
    out += '}';
  }
  out += ']';
  uint64_t read = 0;
  for (const auto& [p, t] : snapshot.files)
    if (t) ++read;
  key("files");
  out += std::to_string(snapshot.files.size());
  key("read");
  out += std::to_string(read);
  key("truncated");
  out += snapshot.truncated ? "true" : "false";
  key("runtime");
  value(runtime);
  key("actions");
  value(actions);
  out += '}';
  return out;
}

}  // namespace

}  // namespace core::analysis
