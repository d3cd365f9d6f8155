// The PHP model's strings and components: names and callables written as strings, the
// conventions' string rules, call chains and route groups. Knows nothing of doc comments.

#include "core/php/model_walk.h"

namespace core::php::model_walk {

// Decides what a string, a component name or a route group call refers to, and pushes a target for
// the part of the text that names it. string_token tries the rules of the innermost call and
// returns at the first that takes the string; the rest goes to general_string_rules, so the order
// of the tests is their priority. route_group stores the controller that strings in later calls
// are read against. Walks back through call chains and the search for an array's first comma keep
// their answers in c_, so one long expression is not walked again for each string.
void Walk::component_token(uint64_t i) {
  if (!m_.conventions) return;
  const PhpToken* t = tok(i);
  const std::string_view s = text(i);
  for (const auto& c : m_.conventions->components) {
    if (!s.starts_with(c.prefix)) continue;
    const size_t dot = s.rfind('.');
    // The later of the prefix's end and the last dot wins: with the prefix x-, x-forms.input
    // starts at 8 and covers input, while x-button starts at 2. The target keeps the full text.
    const size_t from = std::max(c.prefix.size(), dot == std::string_view::npos ? 0 : dot + 1);
    PhpTarget target;
    target.kind = PhpTarget::Kind::Component;
    target.name = std::string(s);
    push(t->start + from, t->end, std::move(target), PhpMemberKind::Method, PhpRole::Component);
    return;
  }
}

// A short argument [from, to): one variable, Name "::" anything, or "new" Name ["()"].
std::optional<PhpReceiver> Walk::short_argument(uint64_t from, uint64_t to) {
  const uint64_t n = to - from;
  if (n == 1 && is_var(from)) return variable_receiver(from);
  if (n == 3 && is_name(from) && punct(from + 1, "::")) return receiver_before_double_colon(from + 1);
  if ((n == 2 || (n == 4 && punct(from + 2, "(") && punct(from + 3, ")"))) && word(from, "new") && is_name(from + 1))
    return PhpReceiver::instance(resolve_class_name(m_, text(from + 1)));
  return std::nullopt;
}

PhpReceiver Walk::enclosing_receiver() {
  auto c = current_class_name();
  return c ? PhpReceiver::instance(*c) : PhpReceiver::unknown();
}

void Walk::string_token(uint64_t i) {
  const PhpToken* t = tok(i);
  const std::string_view s = text(i);
  // A token without the same quote at both ends is left alone. The ranges below build on off, the
  // file position of the first byte inside the quotes.
  if (s.size() < 2 || (s[0] != '\'' && s[0] != '"') || s.back() != s[0]) return;
  const std::string_view content = s.substr(1, s.size() - 2);
  const uint64_t off = t->start + 1;
  const PhpCallContext* ctx = innermost_call();
  const bool first_arg = ctx && i > 0 && ctx->bracket == i - 1;
  const bool ident = is_identifier(content);
  const auto member_use = [&](PhpReceiver r, PhpMemberKind mk, PhpRole role, uint64_t a, uint64_t b) {
    push(off + a, off + b, member_target(std::move(r), std::string(content.substr(a, b - a))), mk, role);
  };
  bool class_call_next = false;
  if (ctx && ctx->kind == PhpCallContext::Kind::Function) {
    const std::string& fname = ctx->name;
    const bool callable = kCallableBuiltins.count(fname) > 0;
    if (callable || fname == "function_exists") {
      // A name such as \App\run is stored without its leading backslash, and its range starts
      // after the last one. Text with a double colon may still be a class call's argument, so it
      // goes on to those rules.
      if (!content.empty() && (ident_start(static_cast<unsigned char>(content[0])) || content[0] == '\\') &&
          content.find("::") == std::string_view::npos) {
        const std::string_view rest = strip_leading_backslashes(content);
        if (!rest.empty() && !has_non_name_char(rest)) {
          const size_t b = content.rfind('\\');
          push(off + (b == std::string_view::npos ? 0 : b + 1), off + content.size(),
               function_target({std::string(rest)}, false), PhpMemberKind::Method,
               callable ? PhpRole::StringCallable : PhpRole::StringName);
          return;
        }
      } else {
        class_call_next = true;
      }
    } else if (fname == "compact") {
      if (ident) {
        const std::string v(content);
        push(off, off + content.size(), variable_target(v, variable_scope(m_, v)), PhpMemberKind::Method, PhpRole::StringName);
        return;
      }
      class_call_next = true;
    } else if (fname == "method_exists" || fname == "property_exists") {
      // In method_exists($x, 'run') the tokens between the call's bracket and this comma are the
      // first argument. If short_argument cannot judge it, the general rules still get the string.
      if (ident && i > 0 && punct(i - 1, ",")) {
        if (auto r = short_argument(ctx->bracket + 1, i - 1)) {
          member_use(*r, fname == "method_exists" ? PhpMemberKind::Method : PhpMemberKind::Property, PhpRole::StringCallable, 0,
                     content.size());
          return;
        }
      } else {
        class_call_next = true;
      }
    } else {
      class_call_next = true;
    }
    // The first rule for the function decides; if it declines the string, the search stops and the
    // general rules follow.
    if (class_call_next && first_arg && m_.conventions) {
      for (const auto& r : m_.conventions->class_calls)
        if (r.function && *r.function == fname) {
          if (class_call_string(r, content, off)) return;
          break;
        }
    }
  } else if (ctx && ctx->kind == PhpCallContext::Kind::Method && m_.conventions) {
    const std::string& mname = ctx->name;
    if (ident) {
      if (auto cls_rx = class_body()) {
        for (const auto& rule : m_.conventions->method_lists) {
          if (std::find(rule.calls.begin(), rule.calls.end(), mname) == rule.calls.end()) continue;
          // Such a string names a method of the enclosing class, but just when the rule's other
          // call stands earlier in the same chain.
          if (chain_has(ctx->name_index, rule.chain)) {
            member_use(enclosing_receiver(), PhpMemberKind::Method, PhpRole::StringCallable, 0, content.size());
            return;
          }
        }
        (void)cls_rx;
      }
    }
    const auto& rel = m_.conventions->relations;
    if (rel && !content.empty() && std::find(rel->calls.begin(), rel->calls.end(), mname) != rel->calls.end()) {
      size_t from = 0;
      for (;;) {
        const size_t dot = content.find('.', from);
        const size_t end = dot == std::string_view::npos ? content.size() : dot;
        // posts.comments gives two uses, posts and comments. The run ends at the first byte that
        // cannot be in a name, so posts:id marks posts, and a piece starting with a digit is
        // passed over.
        size_t run = from;
        while (run < end && ident_byte(static_cast<unsigned char>(content[run]))) ++run;
        if (run > from && !(content[from] >= '0' && content[from] <= '9'))
          member_use(PhpReceiver::unknown("relation"), PhpMemberKind::Method, PhpRole::StringCallable, from, run);
        if (dot == std::string_view::npos) break;
        from = dot + 1;
      }
      return;
    }
    // Also takes the plain elements of an array opened right after the call's bracket, as both
    // names in m(['A', 'B']).
    const bool array_first = !m_.call_contexts.empty() && m_.call_contexts.back().kind == PhpCallContext::Kind::Array &&
                             m_.call_contexts.back().bracket == ctx->bracket + 1 && i > 0 &&
                             (punct(i - 1, "[") || punct(i - 1, ","));
    if (first_arg || array_first) {
      for (const auto& r : m_.conventions->class_calls) {
        if (!r.method || *r.method != mname) continue;
        if (r.chain) {
          const uint64_t ni = ctx->name_index;
          if (!(ni >= 2 && arrow(ni - 1) && is_name(ni - 2) && ascii_caseless_eq(text(ni - 2), *r.chain))) continue;
        }
        if (class_call_string(r, content, off)) return;
        break;
      }
    }
  } else if (ctx && ctx->kind == PhpCallContext::Kind::Keyword && m_.conventions) {
    if (!content.empty()) {
      for (const auto& c : m_.conventions->components) {
        if (!c.directive || *c.directive != ctx->name) continue;
        const size_t dot = content.rfind('.');
        PhpTarget target;
        target.kind = PhpTarget::Kind::Component;
        // The prefix is put back so that the name has the same form as one from component_token.
        target.name = c.prefix + std::string(content);
        push(off + (dot == std::string_view::npos ? 0 : dot + 1), off + content.size(), std::move(target),
             PhpMemberKind::Method, PhpRole::Component);
        return;
      }
    }
    // The import is stored under the lower-cased alias: the second string, or without one the last
    // part of the class name. There is no return, so the class string itself still reaches the
    // general rules.
    if (ctx->name == "@use" && first_arg) {
      std::string cls;
      for (size_t k = 0; k < content.size(); ++k) {
        cls += content[k];
        if (content[k] == '\\' && k + 1 < content.size() && content[k + 1] == '\\') ++k;
      }
      cls = std::string(strip_leading_backslashes(cls));
      std::string alias(short_name_of(cls));
      if (punct(i + 1, ",") && kind_is(i + 2, PhpTokenKind::String) && text(i + 2).size() >= 2)
        alias = std::string(text(i + 2).substr(1, text(i + 2).size() - 2));
      m_.class_imports[lower(alias)] = cls;
    }
  }
  general_string_rules(i, content, off, ident);
}

// Whether a call named `chain` stands earlier in the chain of the method at name_index;
// asked once per method and chain name, however many strings the call holds.
// Every method the walk back passes shares the answer, so a long chain is walked once.
bool Walk::chain_has(uint64_t name_index, const std::string& chain) {
  auto& known = c_.chain_has[chain];
  std::vector<uint64_t> passed;
  bool found = false;
  uint64_t cur = name_index;
  for (;;) {
    ++c_.work;
    if (auto it = known.find(cur); it != known.end()) {
      found = it->second;
      break;
    }
    if (!(cur >= 2 && arrow(cur - 1) && punct(cur - 2, ")"))) break;
    passed.push_back(cur);
    const uint64_t o = partner(cur - 2);
    if (o == kNoIndex || o == 0 || o >= cur) break;
    cur = o - 1;
    if (!is_name(cur)) break;
    if (ascii_caseless_eq(text(cur), chain)) {
      found = true;
      break;
    }
  }
  if (passed.empty()) known[cur] = found;
  // In $q->a()->b()->c('x'), asking for a from c passes c and b before it finds a, so both are
  // stored as true.
  for (uint64_t v : passed) known[v] = found;
  return found;
}

// True means the string is dealt with and the caller stops; false leaves it to the general rules.
// A string with a backslash counts as dealt with even if class_string_rule records nothing.
bool Walk::class_call_string(const ClassCall& r, std::string_view content, uint64_t off) {
  if (!r.strings) return false;
  if (content.find('\\') != std::string_view::npos) {
    class_string_rule(off, content);
    return true;
  }
  size_t from = 0;
  // With paths set, admin/User keeps User as both name and range, and the folder is dropped.
  if (r.paths) {
    const size_t slash = content.rfind('/');
    if (slash != std::string_view::npos) from = slash + 1;
  }
  const std::string_view part = content.substr(from);
  if (!is_identifier(part)) return false;
  PhpTarget t;
  t.kind = PhpTarget::Kind::ClassString;
  t.name = r.namespace_name ? *r.namespace_name + "\\" + std::string(part) : std::string(part);
  t.flag = true;
  push(off + from, off + content.size(), std::move(t), PhpMemberKind::Method, PhpRole::StringName);
  return true;
}

void Walk::general_string_rules(uint64_t i, std::string_view content, uint64_t off, bool ident) {
  // The string must be the last argument of a verb call inside a route group: for a group on
  // PostController, get('/posts', 'index') refers to its index method. The group pushed last is
  // the one used.
  if (ident && i > 0 && punct(i - 1, ",") && punct(i + 1, ")") && !m_.route_groups.empty() && m_.conventions) {
    const PhpCallContext* ctx = innermost_call();
    const auto& g = m_.route_groups.back();
    if (ctx && ctx->kind == PhpCallContext::Kind::Method && g.rule < m_.conventions->route_groups.size()) {
      const auto& verbs = m_.conventions->route_groups[g.rule].verbs;
      if (std::find(verbs.begin(), verbs.end(), ctx->name) != verbs.end()) {
        push(off, off + content.size(), member_target(PhpReceiver::instance(g.controller), std::string(content)),
             PhpMemberKind::Method, PhpRole::ConventionString);
        return;
      }
    }
  }
  if (ident && i > 0 && punct(i - 1, ",") && !m_.call_contexts.empty() &&
      m_.call_contexts.back().kind == PhpCallContext::Kind::Array && (punct(i + 1, "]") || punct(i + 1, ")"))) {
    const uint64_t open = m_.call_contexts.back().bracket;
    auto known = c_.first_comma.find(open);
    if (known == c_.first_comma.end()) {
      uint64_t comma = open + 1;
      while (comma < i && !punct(comma, ",")) {
        ++c_.work;
        // Jumping past the partner skips nested brackets, so in [f($a, $b), 'run'] the comma found
        // is the one after f's closing bracket.
        const uint64_t p = partner(comma);
        comma = p != kNoIndex && p > comma ? p + 1 : comma + 1;
      }
      known = c_.first_comma.emplace(open, comma).first;
    }
    const uint64_t comma = known->second;
    if (auto r = short_argument(open + 1, comma)) {
      push(off, off + content.size(), member_target(*r, std::string(content)), PhpMemberKind::Method,
           PhpRole::StringCallable);
      return;
    }
  }
  if (i > 0 && punct(i - 1, "=") && m_.conventions) {
    for (const auto& rp : m_.conventions->route_paths) {
      if (!path_matches(rp.file_set)) continue;
      std::vector<std::pair<size_t, size_t>> pieces;
      size_t from = 0;
      while (pieces.size() < 3) {
        const size_t slash = content.find('/', from);
        const size_t end = slash == std::string_view::npos ? content.size() : slash;
        pieces.push_back({from, end});
        if (slash == std::string_view::npos) break;
        from = slash + 1;
      }
      const auto piece = [&](size_t k) { return content.substr(pieces[k].first, pieces[k].second - pieces[k].first); };
      // In a matching file the string is settled here: if the first piece is no identifier,
      // nothing is recorded and class_string_rule is not tried.
      if (!is_identifier(piece(0))) return;
      // Counts the leading identifiers, so a bad piece cuts off those after it: shop/a-b/add gives
      // one.
      size_t valid = 1;
      while (valid < pieces.size() && is_identifier(piece(valid))) ++valid;
      const auto class_string = [&](size_t k, bool certain) {
        PhpTarget t;
        t.kind = PhpTarget::Kind::ClassString;
        t.name = std::string(piece(k));
        t.flag = certain;
        push(off + pieces[k].first, off + pieces[k].second, std::move(t), PhpMemberKind::Method, PhpRole::ConventionString);
      };
      // For shop/cart/add, shop is a certain class, cart is both a possible class and a method of
      // shop, and add is a method of cart.
      class_string(0, true);
      if (valid > 1) {
        class_string(1, false);
        push(off + pieces[1].first, off + pieces[1].second,
             member_target(PhpReceiver::instance(std::string(piece(0))), std::string(piece(1))), PhpMemberKind::Method,
             PhpRole::ConventionString);
      }
      if (valid > 2)
        push(off + pieces[2].first, off + pieces[2].second,
             member_target(PhpReceiver::instance(std::string(piece(1))), std::string(piece(2))), PhpMemberKind::Method,
             PhpRole::ConventionString);
      return;
    }
  }
  class_string_rule(off, content);
}

void Walk::route_group(uint64_t i) {
  if (!m_.conventions || m_.conventions->route_groups.empty()) return;
  // i is the group call's name and i + 1 its bracket. Without a partner the group has no end, so
  // none is opened.
  const uint64_t end = partner(i + 1);
  if (end == kNoIndex) return;
  // The walk back through the chain; every name it passes shares its answer, so a chain of
  // many group calls is walked once.
  std::vector<uint64_t> visited;
  std::pair<std::string, uint64_t> found{std::string(), kNoIndex};
  uint64_t cur = i;
  while (cur >= 2) {
    ++c_.work;
    if (auto known = c_.route_walk.find(cur); known != c_.route_walk.end()) {
      found = known->second;
      break;
    }
    visited.push_back(cur);
    if (!(arrow(cur - 1) || punct(cur - 1, "::")) || !punct(cur - 2, ")")) break;
    const uint64_t g = partner(cur - 2);
    if (g == kNoIndex || g == 0 || g >= cur) break;
    const std::string call = lower(text(g - 1));
    const auto& rules = m_.conventions->route_groups;
    bool decided = false;
    for (uint64_t r = 0; r < rules.size(); ++r) {
      if (rules[r].call != call) continue;
      // The distance of six allows exactly one argument. In controller(Foo::class)->group( the
      // first bracket is g, followed by Foo, the double colon, class, the closing bracket, the
      // arrow, and group at g + 6. A further argument shifts it and no controller is taken.
      if (is_name(g + 1) && punct(g + 2, "::") && word(g + 3, "class") && cur == g + 6)
        found = {resolve_class_name(m_, text(g + 1)), r};
      // The nearest call with a rule ends the walk even when its argument could not be read, so an
      // earlier call cannot supply the controller instead.
      decided = true;
      break;
    }
    if (decided) break;
    cur = g - 1;
  }
  for (uint64_t v : visited) c_.route_walk[v] = found;
  if (found.second != kNoIndex) m_.route_groups.push_back({found.first, end, found.second});
}

}  // namespace core::php::model_walk
