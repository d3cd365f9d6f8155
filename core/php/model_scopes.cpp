// The PHP model's variable lookups: the scope that defines a name, walked or answered from
// per-name tables. Knows nothing of tokens or the walk.

#include "core/php/model_walk.h"

namespace core::php {

namespace {

// The definition, one scope after the other up the parents.
uint64_t variable_scope_walk(const PhpFileModel& model, uint64_t s, std::string_view name) {
  for (;;) {
    if (s >= model.scopes.size()) throw PhpModelError("scope index out of range");
    const PhpScope& sc = model.scopes[s];
    if (model.caches) ++model.caches->work;
    if (!sc.parent) return s;
    const auto has = [&](const std::vector<std::string>& v) { return std::find(v.begin(), v.end(), name) != v.end(); };
    if (sc.kind == PhpScopeKind::Closure && has(sc.uses)) {
      s = *sc.parent;
    } else if (sc.kind == PhpScopeKind::Arrow && !has(sc.params)) {
      s = *sc.parent;
    } else {
      return s;
    }
  }
}

// The same answer without walking every enclosing scope: a lookup stops at the innermost
// scope that keeps the name, which is either the innermost arrow function having it as a
// parameter or the innermost other scope that is not a closure taking it in its use list.
// The first comes from a per-name list of arrow functions checked against the ancestors of
// the scope; the second skips closures that pass the name on by answers remembered per
// closure and name. So deep nests of closures and arrow functions cost one step a lookup.
class ScopeLookup {
 public:
  using Caches = PhpFileModel::Caches;
  ScopeLookup(const PhpFileModel& m, Caches& c) : m_(m), c_(c) {}

  // False when the scopes are not as a walk makes them (a parent after its child).
  bool sync() {
    for (uint64_t k = c_.scope_info.size(); k < m_.scopes.size(); ++k) {
      ++c_.work;
      const PhpScope& sc = m_.scopes[k];
      Caches::ScopeInfo info{0, k, 0};
      if (sc.parent) {
        if (*sc.parent >= k) return false;
        const auto& up = c_.scope_info[*sc.parent];
        info.depth = up.depth + 1;
        if (sc.kind == PhpScopeKind::Arrow) info.base = up.base;
      }
      c_.scope_info.push_back(info);
      if (sc.kind == PhpScopeKind::Arrow)
        for (const auto& p : sc.params) {
          ++c_.work;
          auto& binders = c_.arrow_binders[p];
          if (binders.empty() || binders.back() != k) binders.push_back(k);
        }
    }
    return true;
  }

  uint64_t resolve(uint64_t s, std::string_view name) {
    const PhpScope& sc = m_.scopes[s];
    if (!sc.parent || (sc.kind != PhpScopeKind::Closure && sc.kind != PhpScopeKind::Arrow)) return s;
    if (sc.kind == PhpScopeKind::Closure && sc.uses.empty()) return s;
    const std::string key(name);
    follow(s);
    uint64_t arrow = kNoIndex;
    if (auto it = c_.arrow_binders.find(key); it != c_.arrow_binders.end()) {
      // An arrow function that is no longer an ancestor never is again: the walk left it.
      auto& binders = it->second;
      while (!binders.empty() && !on_chain(binders.back())) {
        ++c_.work;
        binders.pop_back();
      }
      if (!binders.empty()) arrow = binders.back();
    }
    const uint64_t other = keeper(c_.scope_info[s].base, key);
    if (arrow != kNoIndex && c_.scope_info[arrow].depth > c_.scope_info[other].depth) return arrow;
    return other;
  }

 private:
  bool on_chain(uint64_t x) const {
    const uint32_t d = c_.scope_info[x].depth;
    return d < c_.chain.size() && c_.chain[d] == x;
  }

  // Makes the chain the ancestors of s (s last); only the scopes not on it already are visited.
  void follow(uint64_t s) {
    std::vector<uint64_t> added;
    uint64_t x = s;
    while (!on_chain(x)) {
      ++c_.work;
      added.push_back(x);
      const auto& parent = m_.scopes[x].parent;
      if (!parent) {
        x = kNoIndex;
        break;
      }
      x = *parent;
    }
    c_.chain.resize(x == kNoIndex ? 0 : c_.scope_info[x].depth + 1);
    c_.chain.insert(c_.chain.end(), added.rbegin(), added.rend());
  }

  // From b (a scope that is not an arrow function) up: the first that keeps the name.
  uint64_t keeper(uint64_t b, const std::string& name) {
    std::vector<uint64_t> passed;
    uint64_t result = b;
    for (;;) {
      ++c_.work;
      const PhpScope& bs = m_.scopes[b];
      if (!bs.parent || bs.kind != PhpScopeKind::Closure) {
        result = b;
        break;
      }
      note_uses(b);
      auto users = c_.closure_users.find(name);
      if (users == c_.closure_users.end()) {
        result = b;
        break;
      }
      auto entry = users->second.find(b);
      if (entry == users->second.end()) {
        result = b;
        break;
      }
      if (entry->second != kNoIndex) {
        result = entry->second;
        break;
      }
      passed.push_back(b);
      b = c_.scope_info[*bs.parent].base;
    }
    if (!passed.empty()) {
      auto& users = c_.closure_users[name];
      for (uint64_t v : passed) users[v] = result;
    }
    return result;
  }

  void note_uses(uint64_t b) {
    auto& info = c_.scope_info[b];
    const auto& uses = m_.scopes[b].uses;
    for (; info.uses_seen < uses.size(); ++info.uses_seen) {
      ++c_.work;
      c_.closure_users[uses[info.uses_seen]].emplace(b, kNoIndex);
    }
  }

  const PhpFileModel& m_;
  Caches& c_;
};

}  // namespace

uint64_t variable_scope(const PhpFileModel& model, std::string_view name) {
  const uint64_t s = model.scope_stack.empty() ? 0 : model.scope_stack.back();
  if (s >= model.scopes.size()) throw PhpModelError("scope index out of range");
  if (!model.caches) return variable_scope_walk(model, s, name);
  ScopeLookup lookup(model, *model.caches);
  if (!lookup.sync()) return variable_scope_walk(model, s, name);
  return lookup.resolve(s, name);
}

}  // namespace core::php
