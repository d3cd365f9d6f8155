// One analysis run: detection, the snapshot a package asks for, and the run itself, facts
// then sections, blocks and warnings into one report. Each kind of rule is a part of its own.

#include "core/analysis/run_parts.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace core::analysis {

using namespace run_parts;

namespace run_parts {

namespace {

// Every test reads the detection's stop and clock first; its patterns are searched as a run's.
bool detect_holds(const Detect& d, const ProjectSnapshot& snap, RunContext& run) {
  const Budget& budget = *run.budget;
  auto has_file = [&](const std::string& f) {
    budget.tick();
    return snapshot_has_match(snap, f);
  };
  auto has_json = [&](const JsonAt& j) { return !collect_json_values(snap, j, &run).values.empty(); };
  auto regex_at = [&](const RegexAt& r) {
    budget.tick();
    auto re = Regex::compile(r.regex, "");
    if (!re) return false;
    bind_to(*re, &budget);
    for (auto path : match_snapshot_paths(snap, r.file)) {
      budget.tick();
      const auto* t = snapshot_text(snap, path);
      if (t && *t && re->search(**t)) return true;
    }
    return false;
  };
  for (const auto& f : d.files)
    if (!has_file(f)) return false;
  for (const auto& j : d.json)
    if (!has_json(j)) return false;
  for (const auto& r : d.regex)
    if (!regex_at(r)) return false;
  if (!d.any.empty() &&
      std::none_of(d.any.begin(), d.any.end(), [&](const Detect& a) { return detect_holds(a, snap, run); }))
    return false;
  if (d.unless) {
    const Detect& u = *d.unless;
    for (const auto& f : u.files)
      if (has_file(f)) return false;
    for (const auto& j : u.json)
      if (has_json(j)) return false;
    for (const auto& r : u.regex)
      if (regex_at(r)) return false;
  }
  return true;
}

// A detection makes no text of its own: only its JSON selections are counted, against a total
// it never reaches.
RunLimits detect_limits(std::chrono::steady_clock::duration time, const std::atomic<bool>* cancelled) {
  RunLimits limits;
  limits.bytes = std::numeric_limits<uint64_t>::max() / 4;
  limits.time = time;
  limits.cancelled = cancelled;
  return limits;
}

}  // namespace

}  // namespace run_parts

DetectBound::DetectBound(std::chrono::steady_clock::duration time, const std::atomic<bool>* cancelled)
    : budget_(std::make_unique<Budget>(detect_limits(time, cancelled), "detection")) {}

DetectBound::~DetectBound() = default;

std::expected<bool, RunFailure> DetectBound::holds(const Detect& detect, const ProjectSnapshot& snapshot) const {
  RunContext run;
  run.snapshot = &snapshot;
  run.budget = budget_.get();
  try {
    budget_->tick_now();
    return detect_holds(detect, snapshot, run);
  } catch (const RunStop& stop) {
    return std::unexpected(stop.failure);
  }
}

bool eval_detect(const Detect& detect, const ProjectSnapshot& snapshot) {
  const DetectBound bound;
  return bound.holds(detect, snapshot).value_or(false);
}

namespace run_parts {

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
  if (v.lock)
    for (const auto& f : v.lock->file) add_pattern(f, true, req);
  if (v.regex) add_pattern(v.regex->file, true, req);
  if (v.exists) add_pattern(*v.exists, false, req);
  add_conditions(v.when, req);
}

// The files field rules read besides their item's own.
void add_field_paths(const FieldMap& fields, SnapshotRequest& req) {
  for (const auto& [name, rule] : fields)
    for (const FieldRule* r = &rule; r; r = r->or_rule.get())
      if (r->in) add_pattern(*r->in, true, req);
}

}  // namespace

}  // namespace run_parts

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
            add_field_paths(src.fields, req);
          } else if constexpr (std::is_same_v<T, MatchesSource>) {
            for (const auto& p : src.include) add_pattern(p, true, req);
            add_field_paths(src.fields, req);
            if (src.each) add_field_paths(src.each->fields, req);
          } else if constexpr (std::is_same_v<T, EnvSource>) {
            add_pattern(src.file, true, req);
            for (const auto& p : src.example) add_pattern(p, true, req);
          } else {
            for (const auto& p : src.file) add_pattern(p, true, req);
            if (src.installed)
              for (const auto& f : src.installed->file) add_pattern(f, true, req);
          }
        },
        s.source);
  }
  for (const auto& file : detect_files(rules.detect)) add_pattern(file.name, file.content, req);
  return req;
}

namespace run_parts {

namespace {

std::string run_rules_in(RunContext& run, const Rules& rules, const ProjectSnapshot& snapshot, uint64_t read);

}  // namespace

}  // namespace run_parts

