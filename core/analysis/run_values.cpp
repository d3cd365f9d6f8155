// The run's value rules: a fact or the version read from JSON, a lock file, a pattern or the
// environment, a secret masked. Knows nothing of sections.

#include "core/analysis/run_parts.h"

namespace core::analysis {

namespace run_parts {

namespace {

// Parsed on first use and kept in the run. A missing or unread ".env" leaves an empty list in
// place, so the lookup is not repeated for the next rule.
const std::vector<EnvEntry>& env_entries(RunContext& run) {
  if (!run.env) {
    run.env.emplace();
    const auto* t = snapshot_text(*run.snapshot, ".env");
    if (t && *t) *run.env = parse_env_file(**t);
  }
  return *run.env;
}

}  // namespace

// Sources are tried in a fixed order, env, json, lock, regex, exists, and the first to find
// something wins. With `rule.value` set, the sources only decide whether that value applies; with
// no source at all it applies once the conditions hold. None when a condition fails or no source
// finds anything.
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
      // The first entry of that name decides; if its value is empty, the next name in the rule
      // gets its turn.
      if (it != entries.end() && !it->value.empty()) {
        found = it->value;
        secret = is_secret_name(name);
        // A password inside an address is masked whatever the name.
        if (!secret) found = mask_address_user_info(*found);
        break;
      }
    }
    if (!found && rule.json) {
      auto values = collect_json_values(*run.snapshot, *rule.json, &run);
      if (!rule.json->join) {
        // Without a join, the first value that has a text form wins.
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
          } else if (v->is_object()) {
            // An object (a map keyed by name) stands for its member names, whose values may be blank.
            for (const auto& [k, e] : v->items()) {
              charge(run, k.size() + rule.json->join->size());
              texts.push_back(k);
            }
          } else if (auto t = json_value_text(*v)) {
            charge(run, t->size() + rule.json->join->size());
            texts.push_back(std::move(*t));
          }
        }
        // With nothing collected `found` stays unset, so the later sources are still tried.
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
      auto map = run_lock_versions(run, *rule.lock);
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
          // With a fixed value the match alone is enough; the empty string only marks the rule as
          // found.
          if (rule.value) {
            found = std::string();
            break;
          }
          // The template defaults to the first group. A blank result does not count, and the next
          // matching file is tried.
          std::string v(trim_ws(expand(run, *re, rule.template_text.value_or("$1"), *m)));
          if (!v.empty()) {
            found = std::move(v);
            break;
          }
        }
      }
    }
    if (!found && rule.exists) {
      // The first matching path is itself the value.
      auto paths = match_snapshot_paths(*run.snapshot, *rule.exists);
      if (!paths.empty()) found = std::string(paths.front());
    }
    if (!found) return std::nullopt;
  }
  if (!rule.value) {
    if (!found) return std::nullopt;
    return FactValue{std::move(*found), std::nullopt, secret};
  }
  // A string goes out as it is. An object is kept whole in `text`, with "en" as the plain value,
  // or the first member when there is no "en". Other kinds are written as JSON, so 3 gives "3" and
  // true gives "true".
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

}  // namespace run_parts

}  // namespace core::analysis
