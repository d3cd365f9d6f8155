// The run's conditions: a rule's `when` tested against facts, files, sections and the
// version. Knows nothing of sources, fields or the report.

#include "core/analysis/run_parts.h"

namespace core::analysis {

namespace run_parts {

namespace {

// Tests a rule's conditions and joins them with "and". eval_when_member takes a list from a JSON
// element and passes it to eval_conditions, which runs eval_condition on each entry until one
// fails. Sections, facts and version come from the ConditionContext and may be absent: the
// condition then fails to find its section, or tests an empty value. Text is compared without
// regard to the case of ASCII letters only.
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

// A section condition returns before the file and value tests are reached, and a file condition
// before the value tests. The value tests must all pass, so a condition that sets none of them
// holds.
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
      // With three items of which two have the field equal to `is`, the result is {true, 2}. Only
      // a string field can match, not a list; `field` without `is` filters nothing.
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
    // A listed fact with the id "version" wins over the context's version. A fact that is not
    // found leaves the value empty, which passes `empty: true`.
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
    if (!re) return {};
    // A long value and a costly pattern are searched like every pattern of the run.
    bind_to(*re, ctx.budget);
    if (!re->search(value)) return {};
  }
  // A value without a version fails both bounds. One equal to the bound passes `at_least` and
  // fails `below`.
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

}  // namespace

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
  // An unreadable `when` shuts the element out, while a missing one lets it in.
  if (!list) return false;
  return eval_conditions(ctx, *list).holds;
}

}  // namespace run_parts

}  // namespace core::analysis
