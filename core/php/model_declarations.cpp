// The PHP model's declarations: namespaces, imports, classes and their members, functions
// with their parameters and scopes, class constants. Knows nothing of expressions or strings.

#include "core/php/model_walk.h"

namespace core::php::model_walk {

// Handles a namespace statement whose keyword stands at i and returns the index after its `;` or
// its opening `{`. With no name after the keyword, as in `namespace { ... }`, the current
// namespace becomes the empty, global one.
uint64_t Walk::parse_namespace(uint64_t i) {
  uint64_t next = i + 1;
  if (is_name(i + 1)) {
    m_.namespace_name = std::string(strip_leading_backslashes(text(i + 1)));
    next = i + 2;
  } else {
    m_.namespace_name.clear();
  }
  // Import aliases hold within one namespace only. Left in place, an alias from the previous
  // namespace would wrongly resolve names in this one.
  m_.class_imports.clear();
  m_.function_imports.clear();
  take_doc_free();
  if (punct(next, "{")) {
    push_block({PhpBlockKind::Namespace, 0});
    return next + 1;
  }
  if (punct(next, ";")) return next + 1;
  return next;
}

// On a match k moves past both tokens, so the alias is the token just behind it. Otherwise k stays
// put and register_import falls back to the import's short name.
std::optional<std::string> Walk::import_alias(uint64_t& k) {
  if (word(k, "as") && is_name(k + 1)) {
    k += 2;
    return std::string(text(k - 1));
  }
  return std::nullopt;
}

// Files an import under its lowercased alias or short name. `use App\Models\User as Member` stores
// `member` → `App\Models\User`, while the occurrence covers a range of the name token, not of the
// alias. A repeated alias replaces the earlier entry, and constants (kind 2) leave no record.
void Walk::register_import(int kind, const std::string& qualified, uint64_t name_index, std::optional<std::string> alias) {
  std::string key = lower(alias ? *alias : std::string(short_name_of(qualified)));
  const auto [s, e] = last_segment_range(name_index);
  if (kind == 0) {
    m_.class_imports[key] = qualified;
    push(s, e, class_ref(qualified, false), PhpMemberKind::Method, PhpRole::Import);
  } else if (kind == 1) {
    m_.function_imports[key] = qualified;
    push(s, e, function_target({qualified}, false), PhpMemberKind::Method, PhpRole::Import);
  }
}

// Kinds are 0 for classes, 1 for functions and 2 for constants. The keyword counts only when a
// name follows it, and k then moves on to that name.
int Walk::import_kind_at(uint64_t& k) {
  if (word(k, "function") && is_name(k + 1)) {
    ++k;
    return 1;
  }
  if (word(k, "const") && is_name(k + 1)) {
    ++k;
    return 2;
  }
  return 0;
}

// Handles an import statement, comma lists and groups included, and returns the index after its
// `;`. `use App\{User, function helper as h};` files the class `App\User` under `user` and the
// function `App\helper` under `h`.
uint64_t Walk::parse_use_imports(uint64_t i) {
  uint64_t k = i + 1;
  const int kind = import_kind_at(k);
  while (is_name(k)) {
    if (punct(k + 1, "\\") && punct(k + 2, "{")) {
      const std::string prefix(strip_leading_backslashes(text(k)));
      k += 3;
      for (;;) {
        // Each group item starts from the statement's kind and may override it for itself alone,
        // so one group can mix classes, functions and constants.
        int item_kind = kind;
        if (word(k, "function") && is_name(k + 1)) {
          item_kind = 1;
          ++k;
        } else if (word(k, "const") && is_name(k + 1)) {
          item_kind = 2;
          ++k;
        }
        // A trailing comma before `}` leaves no name here, which ends the group normally.
        if (!is_name(k)) break;
        const uint64_t item = k++;
        auto alias = import_alias(k);
        register_import(item_kind, prefix + "\\" + std::string(strip_leading_backslashes(text(item))), item, alias);
        if (!punct(k, ",")) break;
        ++k;
      }
      if (punct(k, "}")) ++k;
    } else {
      const uint64_t n = k++;
      auto alias = import_alias(k);
      register_import(kind, std::string(strip_leading_backslashes(text(n))), n, alias);
    }
    if (!punct(k, ",")) break;
    ++k;
  }
  if (punct(k, ";")) ++k;
  take_doc_free();
  return k;
}

// Resolves the name at i, records it as a class occurrence and returns the resolved name. Built-in
// types and keywords record nothing and give nullopt; parse_function relies on that to tell a
// scalar return type from a class.
std::optional<std::string> Walk::record_class_reference(uint64_t i, PhpRole role) {
  const std::string_view s = text(i);
  const std::string l = lower(s);
  if (kBuiltinTypes.count(l) || kKeywords.count(l)) return std::nullopt;
  std::string resolved = resolve_class_name(m_, s);
  const auto [a, b] = last_segment_range(i);
  push(a, b, class_ref(resolved, unqualified_global(s)), PhpMemberKind::Method, role);
  return resolved;
}

// Reads the header of a class, interface, trait or enum from its keyword at i. It returns the
// index of the first body token with a ClassBody block left open, or, when no `{` follows, the
// index where the header stopped with no block. A named declaration must have its name at i + 1.
uint64_t Walk::parse_class_like(uint64_t i) {
  const std::string kw = lower(text(i));
  PhpClassKind kind = kw == "enum" ? PhpClassKind::Enum : kw == "trait" ? PhpClassKind::Trait
                                : kw == "interface"             ? PhpClassKind::Interface
                                                                : PhpClassKind::Class;
  const bool anonymous = i > 0 && word(i - 1, "new");
  PhpClass cls;
  uint64_t k = i + 1;
  if (anonymous) {
    kind = PhpClassKind::Class;
    // The keyword's byte offset keeps these names distinct within a file: an anonymous class whose
    // keyword starts at byte 120 is called `class@anonymous#120`.
    cls.name = "class@anonymous#" + std::to_string(tok(i)->start);
  } else {
    const std::string_view n = text(i + 1);
    cls.name = m_.namespace_name.empty() ? std::string(n) : m_.namespace_name + "\\" + std::string(n);
    k = i + 2;
  }
  cls.anonymous = anonymous;
  cls.kind = kind;
  // From here on the class is reached by index, not by reference: walking constructor arguments
  // may append further classes, as in `new class(new class {}) {}`, and move the vector's
  // elements.
  const uint64_t index = m_.classes.size();
  m_.classes.push_back(cls);
  std::optional<uint64_t> doc;
  if (anonymous) {
    // Taken before the arguments are walked, so that no declaration inside them can claim this doc
    // comment.
    doc = take_doc();
    if (punct(k, "(") && partner(k) != kNoIndex) {
      const uint64_t close = partner(k);
      // The arguments belong to the code around the class, so they are walked before the ClassBody
      // block is pushed.
      sub_walk(k, close);
      k = close + 1;
    }
  } else {
    PhpTarget t;
    t.kind = PhpTarget::Kind::ClassDecl;
    t.name = m_.classes[index].name;
    push_tok(i + 1, std::move(t), PhpMemberKind::Method, PhpRole::Declaration);
    doc = take_doc();
  }
  // A backed enum such as `enum Suit: string` has a colon and a type name here; both are stepped
  // over.
  if (kind == PhpClassKind::Enum && punct(k, ":")) k += 2;
  for (;;) {
    bool extends = false;
    if (word(k, "extends")) {
      extends = true;
    } else if (!word(k, "implements")) {
      break;
    }
    ++k;
    while (is_name(k)) {
      auto resolved = record_class_reference(k, PhpRole::Zova);
      if (resolved) {
        m_.classes[index].supertypes.push_back(*resolved);
        // Only a class gets a parent_class, from the first resolved name after `extends`. An
        // interface may extend several others, and those go into supertypes alone.
        if (extends && kind == PhpClassKind::Class && !m_.classes[index].parent_class)
          m_.classes[index].parent_class = *resolved;
      }
      ++k;
      if (single_punct(k)) {
        if (punct(k, ","))
          ++k;
        else
          break;
      }
    }
  }
  // The docblock is parsed with this class as the innermost body, so that class_body and
  // current_class_name refer to it while tags are read. The block is popped again because the real
  // body opens only if a `{` follows.
  if (doc) {
    push_block({PhpBlockKind::ClassBody, index});
    parse_php_docblock(m_, *doc, 0, index);
    pop_block();
  }
  if (punct(k, "{")) {
    push_block({PhpBlockKind::ClassBody, index});
    return k + 1;
  }
  return k;
}

// Handles a `use` inside a class body: the traits named join the supertypes of the innermost
// class. The names in a `{ ... }` adaptation block are recorded as well, and the index after the
// whole statement is returned.
uint64_t Walk::parse_trait_use(uint64_t i) {
  uint64_t k = i + 1;
  std::vector<std::string> traits;
  while (is_name(k)) {
    if (auto r = record_class_reference(k, PhpRole::Zova)) traits.push_back(*r);
    ++k;
    if (punct(k, ",")) ++k;
  }
  if (auto cls = class_body()) {
    auto& st = m_.classes[*cls].supertypes;
    st.insert(st.end(), traits.begin(), traits.end());
  }
  if (punct(k, "{") && partner(k) != kNoIndex) {
    const uint64_t close = partner(k);
    for (uint64_t j = k + 1; j < close;) {
      ++c_.work;
      // In `A::run as go` or `A::run insteadof B` the class and the member are both recorded, and
      // j jumps over all three tokens so that `run` is not looked at again as an unqualified name.
      if (is_name(j) && punct(j + 1, "::") && is_name(j + 2)) {
        auto r = record_class_reference(j, PhpRole::Zova);
        push_tok(j + 2, member_target(r ? PhpReceiver::instance(*r) : PhpReceiver::unknown(), std::string(text(j + 2))),
                 PhpMemberKind::Method, PhpRole::Zova);
        j += 3;
        continue;
      }
      // Names after `insteadof` are traits, and so are those that follow a comma: in `A::run
      // insteadof B, C` both B and C are recorded here.
      if (is_name(j) && j > 0 && (word(j - 1, "insteadof") || (punct(j - 1, ",") && !traits.empty()))) {
        record_class_reference(j, PhpRole::Zova);
      } else if (is_name(j) && word(j + 1, "as") && !(j > 0 && punct(j - 1, "::"))) {
        // An unqualified `run as go` names no trait, so the first one listed stands in as the
        // receiver: after `use A, B` the name `run` is recorded as a member of A. The new name
        // `go` gets no occurrence.
        push_tok(j, member_target(traits.empty() ? PhpReceiver::unknown() : PhpReceiver::instance(traits[0]),
                                  std::string(text(j))),
                 PhpMemberKind::Method, PhpRole::Zova);
      }
      ++j;
    }
    return close + 1;
  }
  if (punct(k, ";")) ++k;
  return k;
}

// Scans backwards from i for `private`, passing over names, variables, type punctuation and whole
// `[...]` pairs; another token, such as `;` or `{`, ends the scan with false. In `private static
// function run` the scan from `function` passes `static` and then finds it.
bool Walk::declaration_is_private(uint64_t i) {
  // Memoised per start, so a long run of names and variables is walked once.
  std::vector<uint64_t> visited;
  bool result = false;
  uint64_t j = i;
  while (j > 0) {
    ++c_.work;
    --j;
    if (auto known = c_.private_from.find(j); known != c_.private_from.end()) {
      // The scan carries no state besides its position, so the answer an earlier scan stored for
      // this token holds for this one too.
      result = known->second;
      break;
    }
    visited.push_back(j);
    if (is_var(j)) continue;
    if (is_name(j)) {
      if (ascii_caseless_eq(text(j), "private")) {
        result = true;
        break;
      }
      continue;
    }
    if (punct(j, "&") || punct(j, "(") || punct(j, ")") || punct(j, "?") || punct(j, "|")) continue;
    // Continues from the opener, so the contents of an attribute or array are not examined.
    // Requiring the partner to lie before j keeps the index falling and the loop finite.
    if (punct(j, "]") && partner(j) != kNoIndex && partner(j) < j) {
      j = partner(j);
      continue;
    }
    break;
  }
  for (uint64_t v : visited) c_.private_from[v] = result;
  return result;
}

// Walks back from a variable over its written type and returns a class only when exactly one is
// found: `private ?User $user` gives User, `User|Team $x` gives nullopt. Built-in types are passed
// over, not counted. The search stops at two classes, since a second one already rules out an
// answer.
std::optional<std::string> Walk::declared_class_before(uint64_t i) {
  std::vector<std::string> found;
  for (uint64_t j = i; j > 0 && found.size() < 2;) {
    ++c_.work;
    --j;
    if (is_name(j)) {
      const std::string l = lower(text(j));
      if (kModifiers.count(l)) break;
      if (l == "self") {
        if (auto c = current_class_name()) found.push_back(*c);
      } else if (!kBuiltinTypes.count(l)) {
        found.push_back(resolve_class_name(m_, text(j)));
      }
      continue;
    }
    if (punct(j, "?") || punct(j, "|")) continue;
    break;
  }
  if (found.size() == 1) return found[0];
  return std::nullopt;
}

// Reads a function, method, closure or arrow function from its keyword: it opens a scope, then
// takes the parameters, captured variables, return type and docblock in that order, and returns
// the index where the body starts. Without a matched parameter list it returns i + 1 and records
// nothing.
uint64_t Walk::parse_function(uint64_t i) {
  const bool is_arrow = ascii_caseless_eq(text(i), "fn");
  uint64_t k = i + 1;
  if (punct(k, "&")) ++k;  // returns by reference
  const bool named = !is_arrow && is_name(k) && punct(k + 1, "(");
  const uint64_t name_at = k;
  const uint64_t open = named ? k + 1 : k;
  if (!punct(open, "(") || partner(open) == kNoIndex) return i + 1;
  const uint64_t close = partner(open);
  // While a method's parameters are walked, the class body is still the innermost block. The depth
  // test keeps a named function met there from being taken for a method of that class.
  const bool method = named && m_.param_walk_depth == 0 && innermost_is_class_body();
  PhpScope scope;
  scope.parent = top_scope();
  scope.class_index = class_body();
  scope.start = tok(i)->start;
  scope.kind = is_arrow ? PhpScopeKind::Arrow : named ? PhpScopeKind::Function : PhpScopeKind::Closure;
  // Kept as an index because functions nested in the parameters append to the same vector, which
  // may move its elements.
  const uint64_t sidx = m_.scopes.size();
  m_.scopes.push_back(scope);
  std::optional<uint64_t> member;
  uint64_t member_class = 0;
  if (named) {
    const PhpToken* n = tok(name_at);
    if (method) {
      member_class = *class_body();
      member = add_member(member_class, PhpMemberKind::Method, std::string(text(name_at)), n->start, n->end,
                          declaration_is_private(i), std::nullopt, std::nullopt);
    } else {
      const std::string_view nm = text(name_at);
      std::string q = m_.namespace_name.empty() ? std::string(nm) : m_.namespace_name + "\\" + std::string(nm);
      push(n->start, n->end, function_target({q}, true), PhpMemberKind::Method, PhpRole::Declaration);
    }
  }
  auto doc = take_doc();
  const bool constructor = method && ascii_caseless_eq(text(name_at), "__construct");
  // Parameters, split at depth-0 commas.
  uint64_t depth = 0;
  uint64_t piece = open + 1;
  // Handles one parameter, the tokens from `from` up to but not including `to`. Its first variable
  // gives the name, without the `$`. An empty piece, as in `()` or after a trailing comma, adds
  // nothing.
  const auto finish_piece = [&](uint64_t from, uint64_t to) {
    if (from < to) {
      const uint64_t j = next_variable(from);
      if (j >= to) return;
      const std::string nm(text(j).substr(1));
      m_.scopes[sidx].params.push_back(nm);
      if (constructor) {
        bool promoted = false, priv = false;
        for (uint64_t b = from; b < j; ++b) {
          ++c_.work;
          if (!is_name(b)) continue;
          const std::string l = lower(text(b));
          if (l == "public" || l == "private" || l == "readonly" || l == "protected") promoted = true;
          if (l == "private") priv = true;
        }
        // A modifier before a constructor parameter also declares a property. `private User $user`
        // adds a private property `user` of type User, tied to this scope by its index; the range
        // starts one byte late to leave out the `$`.
        if (promoted) {
          const PhpToken* v = tok(j);
          add_member(member_class, PhpMemberKind::Property, nm, v->start + 1, v->end, priv, declared_class_before(j), sidx);
        }
      }
    }
  };
  for (uint64_t j = open + 1; j < close; ++j) {
    ++c_.work;
    const int b = bracket_kind(j);
    if (b > 0) {
      // An inner list whose brackets balance holds no depth-0 comma: one step over it.
      const uint64_t p = partner(j);
      // clean_bracket also fills bracket_level, so it must run before the levels are read below.
      // In `array $a = [1, 2], $b` the jump from `[` to `]` hides the inner comma, which leaves
      // two pieces.
      if (p != kNoIndex && p > j && p < close && clean_bracket(j)) {
        // Adds the openers left unclosed inside the pair, which is 0 when the inside balances. The
        // pair's own opener and closer cancel out, and continuing from p skips the closer.
        depth += static_cast<uint64_t>(c_.bracket_level[p] - c_.bracket_level[j + 1]);
        j = p;
        continue;
      }
      ++depth;
    } else if (b < 0) {
      if (depth > 0) --depth;
    } else if (depth == 0 && punct(j, ",")) {
      finish_piece(piece, j);
      piece = j + 1;
    }
  }
  finish_piece(piece, close);
  // The list is now walked as ordinary code, with the new scope on top, so that what it contains
  // is recorded against this function. The scope is popped afterwards because the captured
  // variables and the return type come before the body.
  m_.scope_stack.push_back(sidx);
  ++m_.param_walk_depth;
  sub_walk(open, close);
  --m_.param_walk_depth;
  if (!m_.scope_stack.empty()) m_.scope_stack.pop_back();
  k = close + 1;
  // A closure's captured variables are handled while its own scope is off the stack, so the
  // enclosing scope is the current one for them.
  if (word(k, "use") && punct(k + 1, "(") && partner(k + 1) != kNoIndex) {
    const uint64_t uclose = partner(k + 1);
    for (uint64_t j = k + 2; j < uclose; ++j) {
      ++c_.work;
      if (!is_var(j)) continue;
      m_.scopes[sidx].uses.push_back(std::string(text(j).substr(1)));
      variable_token(j);
    }
    k = uclose + 1;
  }
  if (punct(k, ":")) {
    ++k;
    std::vector<std::string> classes;
    bool not_single = false;
    while (is_name(k) || punct(k, "&") || punct(k, "(") || punct(k, ")") || punct(k, "?") || punct(k, "|")) {
      if (is_name(k)) {
        const std::string l = lower(text(k));
        // `self` and `static` count as the current class but get no class occurrence. `null` is
        // ignored, so `?User` and `User|null` both give User, while `User|int` sets not_single and
        // gives the method no type.
        if (l == "self" || l == "static") {
          if (auto c = current_class_name()) classes.push_back(*c);
        } else if (auto r = record_class_reference(k, PhpRole::TypeHint)) {
          classes.push_back(*r);
        } else if (l != "null") {
          not_single = true;
        }
      }
      ++k;
    }
    if (method && !not_single && classes.size() == 1) m_.classes[member_class].members[*member].type = classes[0];
  }
  // This waits until the signature is done: for a `@param` tag, Doc::typed_name fills in a type
  // only where variable_types has no entry, so one noted during the parameter walk stands.
  if (doc) {
    m_.scope_stack.push_back(sidx);
    parse_php_docblock(m_, *doc, 1, sidx);
    m_.scope_stack.pop_back();
  }
  if (is_arrow) {
    if (!punct(k, "=>")) return k;
    m_.scope_stack.push_back(sidx);
    // An arrow body has no closing brace of its own, so its end is worked out now and stored with
    // the scope. In `array_map(fn($x) => $x + 1, $list)` that end is the comma before `$list`.
    m_.arrow_bodies.push_back({arrow_body_end(k + 1), sidx});
    return k + 1;
  }
  // The scope and its block stay open on return for the body's tokens. A method that ends in `;`,
  // as in an interface, opens neither.
  if (punct(k, "{")) {
    take_doc_free();
    m_.scope_stack.push_back(sidx);
    push_block({PhpBlockKind::FunctionBody, 0});
    return k + 1;
  }
  return k;
}

// 1 for "(", "[", "{" and "#[", -1 for ")", "]" and "}", else 0: the brackets a parameter
// list's depth counts.
int Walk::bracket_kind(uint64_t j) const {
  const PhpToken* t = tok(j);
  if (!t || t->kind != PhpTokenKind::Punct) return 0;
  const std::string_view s = text(j);
  if (s.size() == 2) return s[0] == '#' && s[1] == '[' ? 1 : 0;
  if (s.size() != 1) return 0;
  switch (s[0]) {
    case '(': case '[': case '{': return 1;
    case ')': case ']': case '}': return -1;
    default: return 0;
  }
}

// Whether, from the opener j to its partner, the count of openers less closers never falls
// below its level after j: then no closer inside is lost at depth 0 and no comma inside
// stands at depth 0. One pass over the file answers it for every opener.
bool Walk::clean_bracket(uint64_t j) {
  // A size equal to the token count means the tables are built. bracket_level[k] is the level
  // before token k, hence one extra entry: `( [ ] )` gives 0, 1, 2, 1, 0.
  if (c_.clean_bracket.size() != count()) {
    const uint64_t n = count();
    c_.bracket_level.assign(n + 1, 0);
    for (uint64_t k = 0; k < n; ++k) {
      ++c_.work;
      c_.bracket_level[k + 1] = c_.bracket_level[k] + bracket_kind(k);
    }
    c_.clean_bracket.assign(n, 0);
    // Matched pairs nest, so the open ones form a stack, each with the least level met.
    struct Open {
      uint64_t index;
      int64_t least;
    };
    std::vector<Open> open;
    for (uint64_t k = 0; k < n; ++k) {
      ++c_.work;
      // Only the innermost open pair takes in each level; on closing it passes its least on to the
      // pair around it. This keeps the pass linear however deep the nesting.
      if (!open.empty()) open.back().least = std::min(open.back().least, c_.bracket_level[k]);
      while (!open.empty() && partner(open.back().index) == k) {
        const Open o = open.back();
        open.pop_back();
        c_.clean_bracket[o.index] = o.least >= c_.bracket_level[o.index + 1];
        if (!open.empty()) open.back().least = std::min(open.back().least, o.least);
      }
      const uint64_t p = partner(k);
      // An opener raised the level by one (its kind, read back from the levels).
      if (c_.bracket_level[k + 1] > c_.bracket_level[k] && p != kNoIndex && p > k)
        open.push_back({k, std::numeric_limits<int64_t>::max()});
    }
  }
  return c_.clean_bracket[j] != 0;
}

uint64_t Walk::next_variable(uint64_t from) {
  // Filled from the end, so each entry is the nearest variable at or after its index, or count()
  // when none follows. With variables at 2 and 5 among 7 tokens the table reads 2, 2, 2, 5, 5, 5,
  // 7.
  if (c_.next_variable.size() != count()) {
    c_.next_variable.assign(count(), count());
    for (uint64_t k = count(); k-- > 0;) {
      ++c_.work;
      c_.next_variable[k] = is_var(k) ? k : k + 1 < count() ? c_.next_variable[k + 1] : count();
    }
  }
  return from < count() ? c_.next_variable[from] : count();
}

// Where an arrow function's body that starts at `from` ends. A scan that reaches a token
// an earlier scan went over stops there with that scan's answer: nested arrow functions
// share their end, and no run is scanned twice.
uint64_t Walk::arrow_body_end(uint64_t from) {
  if (c_.arrow_end.size() < count()) c_.arrow_end.assign(count(), kNoIndex);
  std::vector<uint64_t> visited;
  uint64_t j = from;
  uint64_t result = count();
  while (j < count()) {
    ++c_.work;
    if (c_.arrow_end[j] != kNoIndex) {
      result = c_.arrow_end[j];
      break;
    }
    visited.push_back(j);
    if (punct(j, "(") || punct(j, "[") || punct(j, "{") || punct(j, "#[") || punct(j, "${")) {
      // A pair opened inside the body is skipped whole, so its commas do not end the body. An
      // opener without a partner makes the body run to the end of the tokens.
      const uint64_t p = partner(j);
      if (p == kNoIndex) {
        result = count();
        break;
      }
      j = p + 1;
      continue;
    }
    if (punct(j, ")") || punct(j, ",") || punct(j, ";") || punct(j, "]") || punct(j, "}") || kind_is(j, PhpTokenKind::Text) ||
        kind_is(j, PhpTokenKind::OpenTag) || kind_is(j, PhpTokenKind::CloseTag)) {
      // A closer or separator met here belongs to the code around the arrow function, so the end
      // is this token's index and the token is not part of the body.
      result = j;
      break;
    }
    ++j;
  }
  for (uint64_t v : visited) c_.arrow_end[v] = result;
  return result;
}

// Adds a Constant member for each name in a class constant statement: `const A = 1, B = 2;` adds
// two that share one visibility. Outside a class body it returns i + 1 and leaves the rest to the
// walk.
uint64_t Walk::parse_class_constants(uint64_t i) {
  auto cls = class_body();
  if (!cls) return i + 1;
  const bool priv = declaration_is_private(i);
  uint64_t k = i + 1;
  for (;;) {
    if (is_name(k) && punct(k + 1, "=")) {
      const PhpToken* n = tok(k);
      add_member(*cls, PhpMemberKind::Constant, std::string(text(k)), n->start, n->end, priv, std::nullopt, std::nullopt);
      // The value ends at a `,` or `;` only when the call contexts are back to this count. In
      // `const A = [1, 2], B = 3;` the comma inside the array is therefore not taken as the start
      // of another constant.
      const size_t depth = m_.call_contexts.size();
      uint64_t j = k + 2;
      ++c_.walk_depth;
      while (j < count() && !(m_.call_contexts.size() == depth && (punct(j, ",") || punct(j, ";"))))
        j = walk_php_token(m_, j);
      --c_.walk_depth;
      k = j;
      if (punct(k, ",")) {
        ++k;
        continue;
      }
      if (punct(k, ";")) ++k;
      break;
    }
    // Steps over a written type until the name that stands before `=`: in `const string NAME =
    // 'x'` the token `string` is passed and NAME becomes the constant.
    if (is_name(k) || punct(k, "|") || punct(k, "?")) {
      ++k;
      continue;
    }
    break;
  }
  take_doc_free();
  return k;
}

}  // namespace core::php::model_walk
