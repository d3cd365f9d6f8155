// The PHP model's walk, shared by its parts: the caches, word lists and name helpers, and
// the Walk class every part defines a share of. Private to core/php/model*.cpp; no API.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/php/model.h"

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
  // Whether the file's path matches a convention's file set, per set (the path is fixed).
  std::vector<std::pair<const GlobSet*, bool>> path_matches;
  // class_string_rule's segments, kept so that a string does not allocate them anew.
  std::vector<std::string_view> segments;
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

namespace model_walk {

// Sub-walks (parameter lists, anonymous-class arguments, constant values) nest once per
// level; past this depth the inner construct is left unrecognised.
constexpr int kMaxWalkDepth = 256;

// A word list, looked up by hash: every name of a file is tested against one, so it is an
// open-addressed table with a short inline hash, filled when the program is built.
class WordSet {
 public:
  constexpr WordSet(std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      size_t k = hash(w);
      while (!slots_[k].empty() && slots_[k] != w) k = (k + 1) & (kSlots - 1);
      slots_[k] = w;
    }
  }
  // 1 when `w` is in the list (an empty word never is).
  constexpr size_t count(std::string_view w) const {
    if (w.empty()) return 0;
    for (size_t k = hash(w);; k = (k + 1) & (kSlots - 1)) {
      if (slots_[k].empty()) return 0;
      if (slots_[k] == w) return 1;
    }
  }

 private:
  static constexpr size_t kSlots = 256;  // at least three times the longest list
  static constexpr size_t hash(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ull ^ s.size();
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return static_cast<size_t>(h ^ (h >> 29)) & (kSlots - 1);
  }
  std::array<std::string_view, kSlots> slots_{};
};

extern const WordSet kKeywords;

extern const WordSet kBuiltinTypes;

extern const WordSet kModifiers;

extern const WordSet kCallableBuiltins;

inline bool ident_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
inline bool ident_byte(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

inline bool is_identifier(std::string_view s) {
  if (s.empty() || !ident_start(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!ident_byte(static_cast<unsigned char>(c))) return false;
  return true;
}

inline std::string_view strip_leading_backslashes(std::string_view s) {
  while (!s.empty() && s.front() == '\\') s.remove_prefix(1);
  return s;
}

inline std::string_view short_name_of(std::string_view s) {
  const size_t b = s.rfind('\\');
  return b == std::string_view::npos ? s : s.substr(b + 1);
}

inline bool has_non_name_char(std::string_view s) {
  for (unsigned char c : s)
    if (!(ident_byte(c) || c == '\\')) return true;
  return false;
}

class Walk {
 public:
  explicit Walk(PhpFileModel& m) : m_(m), c_(*m.caches) {}

  // --- token tests -------------------------------------------------------------------
  uint64_t count() const { return m_.code_tokens.size(); }
  const PhpToken* tok(uint64_t i) const { return i < count() ? &m_.code_tokens[i] : nullptr; }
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

  // --- the walk (model_walk.cpp) ------------------------------------------------------
  uint64_t step(uint64_t i);
  void sub_walk(uint64_t from, uint64_t past);
  void punctuation(uint64_t i);
  uint64_t name(uint64_t i);

  // --- declarations (model_declarations.cpp) ----------------------------------------
  uint64_t parse_namespace(uint64_t i);
  std::optional<std::string> import_alias(uint64_t& k);
  void register_import(int kind, const std::string& qualified, uint64_t name_index, std::optional<std::string> alias);
  int import_kind_at(uint64_t& k);
  uint64_t parse_use_imports(uint64_t i);
  std::optional<std::string> record_class_reference(uint64_t i, PhpRole role);
  uint64_t parse_class_like(uint64_t i);
  uint64_t parse_trait_use(uint64_t i);
  bool declaration_is_private(uint64_t i);
  std::optional<std::string> declared_class_before(uint64_t i);
  uint64_t parse_function(uint64_t i);
  int bracket_kind(uint64_t j) const;
  bool clean_bracket(uint64_t j);
  uint64_t next_variable(uint64_t from);
  uint64_t arrow_body_end(uint64_t from);
  uint64_t parse_class_constants(uint64_t i);

  // --- expressions (model_expressions.cpp) ------------------------------------------
  PhpReceiver receiver_before_arrow(uint64_t a);
  PhpReceiver variable_receiver(uint64_t v);
  PhpReceiver receiver_before_double_colon(uint64_t dc);
  void static_member_use(uint64_t i);
  void variable_token(uint64_t i);
  std::vector<std::string> function_call_candidates(std::string_view name);
  uint64_t type_scan_stop(uint64_t from);
  void name_token(uint64_t i, const std::string& l);
  void note_parameter_type(uint64_t i, std::optional<std::string> first);
  std::optional<std::string> call_result_class(uint64_t f, uint64_t close);
  bool path_matches(const std::shared_ptr<const GlobSet>& set) const;
  void class_string_rule(uint64_t offset, std::string_view content);

  // --- strings and components (model_strings.cpp) -----------------------------------
  void component_token(uint64_t i);
  std::optional<PhpReceiver> short_argument(uint64_t from, uint64_t to);
  PhpReceiver enclosing_receiver();
  void string_token(uint64_t i);
  bool chain_has(uint64_t name_index, const std::string& chain);
  bool class_call_string(const ClassCall& r, std::string_view content, uint64_t off);
  void general_string_rules(uint64_t i, std::string_view content, uint64_t off, bool ident);
  void route_group(uint64_t i);

 private:
  PhpFileModel& m_;
  PhpFileModel::Caches& c_;
};

}  // namespace model_walk

}  // namespace core::php
