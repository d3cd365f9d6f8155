// The analysis run's shared pieces: its budget, context, facts, items and the functions one
// part of the run lends another. Private to core/analysis/run*.cpp; no API.
#pragma once

#include "core/analysis/run.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <unordered_set>

#include "base/json_text.h"
#include "base/utf8.h"
#include "core/strings.h"

namespace core::analysis::run_parts {

using nlohmann::json;

constexpr std::string_view kMask = kSecretMask;
constexpr size_t kItemLimit = 5000;
constexpr size_t kSnippetLimit = 2000;
// What one value, field or item costs beside its bytes.
constexpr size_t kEntryCost = 32;

struct RunStop {
  RunFailure failure;
};

inline std::string size_text(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

inline std::string time_text(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{} ms", ms);
}

// The text a run has made so far against its limit, and its clock and stop, read at every
// step (a file, a match, an item, a field rule, a JSON selection). Passing either ends the
// run: the stop travels as an exception to run_rules, never past it. Sections running side by
// side charge one budget: the run's total decides, whatever the order of the charges.
class Budget {
 public:
  // `what` names the work in the messages: "analysis", or "detection" for a detection's own.
  explicit Budget(const RunLimits& limits, std::string_view what = "analysis")
      : limits_(limits), what_(what), deadline_(std::chrono::steady_clock::now() + limits.time) {}

  uint64_t left() const {
    const uint64_t used = used_.load(std::memory_order_relaxed);
    return used >= limits_.bytes ? 0 : limits_.bytes - used;
  }
  void charge(uint64_t bytes) {
    if (used_.fetch_add(bytes, std::memory_order_relaxed) + bytes > limits_.bytes) too_large();
  }
  [[noreturn]] void too_large() const {
    const std::string limit = size_text(limits_.bytes);
    throw RunStop{{RunFailure::Kind::TooLarge, "the " + what_ + " made more than " + limit + " of items and fields", limit}};
  }
  // Every step looks at the stop and reads the clock (a step is a file, a match, a field or a
  // piece of a search at most, so the limit is passed by that much at most).
  void tick() const { tick_now(); }
  void tick_now() const {
    if (limits_.cancelled && limits_.cancelled->load(std::memory_order_relaxed))
      throw RunStop{{RunFailure::Kind::Cancelled, "stopped", ""}};
    check_clock();
  }
  // Before each call of the expression engine, with the call's worst case: a call that could
  // not be stopped for longer than a piece may take is refused, and the run with it.
  void search(uint64_t work) const {
    tick_now();
    if (work > kSearchCallWork) {
      const std::string limit = time_text(limits_.time);
      throw RunStop{{RunFailure::Kind::TooLong,
                     "the " + what_ + " would run for more than " + limit + ": a pattern too costly for the text it searches",
                     limit}};
    }
  }
  // The most one engine call may cost: a few pieces' worth (a piece grows when a match reaches
  // its end).
  static constexpr uint64_t kSearchCallWork = uint64_t{8} * kRegexPieceWork;

 private:
  void check_clock() const {
    if (std::chrono::steady_clock::now() >= deadline_) {
      const std::string limit = time_text(limits_.time);
      throw RunStop{{RunFailure::Kind::TooLong, "the " + what_ + " ran for more than " + limit, limit}};
    }
  }

  RunLimits limits_;
  std::string what_;
  std::chrono::steady_clock::time_point deadline_;
  // On a line of its own: every thread writes it, and every step reads the limits beside it.
  alignas(64) std::atomic<uint64_t> used_{0};
  char after_[64 - sizeof(std::atomic<uint64_t>)] = {};
};

inline std::string_view trim_ws(std::string_view s) { return base::trim_unicode_white_space(s); }

using CompiledPattern = std::expected<Regex, std::string>;

// Every search of `re` from now on reads the stop and the clock of `budget` and is refused when
// too costly: how each pattern of a run, a condition or a detection is searched.
inline void bind_to(Regex& re, const Budget* budget) {
  if (budget) re.bound([budget](uint64_t work) { budget->search(work); });
}

// The run's patterns, each compiled once and bounded by the run's budget: every search of
// a rule stops with the run.
class PatternCache {
 public:
  explicit PatternCache(const Budget* budget = nullptr) : budget_(budget) {}
  const CompiledPattern& get(std::string_view pattern, std::string_view flags) {
    auto key = std::make_pair(std::string(pattern), std::string(flags));
    auto it = map_.find(key);
    if (it == map_.end()) {
      auto re = Regex::compile(pattern, flags);
      if (re) bind_to(*re, budget_);
      it = map_.emplace(std::move(key), std::move(re)).first;
    }
    return it->second;
  }

 private:
  const Budget* budget_ = nullptr;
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

// A scope's opener in one file: its match, its body's brackets and its value (none: the scope
// gives nothing; `unread`: its `read` found nothing).
struct ScopeSpan {
  size_t start = 0, open = 0, close = 0;
  std::optional<std::string> value;
  bool unread = false;
};

// A mounting call: where it is, what it mounts and on what.
struct MountEntry {
  std::string_view path;
  size_t start = 0;
  std::optional<std::string> name, parent, file;
  std::string value;
};

struct RunContext {
  const ProjectSnapshot* snapshot = nullptr;
  Budget* budget = nullptr;
  std::optional<std::vector<EnvEntry>> env;
  PatternCache patterns;
  std::map<std::string, std::string> fact_table;
  // Environment files as every rule but `env` reads them: secret values masked (shared by
  // the sections' contexts, made once before them).
  const std::map<std::string, std::string, std::less<>>* masked = nullptr;
  unsigned threads = 0;  // as RunLimits says
  // Each file's scopes and each mount rule's calls, found once per section.
  std::map<std::pair<const ScopeRule*, std::string>, std::vector<ScopeSpan>, std::less<>> scope_spans;
  std::map<std::pair<const MountRule*, std::string>, std::vector<MountEntry>, std::less<>> mounts;
};

struct ConditionContext {
  const std::vector<Fact>* facts = nullptr;
  const ProjectSnapshot* snapshot = nullptr;
  const std::vector<SectionResult>* sections = nullptr;
  const std::optional<std::string>* version = nullptr;
  // What a `matches` test searches within: the run's stop, clock and search bound.
  const Budget* budget = nullptr;
};

inline const std::optional<std::string>* snapshot_text(const ProjectSnapshot& s, std::string_view path) {
  auto it = s.files.find(path);
  if (it == s.files.end()) return nullptr;
  return &it->second;
}

// A file's text as the rules read it (an environment file masked); none without text.
inline const std::string* run_text(const RunContext& run, std::string_view path) {
  if (run.masked)
    if (auto m = run.masked->find(path); m != run.masked->end()) return &m->second;
  const auto* t = snapshot_text(*run.snapshot, path);
  return t && *t ? &**t : nullptr;
}

// A made value: its bytes and its entry counted against the budget.
inline void charge(RunContext& run, size_t bytes) { run.budget->charge(bytes + kEntryCost); }

inline std::string expand(RunContext& run, const Regex& re, std::string_view tmpl, const RegexMatch& m) {
  auto out = re.expand(tmpl, m, run.budget->left());
  if (!out) run.budget->too_large();
  charge(run, out->size());
  return std::move(*out);
}

inline size_t line_of(std::string_view text, size_t offset) {
  return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(std::min(offset, text.size())), '\n'));
}

struct Outcome {
  bool holds = false;
  std::optional<uint64_t> count;
};

// The values a JsonAt selects, inside the document of the first file that gives any (kept
// with them, so nothing is copied).
struct JsonValues {
  std::unique_ptr<json> doc;
  std::vector<const json*> values;
};

struct FactValue {
  std::string value;
  std::optional<json> text;
  bool secret = false;
};

struct ItemContext {
  std::string_view path;
  std::string name;
  const Fields* fields = nullptr;
  // Fields the rules read after `fields` but that are not the item's own: a table row's
  // match (EachRule).
  const Fields* base = nullptr;
  std::vector<std::pair<std::string, std::string>> named;
  std::optional<std::string_view> text;
  std::optional<std::string_view> whole;
  const RegexMatch* captures = nullptr;
  const Regex* capture_regex = nullptr;
  size_t position = 0;
  const json* value = nullptr;
};

// run_conditions.cpp
// A `when` list: whether it holds, and the count of the last condition that gave one.
Outcome eval_conditions(const ConditionContext& ctx, const std::vector<Condition>& list);
bool eval_when_member(const json& element, const ConditionContext& ctx);

// run_json.cpp
std::optional<std::string> json_value_text(const json& v);
std::vector<std::string> json_array_texts(const json& a);
// RFC 6901, strict about array indices.
const json* pointer_lookup(const json& root, std::string_view pointer);
std::vector<JsonMatch> object_member_matches(const json& obj, std::string_view pointer, std::string_view text, const Budget* budget);
// Over the run's texts and within its budget when `run` is given, else over the snapshot.
JsonValues collect_json_values(const ProjectSnapshot& snap, const JsonAt& at, RunContext* run = nullptr);
// Package name to version from the lists of a lock file's text (none: an empty map).
// yarn.lock and pnpm-lock.yaml also give "name@range" for each range they resolve.
// A file of a workspace's root ("@workspace/...") is read for `member`'s part.
std::map<std::string, std::string> lock_versions(const std::string* text, std::string_view file, const LockAt& lock,
                                                 std::string_view member = {});
// The same for the first of the lock's files the run has.
std::map<std::string, std::string> run_lock_versions(RunContext& run, const LockAt& lock);

// run_values.cpp
std::optional<FactValue> eval_value_rule(RunContext& run, const ValueRule& rule, const ConditionContext& ctx);

// run_fields.cpp
std::string lower_text(std::string_view s);
std::string render_name_template(RunContext& run, std::string_view t, const ItemContext& item);
std::expected<FieldValue, std::string> eval_field_rule(RunContext& run, const FieldRule& rule, const ItemContext& item);
// Plain rules first, then those reading other fields, each pass in name order.
std::expected<void, std::string> eval_item_fields(RunContext& run, const FieldMap& rules, ItemContext& item, Fields& fields);
std::string first_text(const FieldValue& v);

// run_sources.cpp
// One section's evaluation in three steps, so that the files of a long one can be scanned side
// by side: `begin_section` (its patterns and files), `scan_section` for each of its parts (any
// thread, any order; pure but for the stop and clock) and `finish_section` (its items, made in
// the files' order). The items and the budget's charges are those of one step after the other.
struct ScannedMatch {
  RegexMatch match;
  size_t line = 0;
};
struct SectionJob {
  const SectionRule* rule = nullptr;
  SectionResult result;
  bool done = false;  // the result is whole (an error found before the scan)
  // A matches source: its pattern, files, the parts they are scanned in ([from, to) of
  // `paths`) and each file's matches.
  const Regex* regex = nullptr;
  std::vector<std::string_view> paths;
  std::vector<const std::string*> texts;  // each file's as the rules read it; none without
  std::vector<std::pair<size_t, size_t>> parts;
  std::vector<std::vector<ScannedMatch>> found;
};
void begin_section(RunContext& run, SectionJob& job, const ConditionContext& ctx);
void scan_section(RunContext& run, SectionJob& job, size_t part);
void finish_section(RunContext& run, SectionJob& job);
SectionResult evaluate_section(RunContext& run, const SectionRule& rule, const ConditionContext& ctx);

// run_sources.cpp
std::expected<std::vector<std::string_view>, std::string> select_snapshot_paths(const ProjectSnapshot& snap,
                                                                                 const std::vector<std::string>& include,
                                                                                 const std::vector<std::string>& exclude);

// run_scopes.cpp
// The values of the scopes around an item: outermost first, joined or the innermost alone as the
// rule says; an error for a pattern that does not compile.
std::expected<std::vector<std::string>, std::string> scope_values(RunContext& run, const ScopeRule& rule, const ItemContext& item);
// `text` with every byte inside its brackets, strings and comments made a blank (the brackets
// themselves kept), so that it is as long as `text` and its own level reads as before.
std::string outer_level(std::string_view text, const Budget* budget);

// run_texts.cpp
std::string find_enclosing_names(const Regex& pattern, std::string_view text, size_t position, const Budget* budget);

}  // namespace core::analysis::run_parts
