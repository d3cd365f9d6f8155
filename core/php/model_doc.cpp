// The PHP model's doc comments: the types and names a docblock gives classes, functions,
// properties and variables. Knows nothing of code tokens beyond the walk's records.

#include "core/php/model_walk.h"

namespace core::php {

namespace model_walk {
namespace {

// Works through one doc comment: parse cuts it into lines, tag_line picks the handler for a line's
// tag, and the handlers record results through the walk. Every `base` or `abase` is the file
// offset of the first byte of the text passed with it, so adding a local index gives a position in
// the source.
class Doc {
 public:
  Doc(PhpFileModel& m, Walk& w) : m_(m), w_(w) {}

  // Finds where the type at the start of a tag's argument begins and ends, so that the description
  // after it is not read as class names. For ` array<int, User> $users` it returns {1, 17}: the
  // blank inside the brackets does not end the type.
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
      // With the type left out, as in `@param $x`, this stops at once and the span is empty.
      if (c == '$') break;
      if (c == ' ' || c == '\t') {
        size_t n = k;
        while (n < t.size() && (t[n] == ' ' || t[n] == '\t')) ++n;
        // A blank next to `|` or `&` is part of the type, so `User | null $u` yields `User |
        // null`. Setting k to n - 1 lets the loop's increment land on the next non-blank
        // character.
        const bool joined = (n < t.size() && (t[n] == '|' || t[n] == '&')) || (k > s && (t[k - 1] == '|' || t[k - 1] == '&'));
        if (!joined) break;
        k = n - 1;
      }
    }
    return {s, k};
  }

  // Records the classes of a type; their resolved names.
  std::vector<std::string> parse_type(std::string_view t, uint64_t base) {
    // Order and repeats are kept, because typed_name takes a class as a variable's type only when
    // this list holds exactly one: `User[]` gives one name, `Collection<User>` two.
    std::vector<std::string> out;
    size_t k = 0;
    while (k < t.size()) {
      const unsigned char c = static_cast<unsigned char>(t[k]);
      // String literals in a type, such as `'asc'|'desc'`, hold no class names. A quote that is
      // never closed ends the scan.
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
        // Hyphens are read as part of the word so that `class-string` stays whole and is turned
        // down below, instead of being split into two apparent names.
        const size_t s = k;
        while (k < t.size() && (ident_byte(static_cast<unsigned char>(t[k])) || t[k] == '\\' || t[k] == '-')) ++k;
        const std::string_view name = t.substr(s, k - s);
        size_t a = k;
        while (a < t.size() && (t[a] == ' ' || t[a] == '\t')) ++a;
        // In `array{name: Label, age?: Years}` the words `name` and `age` are keys, not classes. A
        // double colon is excepted, since in `User::ACTIVE` the word before it is a class.
        const bool shape_key = (a < t.size() && t[a] == ':' && !(a + 1 < t.size() && t[a + 1] == ':')) ||
                               t.compare(a, 2, "?:") == 0;
        if (!shape_key && name.find('-') == std::string_view::npos && !kBuiltinTypes.count(lower(name))) {
          std::string cls = resolve_class_name(m_, name);
          const size_t b = name.rfind('\\');
          // The occurrence covers only the last segment: in `\App\User` the range starts at index
          // 5, where `User` begins.
          const size_t from = b == std::string_view::npos ? s : s + b + 1;
          w_.push(base + from, base + k, Walk::class_ref(cls, w_.unqualified_global(name)), PhpMemberKind::Method,
                  PhpRole::DocType);
          out.push_back(std::move(cls));
        }
        // Skips a constant name or pattern such as `User::STATUS_*`, whose letters would otherwise
        // be read as another class.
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

  // Each line is handled by itself, so a type is read no further than the end of its line. The
  // `<=` in the loop still admits a last line without a newline; line_start then becomes one more
  // than the size and the loop ends.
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
  // Handles the first `@` of a line, and only when nothing but blanks, `*` or `/` precedes it or
  // when it follows a `{`, as inline tags do. An `@` in running text, as in a mail address, is
  // ignored.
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
    // Tool-specific tags act like the plain ones: `@phpstan-param` is handled as `param`. At most
    // one prefix is removed.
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
      // In `@template T of Model` only the bound is a type to record; T is a placeholder, and
      // without a bound nothing is recorded.
      if (of == std::string_view::npos) return;
      const std::string_view rest = arg.substr(of + 4);
      const auto [s, e] = type_span(rest);
      parse_type(rest.substr(s, e - s), abase + of + 4 + s);
    } else if (name == "see" || name == "uses") {
      reference(arg, abase);
    }
  }

