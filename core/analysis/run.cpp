// One analysis run: detection, the snapshot a package asks for, and the run itself, facts
// then sections, blocks and warnings into one report. Each kind of rule is a part of its own.

#include "core/analysis/run_parts.h"

#include <exception>
#include <thread>

namespace core::analysis {

using namespace run_parts;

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
  if (v.lock) add_pattern(v.lock->file, true, req);
  if (v.regex) add_pattern(v.regex->file, true, req);
  if (v.exists) add_pattern(*v.exists, false, req);
  add_conditions(v.when, req);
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

namespace run_parts {

namespace {

std::string run_rules_in(RunContext& run, const Rules& rules, const ProjectSnapshot& snapshot);

}  // namespace

}  // namespace run_parts

std::expected<std::string, RunFailure> run_rules(const Rules& rules, const ProjectSnapshot& snapshot, const RunLimits& limits) {
  Budget budget(limits);
  RunContext run;
  run.snapshot = &snapshot;
  run.budget = &budget;
  std::map<std::string, std::string, std::less<>> masked;
  run.masked = &masked;
  try {
    budget.tick_now();
    const auto& secret = run.patterns.get(kDefaultSecret, "");
    for (const auto& [path, text] : snapshot.files)
      if (text && secret && is_env_file_path(path)) {
        budget.charge(text->size());
        masked.emplace(path, mask_env_text(*text, *secret));
      }
    return run_rules_in(run, rules, snapshot);
  } catch (const RunStop& stop) {
    return std::unexpected(stop.failure);
  }
}

namespace run_parts {

namespace {

// The chosen sections, each a pure function of the snapshot and the facts, evaluated side by
// side on contexts of their own (one budget, one stop); the results keep the package's order
// and the first failure in that order is the run's.
std::vector<SectionResult> evaluate_sections(RunContext& run, const std::vector<const SectionRule*>& chosen,
                                             const ConditionContext& ctx) {
  std::vector<SectionResult> results(chosen.size());
  const unsigned hw = std::thread::hardware_concurrency();
  const size_t workers = std::min<size_t>(chosen.size(), hw == 0 ? 4 : std::min(hw, 16u));
  if (workers <= 1) {
    for (size_t i = 0; i < chosen.size(); ++i) results[i] = evaluate_section(run, *chosen[i], ctx);
    return results;
  }
  std::vector<std::exception_ptr> failures(chosen.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    RunContext local = run;
    for (size_t i; (i = next.fetch_add(1)) < chosen.size();) {
      try {
        results[i] = evaluate_section(local, *chosen[i], ctx);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
  }
  for (const auto& f : failures)
    if (f) std::rethrow_exception(f);
  return results;
}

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
  std::vector<const SectionRule*> chosen;
  for (const auto& s : rules.sections)
    if (eval_conditions(section_ctx, s.when).holds) chosen.push_back(&s);
  const std::vector<SectionResult> sections = evaluate_sections(run, chosen, section_ctx);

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

}  // namespace run_parts

}  // namespace core::analysis
