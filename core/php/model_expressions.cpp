// The PHP model's expressions: receivers of member accesses, variables and the types they
// carry, calls and the class names they yield. Knows nothing of declarations' syntax or strings.

#include "core/php/model_walk.h"

namespace core::php::model_walk {

// Works out, from the tokens next to a variable, name or call, which class or function a use
// belongs to, and pushes it with its source range. The receiver functions look back from an arrow
// or double colon; where the class is open they hand on a variable's scope and name, or a bare
// name as a hint. Assignments, catch clauses and parameter types feed note_variable_type under
// that same scope and name. Type scans and path answers are kept in c_, so overlapping scans share
// their work. Strings that may name a class end in class_string_rule.
PhpReceiver Walk::receiver_before_arrow(uint64_t a) {
  if (a == 0) return PhpReceiver::unknown();
  const uint64_t b = a - 1;
  if (is_var(b)) return variable_receiver(b);
  if (is_name(b)) {
    // For $this->repo->find(), a is the second arrow and b is repo. The result keeps the class
    // index and property name, since the property's own class is not settled here.
    if (b >= 2 && text(b - 2) == "$this" && is_var(b - 2) && arrow(b - 1)) {
      if (auto cls = class_body()) return {PhpReceiver::Kind::ThisProperty, *cls, std::string(text(b))};
    }
    return PhpReceiver::unknown(std::string(text(b)));
  }
  if (punct(b, ")")) {
    const uint64_t o = partner(b);
    if (o == kNoIndex || o > b) return PhpReceiver::unknown();
    if (word(o + 1, "new") && is_name(o + 2)) return PhpReceiver::instance(resolve_class_name(m_, text(o + 2)));
    if (o > 0 && is_name(o - 1)) {
      const uint64_t mi = o - 1;
      const std::string mname(text(mi));
      if (mi > 0 && arrow(mi - 1)) {
        if (mi >= 2 && is_var(mi - 2) && text(mi - 2) == "$this")
          if (auto cls = class_body()) return {PhpReceiver::Kind::ThisCall, *cls, mname};
        return PhpReceiver::unknown(mname);
      }
      // After a static call the hint is the class, not the method: App\Mailer::make()->send()
      // gives unknown with the text Mailer. With a variable on the left the method name serves
      // instead.
      if (mi > 0 && punct(mi - 1, "::")) {
        if (mi >= 2 && is_name(mi - 2)) {
          const std::string x = lower(text(mi - 2));
          if (x == "self" || x == "static") {
            auto c = current_class_name();
            return c ? PhpReceiver::unknown(std::string(short_name_of(*c))) : PhpReceiver::unknown();
          }
          return PhpReceiver::unknown(std::string(short_name_of(resolve_class_name(m_, text(mi - 2)))));
        }
        return PhpReceiver::unknown(mname);
      }
      if (mi > 0 && word(mi - 1, "new")) return PhpReceiver::instance(resolve_class_name(m_, text(mi)));
      if (auto c = call_result_class(mi, b)) return PhpReceiver::instance(*c);
      return PhpReceiver::unknown(mname);
    }
    return PhpReceiver::unknown();
  }
  if (punct(b, "]")) {
    const uint64_t o = partner(b);
    if (o != kNoIndex && o < b && o > 0) {
      std::string_view h = text(o - 1);
      while (!h.empty() && h.front() == '$') h.remove_prefix(1);
      if (!h.empty()) return PhpReceiver::unknown(std::string(h));
    }
    return PhpReceiver::unknown();
  }
  return PhpReceiver::unknown();
}

// $this is settled at once from the current class, while other variables keep their scope and name
// and leave the class open. The token must not be empty, as substr(1) drops its dollar sign.
PhpReceiver Walk::variable_receiver(uint64_t v) {
  const std::string_view s = text(v).substr(1);
  if (s == "this") {
    auto c = current_class_name();
    return c ? PhpReceiver::instance(*c) : PhpReceiver::unknown();
  }
  return {PhpReceiver::Kind::Variable, variable_scope(m_, s), std::string(s)};
}

// Expects the index of the double colon. Here self and static become an instance of the current
// class, not just a hint, and a missing class or parent gives unknown.
PhpReceiver Walk::receiver_before_double_colon(uint64_t dc) {
  if (dc == 0) return PhpReceiver::unknown();
  const uint64_t b = dc - 1;
  if (is_var(b)) return variable_receiver(b);
  if (is_name(b)) {
    const std::string l = lower(text(b));
    if (l == "self" || l == "static") {
      auto c = current_class_name();
      return c ? PhpReceiver::instance(*c) : PhpReceiver::unknown();
    }
    if (l == "parent") {
      auto cls = class_body();
      if (cls && m_.classes[*cls].parent_class) return PhpReceiver::instance(*m_.classes[*cls].parent_class);
      return PhpReceiver::unknown();
    }
    return PhpReceiver::instance(resolve_class_name(m_, text(b)));
  }
  return PhpReceiver::unknown();
}

// i is the name after the double colon, so i - 1 must exist. Foo::class yields a name and uses no
// member, so it is left out.
void Walk::static_member_use(uint64_t i) {
  if (ascii_caseless_eq(text(i), "class")) return;
  push_tok(i, member_target(receiver_before_double_colon(i - 1), std::string(text(i))),
           punct(i + 1, "(") ? PhpMemberKind::Method : PhpMemberKind::Constant, PhpRole::Zova);
}

// The order of the cases matters: Foo::$x is a static property even inside a class body, a
// variable directly in a class body declares a property, and what is left is a use.
void Walk::variable_token(uint64_t i) {
  const PhpToken* t = tok(i);
  // A view, copied only into what keeps it: most variables make one string, not two.
  const std::string_view name = text(i).substr(1);
  if (i > 0 && punct(i - 1, "::")) {
    push(t->start + 1, t->end, member_target(receiver_before_double_colon(i - 1), std::string(name)), PhpMemberKind::Property,
         PhpRole::Zova);
    return;
  }
  // The depth test keeps a parameter from being declared as a property while the class body is
  // still the innermost block.
  if (m_.param_walk_depth == 0 && innermost_is_class_body()) {
    const uint64_t cls = m_.blocks.back().value;
    const uint64_t member = add_member(cls, PhpMemberKind::Property, std::string(name), t->start + 1, t->end, declaration_is_private(i),
                                       declared_class_before(i), std::nullopt);
    if (auto d = take_doc()) parse_php_docblock(m_, *d, 2, member);
    return;
  }
  if (name == "this") return;
  const uint64_t scope = variable_scope(m_, name);
  push(t->start + 1, t->end, variable_target(std::string(name), scope), PhpMemberKind::Method, PhpRole::Zova);
  if (punct(i + 1, "=") && word(i + 2, "new") && is_name(i + 3)) {
    const std::string n = lower(text(i + 3));
    std::optional<std::string> cls;
    if (n == "static" || n == "self")
      cls = current_class_name();
    else if (n != "class")
      cls = resolve_class_name(m_, text(i + 3));
    note_variable_type(scope, std::string(name), cls);
  } else if (punct(i + 1, "=") && is_name(i + 2) && punct(i + 3, "(") && partner(i + 3) != kNoIndex &&
             punct(partner(i + 3) + 1, ";")) {
    // The semicolon after the closing bracket shows that the call is the whole right side: $x =
    // f(); gets here, $x = f()->g(); does not, as its value comes from g.
    if (auto cls = call_result_class(i + 2, partner(i + 3))) note_variable_type(scope, std::string(name), cls);
  }
}

// Candidates come in the order PHP tries them: in namespace App a plain f gives App\f, then f. The
// leading backslash is tested first because such a name would also pass as a qualified one.
std::vector<std::string> Walk::function_call_candidates(std::string_view name) {
  if (name.starts_with('\\')) return {std::string(name.substr(1))};
  if (name.find('\\') != std::string_view::npos) return {resolve_class_name(m_, name)};
  if (auto it = m_.function_imports.find(lower(name)); it != m_.function_imports.end()) return {it->second};
  if (!m_.namespace_name.empty()) return {m_.namespace_name + "\\" + std::string(name), std::string(name)};
  return {std::string(name)};
}

// Where a forward scan over a type from `from` stops (Names, "...", "&()?|"), memoised.
uint64_t Walk::type_scan_stop(uint64_t from) {
  std::vector<uint64_t> visited;
  uint64_t j = from;
  uint64_t result;
  for (;;) {
    ++c_.work;
    if (j >= count()) {
      result = count();
      break;
    }
    if (auto known = c_.type_scan.find(j); known != c_.type_scan.end()) {
      result = known->second;
      break;
    }
    if (is_name(j) || punct(j, "...") || punct(j, "&") || punct(j, "(") || punct(j, ")") || punct(j, "?") || punct(j, "|")) {
      visited.push_back(j);
      ++j;
      continue;
    }
    result = j;
    break;
  }
  // Each token passed would itself scan to the same stop. In A|B $x, a scan from the bar stores
  // the variable's index for both the bar and B.
  for (uint64_t v : visited) c_.type_scan[v] = result;
  return result;
}

void Walk::name_token(uint64_t i, const std::string& lw) {
  const std::string_view l = lw;  // its == tests the length before any byte
  if (kKeywords.count(l) && l != "self" && l != "static" && l != "parent") return;
  if (punct(i + 1, "::")) {
    if (l != "self" && l != "static" && l != "parent") record_class_reference(i, PhpRole::Zova);
    return;
  }
  if (i > 0 && (word(i - 1, "new") || word(i - 1, "instanceof") || word(i - 1, "insteadof"))) {
    record_class_reference(i, PhpRole::Zova);
    return;
  }
  if (!m_.call_contexts.empty()) {
    const auto& ctx = m_.call_contexts.back();
    if (ctx.kind == PhpCallContext::Kind::Attribute) {
      record_class_reference(i, PhpRole::Zova);
      return;
    }
    if (ctx.kind == PhpCallContext::Kind::Function && std::string_view(ctx.name) == "catch") {
      auto r = record_class_reference(i, PhpRole::TypeHint);
      if (is_var(i + 1)) {
        const std::string v(text(i + 1).substr(1));
        note_variable_type(variable_scope(m_, v), v, resolve_class_name(m_, text(i)));
      }
      (void)r;
      return;
    }
  }
  // What stands before the name is just a first filter: in f(LIMIT, $x) LIMIT follows a bracket
  // too. The scan from the next token settles it, stopping at the comma there but at the variable
  // in f(Foo $x).
  const bool type_position =
      i > 0 && (punct(i - 1, "&") || punct(i - 1, "(") || punct(i - 1, ",") || punct(i - 1, "?") || punct(i - 1, "]") ||
                punct(i - 1, "|") || (is_name(i - 1) && kModifiers.count(lower(text(i - 1)))));
  if (type_position && !punct(i + 1, "(")) {
    const uint64_t stop = type_scan_stop(i + 1);
    if (is_var(stop)) {
      auto r = record_class_reference(i, PhpRole::TypeHint);
      const bool property = m_.param_walk_depth == 0 && innermost_is_class_body();
      // A name after a bar or ampersand was already counted by the scan from the first name.
      // Noting again from B in A|B $x would see one class and type $x as B.
      if (!property && !punct(i - 1, "|") && !punct(i - 1, "&")) note_parameter_type(i, r);
      return;
    }
  }
  if (punct(i + 1, "(")) {
    const auto [a, b] = last_segment_range(i);
    push(a, b, function_target(function_call_candidates(text(i)), false), PhpMemberKind::Method, PhpRole::Zova);
  }
}

// The forward scan over a parameter's type after its first name, shared by every start
// it passes: a run of names with "?" or "|" before one parameter is read once.
void Walk::note_parameter_type(uint64_t i, std::optional<std::string> first) {
  using Run = PhpFileModel::Caches::TypeRun;
  std::vector<std::pair<uint64_t, std::optional<std::string>>> passed;  // start, its class
  Run tail{kNoIndex, 0, {}};
  for (uint64_t j = i + 1;; ++j) {
    ++c_.work;
    if (auto known = c_.type_runs.find(j); known != c_.type_runs.end()) {
      tail = known->second;
      break;
    }
    if (j >= count()) break;
    if (is_name(j)) {
      const std::string l = lower(text(j));
      // A builtin other than null ends the scan with no parameter found, so such a union notes
      // nothing. null passes uncounted, which leaves Foo|null $x with one class, Foo.
      if (kBuiltinTypes.count(l)) {
        if (l == "null") {
          passed.push_back({j, std::nullopt});
          continue;
        }
        break;
      }
      passed.push_back({j, resolve_class_name(m_, text(j))});
      continue;
    }
    if (punct(j, "...") || punct(j, "?") || punct(j, "|")) {
      passed.push_back({j, std::nullopt});
      continue;
    }
    if (is_var(j)) tail = {j, 0, {}};
    break;
  }
  // Back to front, so each start gets the classes between itself and the variable. In A|B|C $x, C
  // has one and B has two. The count stops at two, since one or several is all that matters, and
  // single is meaningful while it is one.
  for (auto it = passed.rbegin(); it != passed.rend(); ++it) {
    if (tail.stop != kNoIndex && it->second) {
      if (tail.classes == 0) tail.single = *it->second;
      tail.classes = static_cast<uint8_t>(std::min(2, tail.classes + 1));
    }
    c_.type_runs[it->first] = tail;
  }
  if (tail.stop == kNoIndex) return;
  const int classes = (first ? 1 : 0) + tail.classes;
  std::optional<std::string> cls;
  // Several classes, like none, leave the type empty, but the variable is still noted.
  if (classes == 1) cls = first ? *first : tail.single;
  const std::string v(text(tail.stop).substr(1));
  note_variable_type(variable_scope(m_, v), v, cls);
}

std::optional<std::string> Walk::call_result_class(uint64_t f, uint64_t close) {
  if (f > 0 && (arrow(f - 1) || punct(f - 1, "::") || word(f - 1, "new") || word(f - 1, "function"))) return std::nullopt;
  if (!m_.conventions) return std::nullopt;
  const std::string name = lower(strip_leading_backslashes(text(f)));
  const ClassCall* rule = nullptr;
  for (const auto& r : m_.conventions->class_calls)
    if (r.function && *r.function == name) {
      rule = &r;
      break;
    }
  if (!rule || !rule->returns) return std::nullopt;
  const uint64_t a = f + 2;  // the first argument, after "("
  // The class argument must be complete: f(Foo::class) and f(Foo::class, 1) pass, f(Foo::class .
  // $x) does not.
  if (is_name(a) && punct(a + 1, "::") && word(a + 2, "class") && (a + 3 == close || punct(a + 3, ","))) {
    auto r = receiver_before_double_colon(a + 1);
    if (r.kind == PhpReceiver::Kind::Instance) return r.text;
    return std::nullopt;
  }
  if (rule->strings && kind_is(a, PhpTokenKind::String) && (a + 1 == close || punct(a + 1, ","))) {
    const std::string_view t = text(a);
    if (t.size() < 2) return std::nullopt;
    std::string content;
    const std::string_view inner = t.substr(1, t.size() - 2);
    // Doubled backslashes become one and single ones stay, so both spellings of App\Models\User in
    // source give the same name.
    for (size_t k = 0; k < inner.size(); ++k) {
      content += inner[k];
      if (inner[k] == '\\' && k + 1 < inner.size() && inner[k + 1] == '\\') ++k;
    }
    const std::string_view c = strip_leading_backslashes(content);
    if (c.empty() || has_non_name_char(c)) return std::nullopt;
    if (c.find('\\') != std::string_view::npos) return std::string(c);
    if (rule->namespace_name) return *rule->namespace_name + "\\" + std::string(c);
    return std::string(c);
  }
  return std::nullopt;
}

// Answers are kept by the set's address, so a set must live as long as the cache. Without a set
// nothing matches.
bool Walk::path_matches(const std::shared_ptr<const GlobSet>& set) const {
  if (!set) return false;
  for (const auto& [known, answer] : c_.path_matches)
    if (known == set.get()) return answer;
  std::string p = m_.path;
  std::replace(p.begin(), p.end(), '\\', '/');
  const bool answer = set->matches(p);
  c_.path_matches.emplace_back(set.get(), answer);
  return answer;
}

// content is the raw source between the quotes, so a separator may be one or two backslashes;
// offset is the file position of its first byte. Parsing ends before anything is pushed: a bad
// character, an empty segment or a trailing backslash records nothing.
void Walk::class_string_rule(uint64_t offset, std::string_view content) {
  size_t k = 0;
  if (content.starts_with("\\")) k = content.starts_with("\\\\") ? 2 : 1;
  std::vector<std::string_view>& segments = c_.segments;
  segments.clear();
  size_t last_start = 0, last_end = 0;
  std::optional<std::pair<size_t, size_t>> method;
  for (;;) {
    if (k >= content.size() || !ident_start(static_cast<unsigned char>(content[k]))) return;
    const size_t s = k;
    while (k < content.size() && ident_byte(static_cast<unsigned char>(content[k]))) ++k;
    segments.push_back(content.substr(s, k - s));
    last_start = s;
    last_end = k;
    if (k == content.size()) break;
    if (content[k] == '\\') {
      k += (k + 1 < content.size() && content[k + 1] == '\\') ? 2 : 1;
      if (k >= content.size()) return;
      continue;
    }
    size_t rest = std::string_view::npos;
    if (content[k] == '@') rest = k + 1;
    else if (content.compare(k, 2, "::") == 0) rest = k + 2;
    if (rest == std::string_view::npos || !is_identifier(content.substr(rest))) return;
    method = std::make_pair(rest, content.size());
    break;
  }
  std::string cls;
  for (size_t s = 0; s < segments.size(); ++s) {
    if (s) cls += '\\';
    cls += segments[s];
  }
  std::optional<std::string> convention;
  bool certain = false;
  const char first = segments.back()[0];
  // A convention adds a namespace, so a name already rooted by a leading backslash is left out, as
  // is one whose last segment lacks a capital from A to Z.
  if (first >= 'A' && first <= 'Z' && !content.starts_with("\\") && m_.conventions) {
    const auto fits = [&](const RelativeClasses& r) {
      if (segments.size() > 1) return false;
      if (r.member && !method) return false;
      if (r.suffix && !segments.back().ends_with(*r.suffix)) return false;
      return true;
    };
    // Rules tied to matching files come first and give a certain target; those without files are a
    // fallback for single names and stay uncertain.
    for (const auto& r : m_.conventions->relative_classes) {
      if (r.files.empty() || !path_matches(r.file_set)) continue;
      const std::string_view ns_first = std::string_view(r.namespace_name).substr(0, r.namespace_name.find('\\'));
      const std::string prefix = lower(ns_first) + "\\";
      // A string already under the rule's first namespace segment is not prefixed again: with
      // App\Http, App\Home@show is skipped while Admin\Home@show becomes App\Http\Admin\Home.
      if (lower(cls).starts_with(prefix)) continue;
      if (segments.size() > 1 && !method) continue;
      if (r.member && !method) continue;
      if (r.suffix && !segments.back().ends_with(*r.suffix)) continue;
      convention = r.namespace_name + "\\" + cls;
      certain = true;
      break;
    }
    if (!convention) {
      for (const auto& r : m_.conventions->relative_classes) {
        if (!r.files.empty() || !fits(r)) continue;
        convention = r.namespace_name + "\\" + cls;
        break;
      }
    }
  }
  std::string recorded;
  PhpRole role;
  if (convention) {
    PhpTarget t;
    t.kind = PhpTarget::Kind::ClassString;
    t.name = *convention;
    t.flag = certain;
    // With offset 10 and the content Admin\Home@show, the class range is 16 to 20, just Home, and
    // the method pushed below is 21 to 25.
    push(offset + last_start, offset + last_end, std::move(t), PhpMemberKind::Method, PhpRole::ConventionString);
    recorded = *convention;
    role = PhpRole::ConventionString;
  } else if (segments.size() > 1) {
    push(offset + last_start, offset + last_end, class_ref(cls, false), PhpMemberKind::Method, PhpRole::StringName);
    recorded = cls;
    role = PhpRole::StringName;
  } else {
    // A lone word that no convention claims is taken as ordinary text, so a method after it is
    // dropped too.
    return;
  }
  if (method)
    push(offset + method->first, offset + method->second,
         member_target(PhpReceiver::instance(recorded), std::string(content.substr(method->first))), PhpMemberKind::Method,
         role);
}

}  // namespace core::php::model_walk