  // Reads a type followed by an optional variable. The classes in the type are recorded in every
  // mode; the mode and tag then decide whether the name becomes a property, a parameter's type, a
  // member's type or a local variable's type.
  void typed_name(const std::string& tag, std::string_view arg, uint64_t abase, int mode, uint64_t target) {
    const auto [s, e] = type_span(arg);
    auto classes = parse_type(arg.substr(s, e - s), abase + s);
    std::optional<std::string> cls;
    if (classes.size() == 1) cls = classes[0];
    size_t k = e;
    // Steps over a reference or variadic mark between type and name, so `User ...$users` still
    // finds `users`. The range stored below starts after the `$`.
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
      // A type already noted for the parameter takes precedence over the one in the docblock.
      if (cls && !m_.variable_types.count({target, v})) w_.note_variable_type(target, v, cls);
    } else if (mode == 2 && tag == "var") {
      // In this mode target is an index into the members of the innermost class, so both are
      // checked before use. A type the member already has is kept.
      auto body = w_.class_body();
      if (body && target < m_.classes[*body].members.size()) {
        auto& mem = m_.classes[*body].members[target];
        if (!mem.type) mem.type = cls;
      }
    } else if (mode == 3 && tag == "var" && var) {
      const std::string v = var_name();
      if (v == "this") return;
      // A free-standing `@var` has no target of its own, so the scope is looked up by the
      // variable's name. The type is passed on even when no single class was found, unlike for a
      // parameter.
      const uint64_t scope = variable_scope(m_, v);
      w_.push(abase + var->first, abase + var->second, Walk::variable_target(v, scope), PhpMemberKind::Method, PhpRole::DocType);
      w_.note_variable_type(scope, v, cls);
    }
  }

  // Splits a magic method at its first `(`: in `static User find(int $id)` the last word before it
  // is the name `find`, and `User` is the return type. The return type's classes are recorded, but
  // the member added for a class docblock carries no type.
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
      // Six letters and one blank are dropped, and rs moves by the same seven so that the recorded
      // offsets still match the source.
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
      // Cutting at every comma is enough, because parse_type needs no balanced brackets:
      // `array<int, User> $x` falls into two pieces and User is still found in the second. Text
      // from the `$` on, default value included, is left out.
      parse_type(part.substr(0, dollar), abase + paren + 1 + from);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
  }

  // Takes the first word of a `@see` or `@uses` tag as a class with an optional `::` member. A web
  // address records nothing, since its `:` and `/` cannot occur in a class name.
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
    // These words stand for the current class and get no class occurrence of their own. Outside a
    // class there is nothing to refer to, so the tag is dropped.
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
    // The spelling decides the kind: `User::$name` is a property, `User::run()` a method, and a
    // bare `User::ACTIVE` a constant.
    PhpMemberKind mk = PhpMemberKind::Constant;
    if (mem.starts_with('$')) {
      mk = PhpMemberKind::Property;
      mem.remove_prefix(1);
      ++mstart;
    } else if (mem.ends_with("()")) {
      mk = PhpMemberKind::Method;
      mem.remove_suffix(2);
    }
    // By now a named class has been recorded, so an unusable member part loses only the member.
    if (mem.empty() || has_non_name_char(mem) || mem.find('\\') != std::string_view::npos) return;
    w_.push(abase + mstart, abase + mstart + mem.size(), Walk::member_target(PhpReceiver::instance(*cls), std::string(mem)), mk,
            PhpRole::DocType);
  }

  PhpFileModel& m_;
  Walk& w_;
};

}  // namespace
}  // namespace model_walk

// Builds a Walk and a Doc for this one call; results go into the model itself, so the walk can
// call this in the middle of a declaration. The caches are created first for a model that has none
// yet.
void parse_php_docblock(PhpFileModel& model, uint64_t token_index, int mode, uint64_t target) {
  if (!model.caches) model.caches = std::make_shared<PhpFileModel::Caches>();
  model_walk::Walk w(model);
  model_walk::Doc(model, w).parse(token_index, mode, target);
}

}  // namespace core::php
