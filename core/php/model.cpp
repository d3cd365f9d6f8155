#include "core/php/model.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace core::php {

struct PhpFileModel::Caches {
  int walk_depth = 0;
  // Steps taken: tokens walked plus every token or scope a look-around went over.
  uint64_t work = 0;
  // Only the indexes a look-around went over are kept (most files need few).
  // Arrow scans visit runs densely: a table over the code tokens, made on the first one.
  std::vector<uint64_t> arrow_end;                   // code index: the arrow body end a scan from there finds
  std::unordered_map<uint64_t, bool> private_from;   // code index: the backward "private" walk from there
  std::unordered_map<uint64_t, uint64_t> type_scan;  // code index: where a forward type scan from there stops
  // Per call name index: the route group its backward chain walk found (rule kNoIndex: none).
  std::map<uint64_t, std::pair<std::string, uint64_t>> route_walk;
  // Per chain name, per method name index: whether that call stands earlier in the chain.
  std::unordered_map<std::string, std::unordered_map<uint64_t, bool>> chain_has;
  std::map<uint64_t, uint64_t> first_comma;                     // array bracket → its first ","
  // Per open block, as of that block: the innermost class body's class (kNoIndex: none), and
  // whether a class or function body is open; so neither question walks the blocks.
  struct BlockInfo {
    uint64_t class_index;
    bool class_or_function;
  };
  std::vector<BlockInfo> block_info;
  // Per open call context, the innermost one at or below it that is not an array (kNoIndex:
  // none), so a string deep inside arrays finds its call at once.
  std::vector<uint64_t> call_outer;
  // Parameter lists: the running count of openers less closers before each code token, and
  // per opener whether the count stays at or above its level up to its partner (so a split
  // at depth-0 commas can jump over it).
  std::vector<int64_t> bracket_level;
  std::vector<uint8_t> clean_bracket;
  std::vector<uint64_t> next_variable;  // code index: the first variable at or after it
  // note_parameter_type's forward scans, by start: where the scan ends, the classes it met
  // (saturating at 2) and the single one.
  struct TypeRun {
    uint64_t stop;  // the variable's index, or kNoIndex when the scan notes nothing
    uint8_t classes;
    std::string single;
  };
  std::unordered_map<uint64_t, TypeRun> type_runs;
  // Variable lookups. Per scope its depth and its nearest enclosing-or-self scope that is not
  // an arrow function; the ancestors of the last lookup's scope by depth; per name the arrow
  // functions having it as a parameter (creation order); per name the closures that take it
  // in their use list, each with the scope it resolves to (kNoIndex until asked).
  struct ScopeInfo {
    uint32_t depth;
    uint64_t base;
    uint32_t uses_seen;
  };
  std::vector<ScopeInfo> scope_info;
  std::vector<uint64_t> chain;
  std::unordered_map<std::string, std::vector<uint64_t>> arrow_binders;
  std::unordered_map<std::string, std::unordered_map<uint64_t, uint64_t>> closure_users;
};