std::expected<std::string, RunFailure> run_rules(const Rules& rules, const ProjectSnapshot& snapshot, const RunLimits& limits) {
  Budget budget(limits);
  RunContext run;
  run.snapshot = &snapshot;
  run.budget = &budget;
  run.patterns = PatternCache(&budget);
  run.threads = limits.threads;
  std::map<std::string, std::string, std::less<>> masked;
  run.masked = &masked;
  try {
    budget.tick_now();
    // One walk over the snapshot: the environment files masked, the texts counted.
    uint64_t read = 0;
    for (const auto& [path, text] : snapshot.files) {
      if (!text) continue;
      ++read;
      if (is_env_file_in(snapshot, path)) {
        budget.charge(text->size());
        masked.emplace(path, mask_env_text(*text));
      }
    }
    std::string report = run_rules_in(run, rules, snapshot, read);
    // A run stopped or overdue by the time its report is made does not answer with it.
    budget.tick_now();
    return report;
  } catch (const RunStop& stop) {
    return std::unexpected(stop.failure);
  }
}

namespace run_parts {

namespace {

// Compact JSON written member by member: the order and presence of members are the format's.
struct JsonWriter {
  std::string& out;
  void text(std::string_view t) const { base::append_json_string(out, t); }
  void value(const json& v) const { out += base::dump_json(v); }
  void key(std::string_view k) const {
    if (out.back() != '{') out += ',';
    text(k);
    out += ':';
  }
};

// One section as the report writes it: the order and presence of its members are the format's.
void write_section(std::string& out, const SectionResult& s) {
  const JsonWriter put{out};
  out += '{';
  put.key("id");
  put.text(s.id);
  put.key("name");
  put.value(s.name);
  put.key("icon");
  put.text(s.icon);
  put.key("group");
  put.text(s.group);
  put.key("columns");
  put.value(s.columns);
  put.key("live");
  put.value(s.live);
  put.key("items");
  out += '[';
  for (size_t ii = 0; ii < s.items.size(); ++ii) {
    const auto& i = s.items[ii];
    if (ii) out += ',';
    out += '{';
    put.key("name");
    put.text(i.name);
    if (i.path) {
      put.key("path");
      put.text(*i.path);
    }
    if (i.line) {
      put.key("line");
      out += std::to_string(*i.line);
    }
    put.key("fields");
    out += '{';
    for (const auto& [k, v] : i.fields) {
      if (auto* t = std::get_if<std::string>(&v)) {
        put.key(k);
        put.text(*t);
      } else if (auto* l = std::get_if<std::vector<std::string>>(&v)) {
        put.key(k);
        out += '[';
        for (size_t n = 0; n < l->size(); ++n) {
          if (n) out += ',';
          put.text((*l)[n]);
        }
        out += ']';
      }
    }
    out += "}}";
  }
  out += ']';
  put.key("truncated");
  out += s.truncated ? "true" : "false";
  if (s.error) {
    put.key("error");
    put.text(*s.error);
  }
  out += '}';
}

struct Sections {
  std::vector<SectionResult> results;
  std::vector<std::string> texts;  // each result as the report writes it
};

// The chosen sections, each a pure function of the snapshot and the facts, evaluated side by
// side on contexts of their own (one budget, one stop), the files of each scanned in parts
// side by side too; the results keep the package's order and the first failure in that order
// is the run's.
// The items of a section no warning tests are let go by the thread that wrote them.
Sections evaluate_sections(RunContext& run, const std::vector<const SectionRule*>& chosen, const ConditionContext& ctx,
                           const std::vector<std::string>& tested) {
  const auto written = [&](SectionResult& r) {
    if (std::find(tested.begin(), tested.end(), r.id) == tested.end()) r.items = {};
  };
  const size_t n = chosen.size();
  std::vector<SectionJob> jobs(n);
  for (size_t i = 0; i < n; ++i) jobs[i].rule = chosen[i];
  Sections out;
  out.texts.resize(n);
  const unsigned hw = std::thread::hardware_concurrency();
  const size_t most = run.threads ? run.threads : hw == 0 ? 4 : std::min(hw, 16u);
  // Only a matches source's files are scanned in parts; the other sources are one work each.
  const bool scans = std::any_of(chosen.begin(), chosen.end(),
                                 [](const SectionRule* s) { return std::holds_alternative<MatchesSource>(s->source); });
  const size_t workers = scans ? most : std::min(n, most);
  if (workers <= 1 || n == 0) {
    for (size_t i = 0; i < n; ++i) {
      out.results.push_back(evaluate_section(run, *chosen[i], ctx));
      write_section(out.texts[i], out.results.back());
      written(out.results.back());
    }
    return out;
  }
  std::vector<std::exception_ptr> failures(n);
  // A section's work: begun, its parts scanned, finished by whoever scans its last part. Nothing
  // waits for a worker that has not started yet.
  struct Work {
    size_t section;
    size_t part;  // kBegin, or the part to scan
  };
  constexpr size_t kBegin = SIZE_MAX;
  std::mutex m;
  std::condition_variable more;
  std::deque<Work> queue;
  std::vector<size_t> left(n, 0);  // parts not yet scanned
  size_t unfinished = n;
  for (size_t i = 0; i < n; ++i) queue.push_back({i, kBegin});
  const auto work = [&] {
    RunContext local = run;
    std::unique_lock lock(m);
    while (unfinished > 0) {
      if (queue.empty()) {
        more.wait(lock);
        continue;
      }
      const Work w = queue.front();
      queue.pop_front();
      const size_t i = w.section;
      SectionJob& job = jobs[i];
      if (failures[i]) {
        if (w.part != kBegin && --left[i] == 0) --unfinished;
        if (unfinished == 0) more.notify_all();
        continue;
      }
      lock.unlock();
      std::exception_ptr failure;
      try {
        if (w.part == kBegin)
          begin_section(local, job, ctx);
        else
          scan_section(local, job, w.part);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure && !failures[i]) failures[i] = failure;
      bool last = false;
      if (w.part == kBegin) {
        if (!failures[i] && !job.parts.empty()) {
          left[i] = job.parts.size();
          for (size_t p = 0; p < job.parts.size(); ++p) queue.push_back({i, p});
          more.notify_all();
        } else {
          last = true;
        }
      } else {
        last = --left[i] == 0;
      }
      if (!last) continue;
      if (!failures[i]) {
        lock.unlock();
        try {
          finish_section(local, job);
          write_section(out.texts[i], job.result);
          written(job.result);
        } catch (...) {
          failure = std::current_exception();
        }
        lock.lock();
        if (failure && !failures[i]) failures[i] = failure;
      }
      if (--unfinished == 0) more.notify_all();
    }
  };
  {
    std::vector<std::jthread> threads;
    for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
  }
  for (const auto& f : failures)
    if (f) std::rethrow_exception(f);
  out.results.reserve(n);
  for (auto& j : jobs) out.results.push_back(std::move(j.result));
  return out;
}

std::string run_rules_in(RunContext& run, const Rules& rules, const ProjectSnapshot& snapshot, uint64_t read) {
  std::vector<Fact> facts;
  // The version as conditions test it, and as the report shows it (a secret masked).
  std::optional<std::string> version;
  std::optional<std::string> version_shown;
  {
    ConditionContext ctx{nullptr, &snapshot, nullptr, nullptr, run.budget};
    for (const auto& v : rules.version)
      if (auto got = eval_value_rule(run, v, ctx)) {
        version_shown = got->secret && !got->value.empty() ? std::string(kMask) : got->value;
        version = std::move(got->value);
        break;
      }
  }
  std::vector<std::string> hidden;
  for (const auto& f : rules.facts) {
    ConditionContext ctx{&facts, &snapshot, nullptr, &version, run.budget};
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
  ConditionContext section_ctx{&facts, &snapshot, &no_sections, &version, run.budget};
  std::vector<const SectionRule*> chosen;
  for (const auto& s : rules.sections)
    if (eval_conditions(section_ctx, s.when).holds) chosen.push_back(&s);
  std::vector<std::string> tested;
  for (const auto& w : rules.warnings)
    for (const auto& c : w.when)
      if (c.section) tested.push_back(*c.section);
  const Sections evaluated = evaluate_sections(run, chosen, section_ctx, tested);
  const std::vector<SectionResult>& sections = evaluated.results;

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

  ConditionContext warning_ctx{&facts, &snapshot, &sections, &version, run.budget};
  // Written out member by member: the order and presence are the format's.
  std::string out;
  size_t texts = 0;
  for (const auto& t : evaluated.texts) texts += t.size() + 1;
  out.reserve(texts + 4096);
  const JsonWriter put{out};
  out += '{';
  put.key("analyzer");
  put.text(rules.id);
  put.key("name");
  put.value(rules.name);
  put.key("version");
  if (version_shown)
    put.text(*version_shown);
  else
    out += "null";
  put.key("facts");
  out += '[';
  bool first = true;
  for (const auto& f : facts) {
    if (std::find(hidden.begin(), hidden.end(), f.id) != hidden.end()) continue;
    if (!first) out += ',';
    first = false;
    out += '{';
    put.key("id");
    put.text(f.id);
    put.key("label");
    put.value(f.label);
    put.key("value");
    put.text(f.shown);
    if (f.text) {
      put.key("text");
      put.value(*f.text);
    }
    out += '}';
  }
  out += ']';
  put.key("warnings");
  out += '[';
  first = true;
  for (const auto& w : rules.warnings) {
    Outcome o = eval_conditions(warning_ctx, w.when);
    if (!o.holds) continue;
    if (!first) out += ',';
    first = false;
    out += '{';
    put.key("level");
    put.text(w.level);
    put.key("message");
    put.value(w.message);
    if (o.count) {
      put.key("count");
      out += std::to_string(*o.count);
    }
    out += '}';
  }
  out += ']';
  put.key("sections");
  out += '[';
  for (size_t si = 0; si < evaluated.texts.size(); ++si) {
    if (si) out += ',';
    out += evaluated.texts[si];
  }
  out += ']';
  put.key("files");
  out += std::to_string(snapshot.files.size());
  put.key("read");
  out += std::to_string(read);
  put.key("truncated");
  out += snapshot.truncated ? "true" : "false";
  put.key("runtime");
  put.value(runtime);
  put.key("actions");
  put.value(actions);
  out += '}';
  return out;
}

}  // namespace

}  // namespace run_parts

}  // namespace core::analysis