namespace {

// Sub-walks (parameter lists, anonymous-class arguments, constant values) nest once per
// level; past this depth the inner construct is left unrecognised.
constexpr int kMaxWalkDepth = 256;

// Word lists, looked up by hash: every name of a file is tested against them.
using WordSet = std::unordered_set<std::string_view>;

const WordSet kKeywords = {
    "abstract", "and",       "array",      "as",        "break",        "callable",   "case",       "catch",
    "class",    "clone",     "const",      "continue",  "declare",      "default",    "do",         "echo",
    "else",     "elseif",    "empty",      "enddeclare", "endfor",      "endforeach", "endif",      "endswitch",
    "endwhile", "enum",      "eval",       "exit",      "die",          "extends",    "final",      "finally",
    "fn",       "for",       "foreach",    "function",  "global",       "goto",       "if",         "implements",
    "include",  "include_once", "instanceof", "insteadof", "interface", "isset",      "list",       "match",
    "namespace", "new",      "or",         "print",     "private",      "protected",  "public",     "readonly",
    "require",  "require_once", "return",  "static",    "switch",       "throw",      "trait",      "try",
    "unset",    "use",       "var",        "while",     "xor",          "yield",      "from",       "self",
    "parent",   "true",      "false",      "null"};

const WordSet kBuiltinTypes = {
    "int",    "integer", "float",   "double",   "string",   "bool",  "boolean",      "array",
    "callable", "iterable", "object", "mixed",  "void",     "never", "null",         "false",
    "true",   "self",    "static",  "parent",   "resource", "scalar", "numeric",     "list",
    "number", "callback", "this",   "$this",    "empty",    "positive-int", "negative-int"};

const WordSet kModifiers = {"var", "final", "public", "static", "private", "readonly", "abstract", "protected"};

const WordSet kCallableBuiltins = {"usort",         "uasort",        "uksort",
                                                      "array_map",     "array_filter",  "array_walk",
                                                      "is_callable",   "call_user_func", "call_user_func_array",
                                                      "spl_autoload_register", "register_shutdown_function"};

inline bool ident_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
inline bool ident_byte(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool is_identifier(std::string_view s) {
  if (s.empty() || !ident_start(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!ident_byte(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string_view strip_leading_backslashes(std::string_view s) {
  while (!s.empty() && s.front() == '\\') s.remove_prefix(1);
  return s;
}

std::string_view short_name_of(std::string_view s) {
  const size_t b = s.rfind('\\');
  return b == std::string_view::npos ? s : s.substr(b + 1);
}

bool has_non_name_char(std::string_view s) {
  for (unsigned char c : s)
    if (!(ident_byte(c) || c == '\\')) return true;
  return false;
}

class Walk {
 public:
  explicit Walk(PhpFileModel& m) : m_(m), c_(*m.caches) {}

  // --- token tests -------------------------------------------------------------------
  uint64_t count() const { return m_.zova_tokens.size(); }
  const PhpToken* tok(uint64_t i) const { return i < count() ? &m_.tokens[m_.zova_tokens[i]] : nullptr; }
  std::string_view text(uint64_t i) const {
    const PhpToken* t = tok(i);
    return t ? m_.source.substr(t->start, t->end - t->start) : std::string_view();
  }
  bool kind_is(uint64_t i, PhpTokenKind k) const {
    const PhpToken* t = tok(i);
    return t && t->kind == k;
  }
  bool is_name(uint64_t i) const { return kind_is(i, PhpTokenKind::Name); }
  bool is_var(uint64_t i) const { return kind_is(i, PhpTokenKind::Variable); }
  bool punct(uint64_t i, std::string_view s) const {
    const PhpToken* t = tok(i);
    if (!t || t->kind != PhpTokenKind::Punct || t->end - t->start != s.size()) return false;
    const char* p = m_.source.data() + t->start;
    for (size_t k = 0; k < s.size(); ++k)
      if (p[k] != s[k]) return false;
    return true;
  }
  bool word(uint64_t i, std::string_view w) const { return is_name(i) && ascii_caseless_eq(text(i), w); }
  bool single_punct(uint64_t i) const { return kind_is(i, PhpTokenKind::Punct) && text(i).size() == 1; }
  bool arrow(uint64_t i) const { return punct(i, "->") || punct(i, "?->"); }
  uint64_t partner(uint64_t i) const { return i < count() ? m_.bracket_match[i] : kNoIndex; }
  bool before(uint64_t i, uint64_t k, auto pred) const { return i >= k && pred(i - k); }

  // --- records -----------------------------------------------------------------------
  void push(uint64_t start, uint64_t end, PhpTarget target, PhpMemberKind mk, PhpRole role) {
    if (start < end) m_.occurrences.push_back({std::move(target), mk, start, end, role});
  }
  void push_tok(uint64_t i, PhpTarget target, PhpMemberKind mk, PhpRole role) {
    const PhpToken* t = tok(i);
    if (t) push(t->start, t->end, std::move(target), mk, role);
  }
  static PhpTarget member_target(PhpReceiver r, std::string name) {
    PhpTarget t;
    t.kind = PhpTarget::Kind::Member;
    t.receiver = std::move(r);
    t.name = std::move(name);
    return t;
  }
  static PhpTarget class_ref(std::string name, bool bare) {
    PhpTarget t;
    t.kind = PhpTarget::Kind::ClassRef;
    t.name = std::move(name);
    t.flag = bare;
    return t;
  }
  static PhpTarget variable_target(std::string name, uint64_t scope) {
    PhpTarget t;
    t.kind = PhpTarget::Kind::Variable;
    t.name = std::move(name);
    t.index = scope;
    return t;
  }
  static PhpTarget function_target(std::vector<std::string> candidates, bool declaration) {
    PhpTarget t;
    t.kind = PhpTarget::Kind::Function;
    t.candidates = std::move(candidates);
    t.flag = declaration;
    return t;
  }

  uint64_t add_member(uint64_t cls, PhpMemberKind kind, std::string name, uint64_t start, uint64_t end, bool is_private,
                      std::optional<std::string> type, std::optional<uint64_t> promoted, PhpRole role = PhpRole::Declaration) {
    if (cls >= m_.classes.size()) throw PhpModelError("class index out of range");
    auto& members = m_.classes[cls].members;
    members.push_back({promoted, name, std::move(type), is_private, kind});
    PhpTarget t;
    t.kind = PhpTarget::Kind::MemberDecl;
    t.name = std::move(name);
    t.index = cls;
    t.member_kind = kind;
    push(start, end, std::move(t), PhpMemberKind::Method, role);
    return members.size() - 1;
  }

  std::pair<uint64_t, uint64_t> last_segment_range(uint64_t i) const {
    const PhpToken* t = tok(i);
    if (!t) return {0, 0};
    const std::string_view s = text(i);
    const size_t b = s.rfind('\\');
    return {b == std::string_view::npos ? t->start : t->start + b + 1, t->end};
  }

  bool unqualified_global(std::string_view name) const {
    return m_.namespace_name.empty() && name.find('\\') == std::string_view::npos && !m_.class_imports.count(lower(name));
  }

  // The per-block answers, rebuilt when the blocks were changed behind the helpers' back.
  const std::vector<PhpFileModel::Caches::BlockInfo>& block_info() const {
    auto& info = c_.block_info;
    if (info.size() != m_.blocks.size()) {
      info.clear();
      for (const auto& b : m_.blocks) info.push_back(next_info(b));
    }
    return info;
  }
  PhpFileModel::Caches::BlockInfo next_info(const PhpBlock& b) const {
    PhpFileModel::Caches::BlockInfo i = c_.block_info.empty() ? PhpFileModel::Caches::BlockInfo{kNoIndex, false} : c_.block_info.back();
    if (b.kind == PhpBlockKind::ClassBody) i.class_index = b.value;
    if (b.kind == PhpBlockKind::ClassBody || b.kind == PhpBlockKind::FunctionBody) i.class_or_function = true;
    return i;
  }
  void push_block(PhpBlock b) {
    block_info();
    c_.block_info.push_back(next_info(b));
    m_.blocks.push_back(b);
  }
  void pop_block() {
    block_info();
    m_.blocks.pop_back();
    c_.block_info.pop_back();
  }
  std::optional<uint64_t> class_body() const {
    const auto& info = block_info();
    if (info.empty() || info.back().class_index == kNoIndex) return std::nullopt;
    return info.back().class_index;
  }
  bool innermost_is_class_body() const { return !m_.blocks.empty() && m_.blocks.back().kind == PhpBlockKind::ClassBody; }
  std::optional<std::string> current_class_name() const {
    auto cls = class_body();
    if (!cls) return std::nullopt;
    const PhpClass& c = m_.classes[*cls];
    if (c.anonymous) return c.parent_class;
    return c.name;
  }
  uint64_t top_scope() const { return m_.scope_stack.empty() ? 0 : m_.scope_stack.back(); }

  // The call contexts with, beside them, the innermost one that is not an array.
  const std::vector<uint64_t>& call_outer() const {
    auto& outer = c_.call_outer;
    if (outer.size() != m_.call_contexts.size()) {
      outer.clear();
      for (uint64_t k = 0; k < m_.call_contexts.size(); ++k) {
        ++c_.work;
        outer.push_back(m_.call_contexts[k].kind != PhpCallContext::Kind::Array ? k : outer.empty() ? kNoIndex : outer.back());
      }
    }
    return outer;
  }
  void push_call(PhpCallContext ctx) {
    call_outer();
    const uint64_t k = m_.call_contexts.size();
    c_.call_outer.push_back(ctx.kind != PhpCallContext::Kind::Array ? k : c_.call_outer.empty() ? kNoIndex : c_.call_outer.back());
    m_.call_contexts.push_back(std::move(ctx));
  }
  void pop_call() {
    call_outer();
    m_.call_contexts.pop_back();
    c_.call_outer.pop_back();
  }
  // The innermost call context that is not an array, if any.
  const PhpCallContext* innermost_call() const {
    const auto& outer = call_outer();
    if (outer.empty() || outer.back() == kNoIndex) return nullptr;
    return &m_.call_contexts[outer.back()];
  }

  void note_variable_type(uint64_t scope, const std::string& name, std::optional<std::string> cls) {
    auto key = std::make_pair(scope, name);
    auto it = m_.variable_types.find(key);
    if (it == m_.variable_types.end())
      m_.variable_types.emplace(std::move(key), std::move(cls));
    else if (it->second != cls)
      it->second.reset();
  }

  void take_doc_free() {
    if (m_.pending_doc) {
      const uint64_t d = *m_.pending_doc;
      m_.pending_doc.reset();
      parse_php_docblock(m_, d, 3, 0);
    }
  }
  std::optional<uint64_t> take_doc() {
    auto d = m_.pending_doc;
    m_.pending_doc.reset();
    return d;
  }

  // --- the walk ----------------------------------------------------------------------
  uint64_t step(uint64_t i) {
    ++c_.work;
    while (!m_.route_groups.empty() && m_.route_groups.back().end <= i) m_.route_groups.pop_back();
    while (!m_.arrow_bodies.empty() && m_.arrow_bodies.back().end <= i) {
      m_.arrow_bodies.pop_back();
      if (!m_.scope_stack.empty()) m_.scope_stack.pop_back();
    }
    if (i < m_.doc_before.size() && m_.doc_before[i]) {
      take_doc_free();
      m_.pending_doc = m_.doc_before[i];
    }
    const PhpToken* t = tok(i);
    if (!t) return i + 1;
    switch (t->kind) {
      case PhpTokenKind::Text:
      case PhpTokenKind::OpenTag:
      case PhpTokenKind::CloseTag:
      case PhpTokenKind::Directive: take_doc_free(); return i + 1;
      case PhpTokenKind::Variable: variable_token(i); return i + 1;
      case PhpTokenKind::Name: return name(i);
      case PhpTokenKind::String: string_token(i); return i + 1;
      case PhpTokenKind::ComponentTag: component_token(i); return i + 1;
      case PhpTokenKind::Punct: punctuation(i); return i + 1;
      default: return i + 1;
    }
  }

  // Walks [from, past] as code (a sub-walk of a parser).
  void sub_walk(uint64_t from, uint64_t past) {
    ++c_.walk_depth;
    for (uint64_t k = from; k <= past && k < count();) k = walk_php_token(m_, k);
    --c_.walk_depth;
  }

  void punctuation(uint64_t i) {
    const std::string_view s = text(i);
    if (s.size() > 2) return;
    if (s.size() == 1 && !std::strchr("()[]{};", s[0])) return;
    if (s == "(") {
      PhpCallContext ctx;
      ctx.bracket = i;
      if (i > 0 && kind_is(i - 1, PhpTokenKind::Directive)) {
        ctx.kind = PhpCallContext::Kind::Keyword;
        ctx.name = lower(text(i - 1));
      } else if (i > 0 && is_name(i - 1)) {
        const bool after_access = i >= 2 && (arrow(i - 2) || punct(i - 2, "::"));
        if (!after_access && word(i - 1, "array")) {
          ctx.kind = PhpCallContext::Kind::Array;
        } else if (after_access) {
          ctx.kind = PhpCallContext::Kind::Method;
          ctx.name = lower(text(i - 1));
          ctx.name_index = i - 1;
        } else {
          ctx.kind = PhpCallContext::Kind::Function;
          ctx.name = lower(strip_leading_backslashes(text(i - 1)));
        }
      }
      push_call(std::move(ctx));
    } else if (s == "[") {
      push_call({PhpCallContext::Kind::Array, {}, 0, i});
    } else if (s == "#[") {
      push_call({PhpCallContext::Kind::Attribute, {}, 0, i});
    } else if (s == ")" || s == "]") {
      if (!m_.call_contexts.empty()) pop_call();
    } else if (s == "{" || s == "${") {
      take_doc_free();
      push_block({PhpBlockKind::Other, 0});
    } else if (s == "}") {
      take_doc_free();
      if (!m_.blocks.empty()) {
        const bool function_body = m_.blocks.back().kind == PhpBlockKind::FunctionBody;
        pop_block();
        if (function_body && !m_.scope_stack.empty()) m_.scope_stack.pop_back();
      }
    } else if (s == ";") {
      take_doc_free();
    }
  }

  uint64_t name(uint64_t i) {
    if (i > 0 && arrow(i - 1)) {
      const bool call = punct(i + 1, "(");
      if (call && ascii_caseless_eq(text(i), "group")) route_group(i);
      push_tok(i, member_target(receiver_before_arrow(i - 1), std::string(text(i))),
               call ? PhpMemberKind::Method : PhpMemberKind::Property, PhpRole::Zova);
      return i + 1;
    }
    if (i > 0 && punct(i - 1, "::")) {
      static_member_use(i);
      return i + 1;
    }
    const std::string w = lower(text(i));
    // Only a few words start a declaration; every other name goes straight to its handler.
    if (w.size() < 2 || w.size() > 9 || !std::strchr("fuectni", w[0])) {
      name_token(i, w);
      return i + 1;
    }
    const bool deep = c_.walk_depth >= kMaxWalkDepth;
    if (w == "fn" && punct(i + 1, "(") && !deep) return parse_function(i);
    if (w == "use") {
      const bool in_class_or_function = !block_info().empty() && block_info().back().class_or_function;
      if (!in_class_or_function) return parse_use_imports(i);
      if (innermost_is_class_body() && m_.param_walk_depth == 0) return parse_trait_use(i);
    }
    if (w == "enum" && is_name(i + 1) && (punct(i + 2, "{") || punct(i + 2, ":") || word(i + 2, "implements")))
      return parse_class_like(i);
    if (w == "case" && m_.param_walk_depth == 0 && innermost_is_class_body() && is_name(i + 1)) {
      auto cls = class_body();
      if (cls && m_.classes[*cls].kind == PhpClassKind::Enum) {
        const PhpToken* n = tok(i + 1);
        add_member(*cls, PhpMemberKind::Constant, std::string(text(i + 1)), n->start, n->end, false, std::nullopt, std::nullopt);
      }
      return i + 2;
    }
    if (w == "class" && (is_name(i + 1) || (i > 0 && word(i - 1, "new"))) && !deep) return parse_class_like(i);
    if (w == "trait" && is_name(i + 1)) return parse_class_like(i);
    if (w == "const" && innermost_is_class_body() && !deep) return parse_class_constants(i);
    if (w == "function" && !deep) return parse_function(i);
    if (w == "namespace" && (is_name(i + 1) || punct(i + 1, "{"))) return parse_namespace(i);
    if (w == "interface" && is_name(i + 1)) return parse_class_like(i);
    name_token(i, w);
    return i + 1;
  }

  // --- declarations ------------------------------------------------------------------
  uint64_t parse_namespace(uint64_t i) {
    uint64_t next = i + 1;
    if (is_name(i + 1)) {
      m_.namespace_name = std::string(strip_leading_backslashes(text(i + 1)));
      next = i + 2;
    } else {
      m_.namespace_name.clear();
    }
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

  std::optional<std::string> import_alias(uint64_t& k) {
    if (word(k, "as") && is_name(k + 1)) {
      k += 2;
      return std::string(text(k - 1));
    }
    return std::nullopt;
  }

  void register_import(int kind, const std::string& qualified, uint64_t name_index, std::optional<std::string> alias) {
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

  int import_kind_at(uint64_t& k) {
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

  uint64_t parse_use_imports(uint64_t i) {
    uint64_t k = i + 1;
    const int kind = import_kind_at(k);
    while (is_name(k)) {
      if (punct(k + 1, "\\") && punct(k + 2, "{")) {
        const std::string prefix(strip_leading_backslashes(text(k)));
        k += 3;
        for (;;) {
          int item_kind = kind;
          if (word(k, "function") && is_name(k + 1)) {
            item_kind = 1;
            ++k;
          } else if (word(k, "const") && is_name(k + 1)) {
            item_kind = 2;
            ++k;
          }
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

  std::optional<std::string> record_class_reference(uint64_t i, PhpRole role) {
    const std::string_view s = text(i);
    const std::string l = lower(s);
    if (kBuiltinTypes.count(l) || kKeywords.count(l)) return std::nullopt;
    std::string resolved = resolve_class_name(m_, s);
    const auto [a, b] = last_segment_range(i);
    push(a, b, class_ref(resolved, unqualified_global(s)), PhpMemberKind::Method, role);
    return resolved;
  }

  uint64_t parse_class_like(uint64_t i) {
    const std::string kw = lower(text(i));
    PhpClassKind kind = kw == "enum" ? PhpClassKind::Enum : kw == "trait" ? PhpClassKind::Trait
                                  : kw == "interface"             ? PhpClassKind::Interface
                                                                  : PhpClassKind::Class;
    const bool anonymous = i > 0 && word(i - 1, "new");
    PhpClass cls;
    uint64_t k = i + 1;
    if (anonymous) {
      kind = PhpClassKind::Class;
      cls.name = "class@anonymous#" + std::to_string(tok(i)->start);
    } else {
      const std::string_view n = text(i + 1);
      cls.name = m_.namespace_name.empty() ? std::string(n) : m_.namespace_name + "\\" + std::string(n);
      k = i + 2;
    }
    cls.anonymous = anonymous;
    cls.kind = kind;
    const uint64_t index = m_.classes.size();
    m_.classes.push_back(cls);
    std::optional<uint64_t> doc;
    if (anonymous) {
      doc = take_doc();
      if (punct(k, "(") && partner(k) != kNoIndex) {
        const uint64_t close = partner(k);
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

  uint64_t parse_trait_use(uint64_t i) {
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
        if (is_name(j) && punct(j + 1, "::") && is_name(j + 2)) {
          auto r = record_class_reference(j, PhpRole::Zova);
          push_tok(j + 2, member_target(r ? PhpReceiver::instance(*r) : PhpReceiver::unknown(), std::string(text(j + 2))),
                   PhpMemberKind::Method, PhpRole::Zova);
          j += 3;
          continue;
        }
        if (is_name(j) && j > 0 && (word(j - 1, "insteadof") || (punct(j - 1, ",") && !traits.empty()))) {
          record_class_reference(j, PhpRole::Zova);
        } else if (is_name(j) && word(j + 1, "as") && !(j > 0 && punct(j - 1, "::"))) {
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

  bool declaration_is_private(uint64_t i) {
    // Memoised per start, so a long run of names and variables is walked once.
    std::vector<uint64_t> visited;
    bool result = false;
    uint64_t j = i;
    while (j > 0) {
      ++c_.work;
      --j;
      if (auto known = c_.private_from.find(j); known != c_.private_from.end()) {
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
      if (punct(j, "]") && partner(j) != kNoIndex && partner(j) < j) {
        j = partner(j);
        continue;
      }
      break;
    }
    for (uint64_t v : visited) c_.private_from[v] = result;
    return result;
  }

  std::optional<std::string> declared_class_before(uint64_t i) {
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

  uint64_t parse_function(uint64_t i) {
    const bool is_arrow = ascii_caseless_eq(text(i), "fn");
    uint64_t k = i + 1;
    if (punct(k, "&")) ++k;  // returns by reference
    const bool named = !is_arrow && is_name(k) && punct(k + 1, "(");
    const uint64_t name_at = k;
    const uint64_t open = named ? k + 1 : k;
    if (!punct(open, "(") || partner(open) == kNoIndex) return i + 1;
    const uint64_t close = partner(open);
    const bool method = named && m_.param_walk_depth == 0 && innermost_is_class_body();
    PhpScope scope;
    scope.parent = top_scope();
    scope.class_index = class_body();
    scope.start = tok(i)->start;
    scope.kind = is_arrow ? PhpScopeKind::Arrow : named ? PhpScopeKind::Function : PhpScopeKind::Closure;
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
        if (p != kNoIndex && p > j && p < close && clean_bracket(j)) {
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
    m_.scope_stack.push_back(sidx);
    ++m_.param_walk_depth;
    sub_walk(open, close);
    --m_.param_walk_depth;
    if (!m_.scope_stack.empty()) m_.scope_stack.pop_back();
    k = close + 1;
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
    if (doc) {
      m_.scope_stack.push_back(sidx);
      parse_php_docblock(m_, *doc, 1, sidx);
      m_.scope_stack.pop_back();
    }
    if (is_arrow) {
      if (!punct(k, "=>")) return k;
      m_.scope_stack.push_back(sidx);
      m_.arrow_bodies.push_back({arrow_body_end(k + 1), sidx});
      return k + 1;
    }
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
  int bracket_kind(uint64_t j) const {
    const PhpToken* t = tok(j);
    if (!t || t->kind != PhpTokenKind::Punct) return 0;
    const std::string_view s = text(j);
    if (s == "(" || s == "[" || s == "{" || s == "#[") return 1;
    if (s == ")" || s == "]" || s == "}") return -1;
    return 0;
  }

  // Whether, from the opener j to its partner, the count of openers less closers never falls
  // below its level after j: then no closer inside is lost at depth 0 and no comma inside
  // stands at depth 0. One pass over the file answers it for every opener.
  bool clean_bracket(uint64_t j) {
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
        if (!open.empty()) open.back().least = std::min(open.back().least, c_.bracket_level[k]);
        while (!open.empty() && partner(open.back().index) == k) {
          const Open o = open.back();
          open.pop_back();
          c_.clean_bracket[o.index] = o.least >= c_.bracket_level[o.index + 1];
          if (!open.empty()) open.back().least = std::min(open.back().least, o.least);
        }
        const uint64_t p = partner(k);
        if (bracket_kind(k) > 0 && p != kNoIndex && p > k) open.push_back({k, std::numeric_limits<int64_t>::max()});
      }
    }
    return c_.clean_bracket[j] != 0;
  }

  uint64_t next_variable(uint64_t from) {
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
  uint64_t arrow_body_end(uint64_t from) {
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
        result = j;
        break;
      }
      ++j;
    }
    for (uint64_t v : visited) c_.arrow_end[v] = result;
    return result;
  }

  uint64_t parse_class_constants(uint64_t i) {
    auto cls = class_body();
    if (!cls) return i + 1;
    const bool priv = declaration_is_private(i);
    uint64_t k = i + 1;
    for (;;) {
      if (is_name(k) && punct(k + 1, "=")) {
        const PhpToken* n = tok(k);
        add_member(*cls, PhpMemberKind::Constant, std::string(text(k)), n->start, n->end, priv, std::nullopt, std::nullopt);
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
      if (is_name(k) || punct(k, "|") || punct(k, "?")) {
        ++k;
        continue;
      }
      break;
    }
    take_doc_free();
    return k;
  }

  // --- expressions -------------------------------------------------------------------
  PhpReceiver receiver_before_arrow(uint64_t a) {
    if (a == 0) return PhpReceiver::unknown();
    const uint64_t b = a - 1;
    if (is_var(b)) return variable_receiver(b);
    if (is_name(b)) {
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

  PhpReceiver variable_receiver(uint64_t v) {
    const std::string_view s = text(v).substr(1);
    if (s == "this") {
      auto c = current_class_name();
      return c ? PhpReceiver::instance(*c) : PhpReceiver::unknown();
    }
    return {PhpReceiver::Kind::Variable, variable_scope(m_, s), std::string(s)};
  }

  PhpReceiver receiver_before_double_colon(uint64_t dc) {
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

  void static_member_use(uint64_t i) {
    if (ascii_caseless_eq(text(i), "class")) return;
    push_tok(i, member_target(receiver_before_double_colon(i - 1), std::string(text(i))),
             punct(i + 1, "(") ? PhpMemberKind::Method : PhpMemberKind::Constant, PhpRole::Zova);
  }

  void variable_token(uint64_t i) {
    const PhpToken* t = tok(i);
    const std::string name(text(i).substr(1));
    if (i > 0 && punct(i - 1, "::")) {
      push(t->start + 1, t->end, member_target(receiver_before_double_colon(i - 1), name), PhpMemberKind::Property,
           PhpRole::Zova);
      return;
    }
    if (m_.param_walk_depth == 0 && innermost_is_class_body()) {
      const uint64_t cls = m_.blocks.back().value;
      const uint64_t member = add_member(cls, PhpMemberKind::Property, name, t->start + 1, t->end, declaration_is_private(i),
                                         declared_class_before(i), std::nullopt);
      if (auto d = take_doc()) parse_php_docblock(m_, *d, 2, member);
      return;
    }
    if (name == "this") return;
    const uint64_t scope = variable_scope(m_, name);
    push(t->start + 1, t->end, variable_target(name, scope), PhpMemberKind::Method, PhpRole::Zova);
    if (punct(i + 1, "=") && word(i + 2, "new") && is_name(i + 3)) {
      const std::string n = lower(text(i + 3));
      std::optional<std::string> cls;
      if (n == "static" || n == "self")
        cls = current_class_name();
      else if (n != "class")
        cls = resolve_class_name(m_, text(i + 3));
      note_variable_type(scope, name, cls);
    } else if (punct(i + 1, "=") && is_name(i + 2) && punct(i + 3, "(") && partner(i + 3) != kNoIndex &&
               punct(partner(i + 3) + 1, ";")) {
      if (auto cls = call_result_class(i + 2, partner(i + 3))) note_variable_type(scope, name, cls);
    }
  }

  std::vector<std::string> function_call_candidates(std::string_view name) {
    if (name.starts_with('\\')) return {std::string(name.substr(1))};
    if (name.find('\\') != std::string_view::npos) return {resolve_class_name(m_, name)};
    if (auto it = m_.function_imports.find(lower(name)); it != m_.function_imports.end()) return {it->second};
    if (!m_.namespace_name.empty()) return {m_.namespace_name + "\\" + std::string(name), std::string(name)};
    return {std::string(name)};
  }

  // Where a forward scan over a type from `from` stops (Names, "...", "&()?|"), memoised.
  uint64_t type_scan_stop(uint64_t from) {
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
    for (uint64_t v : visited) c_.type_scan[v] = result;
    return result;
  }

  void name_token(uint64_t i, const std::string& l) {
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
      if (ctx.kind == PhpCallContext::Kind::Function && ctx.name == "catch") {
        auto r = record_class_reference(i, PhpRole::TypeHint);
        if (is_var(i + 1)) {
          const std::string v(text(i + 1).substr(1));
          note_variable_type(variable_scope(m_, v), v, resolve_class_name(m_, text(i)));
        }
        (void)r;
        return;
      }
    }
    const bool type_position =
        i > 0 && (punct(i - 1, "&") || punct(i - 1, "(") || punct(i - 1, ",") || punct(i - 1, "?") || punct(i - 1, "]") ||
                  punct(i - 1, "|") || (is_name(i - 1) && kModifiers.count(lower(text(i - 1)))));
    if (type_position && !punct(i + 1, "(")) {
      const uint64_t stop = type_scan_stop(i + 1);
      if (is_var(stop)) {
        auto r = record_class_reference(i, PhpRole::TypeHint);
        const bool property = m_.param_walk_depth == 0 && innermost_is_class_body();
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
  void note_parameter_type(uint64_t i, std::optional<std::string> first) {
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
    if (classes == 1) cls = first ? *first : tail.single;
    const std::string v(text(tail.stop).substr(1));
    note_variable_type(variable_scope(m_, v), v, cls);
  }

  std::optional<std::string> call_result_class(uint64_t f, uint64_t close) {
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

  bool path_matches(const std::shared_ptr<const GlobSet>& set) const {
    if (!set) return false;
    std::string p = m_.path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return set->matches(p);
  }

  void class_string_rule(uint64_t offset, std::string_view content) {
    size_t k = 0;
    if (content.starts_with("\\")) k = content.starts_with("\\\\") ? 2 : 1;
    std::vector<std::string_view> segments;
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
    if (first >= 'A' && first <= 'Z' && !content.starts_with("\\") && m_.conventions) {
      const auto fits = [&](const RelativeClasses& r) {
        if (segments.size() > 1) return false;
        if (r.member && !method) return false;
        if (r.suffix && !segments.back().ends_with(*r.suffix)) return false;
        return true;
      };
      for (const auto& r : m_.conventions->relative_classes) {
        if (r.files.empty() || !path_matches(r.file_set)) continue;
        const std::string_view ns_first = std::string_view(r.namespace_name).substr(0, r.namespace_name.find('\\'));
        const std::string prefix = lower(ns_first) + "\\";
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
      push(offset + last_start, offset + last_end, std::move(t), PhpMemberKind::Method, PhpRole::ConventionString);
      recorded = *convention;
      role = PhpRole::ConventionString;
    } else if (segments.size() > 1) {
      push(offset + last_start, offset + last_end, class_ref(cls, false), PhpMemberKind::Method, PhpRole::StringName);
      recorded = cls;
      role = PhpRole::StringName;
    } else {
      return;
    }
    if (method)
      push(offset + method->first, offset + method->second,
           member_target(PhpReceiver::instance(recorded), std::string(content.substr(method->first))), PhpMemberKind::Method,
           role);
  }

  // --- strings and components --------------------------------------------------------
  void component_token(uint64_t i) {
    if (!m_.conventions) return;
    const PhpToken* t = tok(i);
    const std::string_view s = text(i);
    for (const auto& c : m_.conventions->components) {
      if (!s.starts_with(c.prefix)) continue;
      const size_t dot = s.rfind('.');
      const size_t from = std::max(c.prefix.size(), dot == std::string_view::npos ? 0 : dot + 1);
      PhpTarget target;
      target.kind = PhpTarget::Kind::Component;
      target.name = std::string(s);
      push(t->start + from, t->end, std::move(target), PhpMemberKind::Method, PhpRole::Component);
      return;
    }
  }

  // A short argument [from, to): one variable, Name "::" anything, or "new" Name ["()"].
  std::optional<PhpReceiver> short_argument(uint64_t from, uint64_t to) {
    const uint64_t n = to - from;
    if (n == 1 && is_var(from)) return variable_receiver(from);
    if (n == 3 && is_name(from) && punct(from + 1, "::")) return receiver_before_double_colon(from + 1);
    if ((n == 2 || (n == 4 && punct(from + 2, "(") && punct(from + 3, ")"))) && word(from, "new") && is_name(from + 1))
      return PhpReceiver::instance(resolve_class_name(m_, text(from + 1)));
    return std::nullopt;
  }

  PhpReceiver enclosing_receiver() {
    auto c = current_class_name();
    return c ? PhpReceiver::instance(*c) : PhpReceiver::unknown();
  }

  void string_token(uint64_t i) {
    const PhpToken* t = tok(i);
    const std::string_view s = text(i);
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
          size_t run = from;
          while (run < end && ident_byte(static_cast<unsigned char>(content[run]))) ++run;
          if (run > from && !(content[from] >= '0' && content[from] <= '9'))
            member_use(PhpReceiver::unknown("relation"), PhpMemberKind::Method, PhpRole::StringCallable, from, run);
          if (dot == std::string_view::npos) break;
          from = dot + 1;
        }
        return;
      }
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
          target.name = c.prefix + std::string(content);
          push(off + (dot == std::string_view::npos ? 0 : dot + 1), off + content.size(), std::move(target),
               PhpMemberKind::Method, PhpRole::Component);
          return;
        }
      }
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
  bool chain_has(uint64_t name_index, const std::string& chain) {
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
    for (uint64_t v : passed) known[v] = found;
    return found;
  }

  bool class_call_string(const ClassCall& r, std::string_view content, uint64_t off) {
    if (!r.strings) return false;
    if (content.find('\\') != std::string_view::npos) {
      class_string_rule(off, content);
      return true;
    }
    size_t from = 0;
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

  void general_string_rules(uint64_t i, std::string_view content, uint64_t off, bool ident) {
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
        if (!is_identifier(piece(0))) return;
        size_t valid = 1;
        while (valid < pieces.size() && is_identifier(piece(valid))) ++valid;
        const auto class_string = [&](size_t k, bool certain) {
          PhpTarget t;
          t.kind = PhpTarget::Kind::ClassString;
          t.name = std::string(piece(k));
          t.flag = certain;
          push(off + pieces[k].first, off + pieces[k].second, std::move(t), PhpMemberKind::Method, PhpRole::ConventionString);
        };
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

  void route_group(uint64_t i) {
    if (!m_.conventions || m_.conventions->route_groups.empty()) return;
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
        if (is_name(g + 1) && punct(g + 2, "::") && word(g + 3, "class") && cur == g + 6)
          found = {resolve_class_name(m_, text(g + 1)), r};
        decided = true;
        break;
      }
      if (decided) break;
      cur = g - 1;
    }
    for (uint64_t v : visited) c_.route_walk[v] = found;
    if (found.second != kNoIndex) m_.route_groups.push_back({found.first, end, found.second});
  }

 private:
  PhpFileModel& m_;
  PhpFileModel::Caches& c_;
};

// --- doc comments ----------------------------------------------------------------------

class Doc {
 public:
  Doc(PhpFileModel& m, Walk& w) : m_(m), w_(w) {}

  static std::pair<size_t, size_t> type_span(std::string_view t) {
    size_t s = 0;
    while (s < t.size() && (t[s] == ' ' || t[s] == '\t')) ++s;
    long depth = 0;
    size_t k = s;
    for (; k < t.size(); ++k) {
      const char c = t[k];
      if (c == '(' || c == '<' || c == '[' || c == '{') ++depth;
      else if (c == ')' || c == '>' || c == ']' || c == '}') --depth;
      if (depth > 0) continue;
      if (c == '$') break;
      if (c == ' ' || c == '\t') {
        size_t n = k;
        while (n < t.size() && (t[n] == ' ' || t[n] == '\t')) ++n;
        const bool joined = (n < t.size() && (t[n] == '|' || t[n] == '&')) || (k > s && (t[k - 1] == '|' || t[k - 1] == '&'));
        if (!joined) break;
        k = n - 1;
      }
    }
    return {s, k};
  }

  // Records the classes of a type; their resolved names.
  std::vector<std::string> parse_type(std::string_view t, uint64_t base) {
    std::vector<std::string> out;
    size_t k = 0;
    while (k < t.size()) {
      const unsigned char c = static_cast<unsigned char>(t[k]);
      if (c == '\'' || c == '"') {
        const size_t close = t.find(static_cast<char>(c), k + 1);
        k = close == std::string_view::npos ? t.size() : close + 1;
        continue;
      }
      if (c == '$') {
        ++k;
        while (k < t.size() && ident_byte(static_cast<unsigned char>(t[k]))) ++k;
        continue;
      }
      if (ident_start(c) || (c == '\\' && k + 1 < t.size() && ident_start(static_cast<unsigned char>(t[k + 1])))) {
        const size_t s = k;
        while (k < t.size() && (ident_byte(static_cast<unsigned char>(t[k])) || t[k] == '\\' || t[k] == '-')) ++k;
        const std::string_view name = t.substr(s, k - s);
        size_t a = k;
        while (a < t.size() && (t[a] == ' ' || t[a] == '\t')) ++a;
        const bool shape_key = (a < t.size() && t[a] == ':' && !(a + 1 < t.size() && t[a + 1] == ':')) ||
                               t.compare(a, 2, "?:") == 0;
        if (!shape_key && name.find('-') == std::string_view::npos && !kBuiltinTypes.count(lower(name))) {
          std::string cls = resolve_class_name(m_, name);
          const size_t b = name.rfind('\\');
          const size_t from = b == std::string_view::npos ? s : s + b + 1;
          w_.push(base + from, base + k, Walk::class_ref(cls, w_.unqualified_global(name)), PhpMemberKind::Method,
                  PhpRole::DocType);
          out.push_back(std::move(cls));
        }
        if (t.compare(k, 2, "::") == 0) {
          k += 2;
          while (k < t.size() && (t[k] == '*' || ident_byte(static_cast<unsigned char>(t[k])))) ++k;
        }
        continue;
      }
      ++k;
    }
    return out;
  }

  void parse(uint64_t token_index, int mode, uint64_t target) {
    if (token_index >= m_.tokens.size()) throw PhpModelError("doc comment index out of range");
    const PhpToken& tk = m_.tokens[token_index];
    const std::string_view doc = m_.source.substr(tk.start, tk.end - tk.start);
    size_t line_start = 0;
    while (line_start <= doc.size()) {
      size_t nl = doc.find('\n', line_start);
      if (nl == std::string_view::npos) nl = doc.size();
      tag_line(doc.substr(line_start, nl - line_start), tk.start + line_start, mode, target);
      line_start = nl + 1;
    }
  }

 private:
  void tag_line(std::string_view line, uint64_t base, int mode, uint64_t target) {
    const size_t at = line.find('@');
    if (at == std::string_view::npos) return;
    bool starts = true;
    for (size_t k = 0; k < at; ++k)
      if (!(line[k] == ' ' || line[k] == '\t' || line[k] == '*' || line[k] == '/')) starts = false;
    if (!starts) {
      std::string_view before = line.substr(0, at);
      while (!before.empty() && (before.back() == ' ' || before.back() == '\t' || before.back() == '\r')) before.remove_suffix(1);
      if (!before.ends_with('{')) return;
    }
    size_t k = at + 1;
    while (k < line.size() && (std::isalnum(static_cast<unsigned char>(line[k])) || line[k] == '_' || line[k] == '-')) ++k;
    std::string name = lower(line.substr(at + 1, k - at - 1));
    for (std::string_view p : {"phpstan-", "psalm-", "phan-"})
      if (name.starts_with(p)) {
        name.erase(0, p.size());
        break;
      }
    if (name.empty()) return;
    std::string_view arg = line.substr(k);
    while (!arg.empty() && (arg.back() == '\r' || arg.back() == '\n')) arg.remove_suffix(1);
    if (arg.ends_with("*/")) arg.remove_suffix(2);
    const uint64_t abase = base + k;
    if (name == "var" || name == "param" || name == "param-out" || name == "property" || name == "property-read" ||
        name == "property-write") {
      typed_name(name, arg, abase, mode, target);
    } else if (name == "return" || name == "throws" || name == "use" || name == "mixin" || name == "extends" ||
               name == "implements" || name == "template-use" || name == "template-implements" || name == "template-extends") {
      const auto [s, e] = type_span(arg);
      parse_type(arg.substr(s, e - s), abase + s);
    } else if (name == "method") {
      magic_method(arg, abase, mode, target);
    } else if (name == "template") {
      const size_t of = arg.find(" of ");
      if (of == std::string_view::npos) return;
      const std::string_view rest = arg.substr(of + 4);
      const auto [s, e] = type_span(rest);
      parse_type(rest.substr(s, e - s), abase + of + 4 + s);
    } else if (name == "see" || name == "uses") {
      reference(arg, abase);
    }
  }

  void typed_name(const std::string& tag, std::string_view arg, uint64_t abase, int mode, uint64_t target) {
    const auto [s, e] = type_span(arg);
    auto classes = parse_type(arg.substr(s, e - s), abase + s);
    std::optional<std::string> cls;
    if (classes.size() == 1) cls = classes[0];
    size_t k = e;
    while (k < arg.size()) {
      if (arg[k] == ' ' || arg[k] == '\t' || arg[k] == '&') ++k;
      else if (arg.compare(k, 3, "...") == 0) k += 3;
      else break;
    }
    std::optional<std::pair<size_t, size_t>> var;
    if (k + 1 < arg.size() && arg[k] == '$' && ident_start(static_cast<unsigned char>(arg[k + 1]))) {
      size_t v = k + 1;
      while (v < arg.size() && ident_byte(static_cast<unsigned char>(arg[v]))) ++v;
      var = std::make_pair(k + 1, v);
    }
    const auto var_name = [&] { return std::string(arg.substr(var->first, var->second - var->first)); };
    if (mode == 0 && (tag == "property" || tag == "property-read" || tag == "property-write") && var) {
      w_.add_member(target, PhpMemberKind::Property, var_name(), abase + var->first, abase + var->second, false, cls,
                    std::nullopt, PhpRole::DocType);
    } else if (mode == 1 && (tag == "param" || tag == "param-out") && var) {
      const std::string v = var_name();
      w_.push(abase + var->first, abase + var->second, Walk::variable_target(v, target), PhpMemberKind::Method, PhpRole::DocType);
      if (cls && !m_.variable_types.count({target, v})) w_.note_variable_type(target, v, cls);
    } else if (mode == 2 && tag == "var") {
      auto body = w_.class_body();
      if (body && target < m_.classes[*body].members.size()) {
        auto& mem = m_.classes[*body].members[target];
        if (!mem.type) mem.type = cls;
      }
    } else if (mode == 3 && tag == "var" && var) {
      const std::string v = var_name();
      if (v == "this") return;
      const uint64_t scope = variable_scope(m_, v);
      w_.push(abase + var->first, abase + var->second, Walk::variable_target(v, scope), PhpMemberKind::Method, PhpRole::DocType);
      w_.note_variable_type(scope, v, cls);
    }
  }

  void magic_method(std::string_view arg, uint64_t abase, int mode, uint64_t target) {
    const size_t paren = arg.find('(');
    if (paren == std::string_view::npos) return;
    std::string_view sig = arg.substr(0, paren);
    while (!sig.empty() && (sig.back() == ' ' || sig.back() == '\t')) sig.remove_suffix(1);
    const size_t blank = sig.find_last_of(" \t");
    const size_t ns = blank == std::string_view::npos ? 0 : blank + 1;
    const std::string_view name = sig.substr(ns);
    if (!is_identifier(name)) return;
    size_t rs = 0;
    std::string_view ret = sig.substr(0, ns);
    while (rs < ret.size() && (ret[rs] == ' ' || ret[rs] == '\t')) ++rs;
    ret.remove_prefix(rs);
    if (ret.size() >= 7 && ascii_caseless_eq(ret.substr(0, 6), "static") && (ret[6] == ' ' || ret[6] == '\t')) {
      ret.remove_prefix(7);
      rs += 7;
    }
    parse_type(ret, abase + rs);
    if (mode == 0)
      w_.add_member(target, PhpMemberKind::Method, std::string(name), abase + ns, abase + ns + name.size(), false, std::nullopt,
                    std::nullopt, PhpRole::DocType);
    const size_t close = arg.find(')', paren + 1);
    const std::string_view params = arg.substr(paren + 1, close == std::string_view::npos ? std::string_view::npos : close - paren - 1);
    size_t from = 0;
    for (;;) {
      const size_t comma = params.find(',', from);
      const std::string_view part = params.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
      const size_t dollar = part.find('$');
      parse_type(part.substr(0, dollar), abase + paren + 1 + from);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
  }

  void reference(std::string_view arg, uint64_t abase) {
    size_t s = 0;
    while (s < arg.size() && (arg[s] == ' ' || arg[s] == '\t')) ++s;
    size_t e = s;
    while (e < arg.size() && arg[e] != ' ' && arg[e] != '\t') ++e;
    const std::string_view word = arg.substr(s, e - s);
    const size_t dc = word.find("::");
    const std::string_view cls_part = word.substr(0, dc);
    if (cls_part.empty()) return;
    for (unsigned char c : cls_part)
      if (!(ident_byte(c) || c == '\\')) {
        if (!(c == '$' && lower(cls_part) == "$this")) return;
      }
    const std::string l = lower(cls_part);
    std::optional<std::string> cls;
    if (l == "$this" || l == "self" || l == "static") {
      cls = w_.current_class_name();
      if (!cls) return;
    } else if (kBuiltinTypes.count(l)) {
      return;
    } else {
      cls = resolve_class_name(m_, cls_part);
      const size_t b = cls_part.rfind('\\');
      const size_t from = b == std::string_view::npos ? 0 : b + 1;
      w_.push(abase + s + from, abase + s + cls_part.size(), Walk::class_ref(*cls, w_.unqualified_global(cls_part)),
              PhpMemberKind::Method, PhpRole::DocType);
    }
    if (dc == std::string_view::npos) return;
    std::string_view mem = word.substr(dc + 2);
    size_t mstart = s + dc + 2;
    PhpMemberKind mk = PhpMemberKind::Constant;
    if (mem.starts_with('$')) {
      mk = PhpMemberKind::Property;
      mem.remove_prefix(1);
      ++mstart;
    } else if (mem.ends_with("()")) {
      mk = PhpMemberKind::Method;
      mem.remove_suffix(2);
    }
    if (mem.empty() || has_non_name_char(mem) || mem.find('\\') != std::string_view::npos) return;
    w_.push(abase + mstart, abase + mstart + mem.size(), Walk::member_target(PhpReceiver::instance(*cls), std::string(mem)), mk,
            PhpRole::DocType);
  }

  PhpFileModel& m_;
  Walk& w_;
};

// The code-token tables: code tokens, the doc comment before each, bracket partners.
std::optional<uint64_t> derive_tables(PhpFileModel& m) {
  std::optional<uint64_t> slot;
  for (uint64_t t = 0; t < m.tokens.size(); ++t) {
    const PhpTokenKind k = m.tokens[t].kind;
    if (k == PhpTokenKind::Whitespace || k == PhpTokenKind::Comment) continue;
    if (k == PhpTokenKind::DocComment) {
      slot = t;
      continue;
    }
    m.zova_tokens.push_back(t);
    m.doc_before.push_back(slot);
    slot.reset();
  }
  const uint64_t n = m.zova_tokens.size();
  m.bracket_match.assign(n, kNoIndex);
  // The open brackets, and per kind the stack positions of its own entries: a closer finds
  // the nearest opener of its kind at once, and the entries above it go (each only once).
  struct Open {
    uint64_t index;
    int kind;
  };
  std::vector<Open> stack;
  std::vector<uint64_t> of_kind[3];
  for (uint64_t i = 0; i < n; ++i) {
    const PhpToken& t = m.tokens[m.zova_tokens[i]];
    if (t.kind != PhpTokenKind::Punct) continue;
    const std::string_view s = m.source.substr(t.start, t.end - t.start);
    int open = -1, close = -1;
    const char last = s.back();
    if (s.size() == 1) {
      switch (last) {
        case '(': open = 0; break;
        case '[': open = 1; break;
        case '{': open = 2; break;
        case ')': close = 0; break;
        case ']': close = 1; break;
        case '}': close = 2; break;
        default: break;
      }
    } else if (s == "#[") {
      open = 1;
    } else if (s == "${") {
      open = 2;
    }
    if (open >= 0) {
      of_kind[open].push_back(stack.size());
      stack.push_back({i, open});
    } else if (close >= 0 && !of_kind[close].empty()) {
      const uint64_t at = of_kind[close].back();
      m.bracket_match[i] = stack[at].index;
      m.bracket_match[stack[at].index] = i;
      while (stack.size() > at) {
        of_kind[stack.back().kind].pop_back();
        stack.pop_back();
      }
    }
  }
  return slot;
}

}  // namespace

bool ascii_caseless_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

const PhpMember* find_php_symbol(const std::vector<PhpMember>& members, PhpMemberKind kind, std::string_view name) {
  for (const auto& m : members) {
    if (m.kind != kind) continue;
    if (kind == PhpMemberKind::Method ? ascii_caseless_eq(m.name, name) : m.name == name) return &m;
  }
  return nullptr;
}

std::string resolve_class_name(const PhpFileModel& model, std::string_view name) {
  const auto in_namespace = [&](std::string_view n) {
    return model.namespace_name.empty() ? std::string(n) : model.namespace_name + "\\" + std::string(n);
  };
  if (name.empty()) return in_namespace(name);
  if (name[0] == '\\') return std::string(name.substr(1));
  if (name.size() > 10 && ascii_caseless_eq(name.substr(0, 10), "namespace\\")) return in_namespace(name.substr(10));
  const size_t b = name.find('\\');
  const std::string first = lower(name.substr(0, b));
  if (auto it = model.class_imports.find(first); it != model.class_imports.end())
    return it->second + std::string(b == std::string_view::npos ? std::string_view() : name.substr(b));
  return in_namespace(name);
}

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

uint64_t php_model_work(const PhpFileModel& model) { return model.caches ? model.caches->work : 0; }

uint64_t walk_php_token(PhpFileModel& model, uint64_t index) {
  if (!model.caches) model.caches = std::make_shared<PhpFileModel::Caches>();
  return Walk(model).step(index);
}

void parse_php_docblock(PhpFileModel& model, uint64_t token_index, int mode, uint64_t target) {
  if (!model.caches) model.caches = std::make_shared<PhpFileModel::Caches>();
  Walk w(model);
  Doc(model, w).parse(token_index, mode, target);
}

PhpFileModel build_php_file_model(std::string_view text, std::vector<PhpToken> tokens, std::string path,
                                  std::shared_ptr<const Conventions> conventions) {
  PhpFileModel m;
  m.source = text;
  m.tokens = std::move(tokens);
  m.path = std::move(path);
  m.conventions = std::move(conventions);
  m.caches = std::make_shared<PhpFileModel::Caches>();
  for (const auto& t : m.tokens)
    if (t.end > text.size() || t.start > t.end) throw PhpModelError("token outside the text");
  m.zova_tokens.reserve(m.tokens.size() / 2 + 1);
  m.doc_before.reserve(m.tokens.size() / 2 + 1);
  m.occurrences.reserve(m.tokens.size() / 8 + 1);
  const auto trailing = derive_tables(m);
  m.scopes.push_back(PhpScope{});
  m.scope_stack = {0};
  uint64_t i = 0;
  while (i < m.zova_tokens.size()) i = walk_php_token(m, i);
  if (trailing) parse_php_docblock(m, *trailing, 3, 0);
  return m;
}

void refine_php_receivers(PhpFileModel& m) {
  std::vector<std::pair<size_t, PhpReceiver>> updates;
  for (size_t k = 0; k < m.occurrences.size(); ++k) {
    const PhpTarget& t = m.occurrences[k].target;
    if (t.kind != PhpTarget::Kind::Member) continue;
    const PhpReceiver& r = t.receiver;
    const std::string name = r.text.value_or("");
    switch (r.kind) {
      case PhpReceiver::Kind::ThisCall:
      case PhpReceiver::Kind::ThisProperty: {
        const bool call = r.kind == PhpReceiver::Kind::ThisCall;
        const PhpMember* mem = r.index < m.classes.size()
                                   ? find_php_symbol(m.classes[r.index].members, call ? PhpMemberKind::Method : PhpMemberKind::Property, name)
                                   : nullptr;
        updates.push_back({k, mem && mem->type ? PhpReceiver::instance(*mem->type) : PhpReceiver::unknown(name)});
        break;
      }
      case PhpReceiver::Kind::Variable: {
        auto it = m.variable_types.find({r.index, name});
        updates.push_back({k, it != m.variable_types.end() && it->second ? PhpReceiver::instance(*it->second)
                                                                          : PhpReceiver::unknown(name)});
        break;
      }
      default: break;
    }
  }
  for (auto& [k, r] : updates) m.occurrences[k].target.receiver = std::move(r);
}

PhpFileModel model_php_source(std::string_view path, std::string_view text, std::shared_ptr<const Conventions> conventions) {
  auto model = build_php_file_model(text, tokenize_php_file(path, text), std::string(path), std::move(conventions));
  refine_php_receivers(model);
  return model;
}

}  // namespace core::php
