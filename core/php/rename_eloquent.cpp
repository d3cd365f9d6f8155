// What renaming an Eloquent model changes at run time: the table, the relations' key and the
// pivot tables Laravel derives from the class name, the class name its polymorphic relations
// store; and the edits that write today's derived names into the code. Follows Eloquent's own
// rules (Model::getTable, getForeignKey, joiningTable, the relation methods' defaults).
// It stays whole: the derived names, the pins and the companions all follow one reading of the models.

#include "core/php/rename_parts.h"

#include "core/php/eloquent_names.h"

namespace core::php::rename_parts {

namespace {

std::string php_string(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The file's code tokens (no blanks, no comments) and their bracket partners, lexed again: the
// search's models keep neither.
class Code {
 public:
  explicit Code(const ModeledFile& f) : file(f) {
    for (const auto& t : tokenize_php_file(f.path, f.source))
      if (t.kind != PhpTokenKind::Whitespace && t.kind != PhpTokenKind::Comment && t.kind != PhpTokenKind::DocComment)
        code_.push_back(t);
    partner_.assign(code_.size(), kNoIndex);
    std::vector<uint64_t> open[3];
    for (uint64_t i = 0; i < code_.size(); ++i) {
      if (code_[i].kind != PhpTokenKind::Punct || code_[i].end - code_[i].start != 1) continue;
      static constexpr std::string_view kOpen = "([{", kClose = ")]}";
      const char c = file.source[code_[i].start];
      if (const size_t k = kOpen.find(c); k != std::string_view::npos) {
        open[k].push_back(i);
      } else if (const size_t k2 = kClose.find(c); k2 != std::string_view::npos && !open[k2].empty()) {
        partner_[i] = open[k2].back();
        partner_[open[k2].back()] = i;
        open[k2].pop_back();
      }
    }
  }
  const ModeledFile& file;
  size_t size() const { return code_.size(); }
  const PhpToken& token(uint64_t ci) const { return code_[ci]; }
  std::string_view text(uint64_t ci) const {
    const auto& t = code_[ci];
    return std::string_view(file.source).substr(t.start, t.end - t.start);
  }
  bool punct(uint64_t ci, std::string_view p) const {
    return ci < size() && code_[ci].kind == PhpTokenKind::Punct && text(ci) == p;
  }
  uint64_t partner(uint64_t ci) const { return ci < partner_.size() ? partner_[ci] : kNoIndex; }
  // The code index of the token starting at byte `start`, or kNoIndex.
  uint64_t at_byte(uint64_t start) const {
    const auto it = std::lower_bound(code_.begin(), code_.end(), start, [](const PhpToken& t, uint64_t b) { return t.start < b; });
    if (it == code_.end() || it->start != start) return kNoIndex;
    return static_cast<uint64_t>(it - code_.begin());
  }

 private:
  std::vector<PhpToken> code_;
  std::vector<uint64_t> partner_;
};

// The text of a plain string literal, or none (interpolation, escapes).
std::optional<std::string> literal(std::string_view t) {
  if (t.size() < 2 || (t.front() != '\'' && t.front() != '"') || t.back() != t.front()) return std::nullopt;
  const std::string_view in = t.substr(1, t.size() - 2);
  if (in.find('\\') != std::string_view::npos || (t.front() == '"' && in.find('$') != std::string_view::npos))
    return std::nullopt;
  return std::string(in);
}

// One $this->relation(...) call.
struct Call {
  std::string method;  // lower case
  size_t cls = SIZE_MAX;
  uint64_t close = 0;  // code index of ")"
  std::vector<std::pair<uint64_t, uint64_t>> args;  // code index ranges
  bool trailing_comma = false;
};

constexpr std::string_view kRelations[] = {"hasone",        "hasmany",     "hasonethrough", "hasmanythrough", "belongstomany",
                                           "morphtomany",   "morphedbymany", "morphone",    "morphmany"};

struct Bodies {
  std::vector<std::pair<uint64_t, uint64_t>> range;  // per class: "{" and "}" code indexes
  std::vector<uint64_t> open_byte;                  // per class: the byte of "{"
};

Bodies class_bodies(const Code& code) {
  const ModeledFile& f = code.file;
  Bodies b;
  b.range.assign(f.model.classes.size(), {kNoIndex, kNoIndex});
  b.open_byte.assign(f.model.classes.size(), 0);
  for (const auto& o : f.model.occurrences) {
    if (o.target.kind != PhpTarget::Kind::ClassDecl) continue;
    for (size_t k = 0; k < f.model.classes.size(); ++k) {
      if (b.range[k].first != kNoIndex || f.model.classes[k].anonymous || !ascii_caseless_eq(f.model.classes[k].name, o.target.name))
        continue;
      uint64_t ci = code.at_byte(o.start);
      while (ci != kNoIndex && ci < code.size() && !code.punct(ci, "{") && !code.punct(ci, ";")) ++ci;
      if (ci == kNoIndex || !code.punct(ci, "{") || code.partner(ci) == kNoIndex) break;
      b.range[k] = {ci, code.partner(ci)};
      b.open_byte[k] = code.token(ci).start;
      break;
    }
  }
  return b;
}

std::vector<Call> relation_calls(const Code& code, const Bodies& bodies) {
  std::vector<Call> out;
  for (uint64_t ci = 0; ci + 3 < code.size(); ++ci) {
    if (code.token(ci).kind != PhpTokenKind::Variable || code.text(ci) != "$this" || !code.punct(ci + 1, "->") ||
        code.token(ci + 2).kind != PhpTokenKind::Name || !code.punct(ci + 3, "("))
      continue;
    Call c;
    c.method = ascii_lower(code.text(ci + 2));
    if (std::find(std::begin(kRelations), std::end(kRelations), c.method) == std::end(kRelations)) continue;
    c.close = code.partner(ci + 3);
    if (c.close == kNoIndex || c.close <= ci + 3) continue;
    bool plain = true;
    uint64_t from = ci + 4;
    for (uint64_t k = ci + 4; k <= c.close; ++k) {
      if (k == c.close || code.punct(k, ",")) {
        if (k > from) c.args.push_back({from, k});
        else if (k == c.close && !c.args.empty()) c.trailing_comma = true;
        from = k + 1;
        continue;
      }
      if (code.punct(k, "...")) plain = false;
      if (k == from && code.token(k).kind == PhpTokenKind::Name && code.punct(k + 1, ":")) plain = false;  // named
      const uint64_t p = code.partner(k);
      if ((code.punct(k, "(") || code.punct(k, "[") || code.punct(k, "{")) && p != kNoIndex && p > k && p < c.close) k = p;
    }
    if (!plain) continue;
    // The innermost class body around the call.
    uint64_t best = kNoIndex;
    for (size_t k = 0; k < bodies.range.size(); ++k) {
      const auto [a, b] = bodies.range[k];
      if (a == kNoIndex || ci <= a || ci >= b) continue;
      if (best == kNoIndex || a > bodies.range[best].first) best = k;
    }
    if (best == kNoIndex) continue;
    c.cls = best;
    out.push_back(std::move(c));
  }
  return out;
}

// The class an argument names: X::class or a class name in a string.
std::optional<std::string> class_argument(const Code& code, std::pair<uint64_t, uint64_t> arg) {
  const ModeledFile& f = code.file;
  const auto [a, b] = arg;
  if (b - a == 3 && code.token(a).kind == PhpTokenKind::Name && code.punct(a + 1, "::") && ascii_caseless_eq(code.text(a + 2), "class")) {
    const std::string_view n = code.text(a);
    if (ascii_caseless_eq(n, "self") || ascii_caseless_eq(n, "static")) return std::nullopt;
    return resolve_class_name(f.model, n);
  }
  if (b - a == 1 && code.token(a).kind == PhpTokenKind::String) {
    auto s = literal(code.text(a));
    if (!s) return std::nullopt;
    std::string_view v = *s;
    while (!v.empty() && v.front() == '\\') v.remove_prefix(1);
    return std::string(v);
  }
  return std::nullopt;
}

bool null_argument(const Code& code, std::pair<uint64_t, uint64_t> arg) {
  return arg.second - arg.first == 1 && ascii_caseless_eq(code.text(arg.first), "null");
}

struct Pin {
  ModeledFilePtr file;
  uint64_t start = 0;
  uint64_t end = 0;
  std::string text;
  std::string_view place;
};

// The edits that give the call's arguments at `wanted` (1-based positions) their values: a
// missing one appended (the gaps filled with null, which Eloquent reads as "derive it"), a null
// one replaced; one already written stays.
void pin_arguments(const ModeledFilePtr& f, const Code& code, const Call& c, const std::map<size_t, std::pair<std::string, std::string_view>>& wanted,
                   std::vector<Pin>& pins) {
  std::vector<std::string> appended;
  std::string_view place;
  for (const auto& [pos, value] : wanted) {
    if (pos <= c.args.size()) {
      const auto arg = c.args[pos - 1];
      if (null_argument(code, arg))
        pins.push_back({f, code.token(arg.first).start, code.token(arg.first).end, value.first, value.second});
      continue;
    }
    while (c.args.size() + appended.size() + 1 < pos) appended.push_back("null");
    appended.push_back(value.first);
    if (place.empty() || value.second == "pivot") place = value.second;
  }
  if (appended.empty()) return;
  std::string text = c.args.empty() ? "" : (c.trailing_comma ? " " : ", ");
  for (size_t i = 0; i < appended.size(); ++i) text += (i ? ", " : "") + appended[i];
  const auto& close = code.token(c.close);
  pins.push_back({f, close.start, close.end, text + ")", place});
}

// Whether the file maps `cls` in a morph map (Relation::morphMap or enforceMorphMap).
bool maps_morph(const Code& code, const std::string& cls) {
  const ModeledFile& f = code.file;
  for (uint64_t ci = 0; ci + 1 < code.size(); ++ci) {
    if (code.token(ci).kind != PhpTokenKind::Name) continue;
    const std::string_view n = code.text(ci);
    if (!ascii_caseless_eq(n, "morphMap") && !ascii_caseless_eq(n, "enforceMorphMap")) continue;
    if (!code.punct(ci + 1, "(")) continue;
    const uint64_t close = code.partner(ci + 1);
    if (close == kNoIndex) continue;
    for (uint64_t k = ci + 2; k < close; ++k) {
      if (k + 2 < close && code.token(k).kind == PhpTokenKind::Name && code.punct(k + 1, "::") &&
          ascii_caseless_eq(code.text(k + 2), "class") && ascii_caseless_eq(resolve_class_name(f.model, code.text(k)), cls))
        return true;
      if (code.token(k).kind == PhpTokenKind::String) {
        auto s = literal(code.text(k));
        std::string_view v = s ? std::string_view(*s) : std::string_view();
        while (!v.empty() && v.front() == '\\') v.remove_prefix(1);
        if (s && ascii_caseless_eq(v, cls)) return true;
      }
    }
  }
  return false;
}

// The value of a property's default when it is a plain string: none when absent, "" when
// written some other way.
std::optional<std::string> property_string(const Code& code, size_t cls, std::string_view name) {
  const ModeledFile& f = code.file;
  for (const auto& o : f.model.occurrences) {
    if (o.target.kind != PhpTarget::Kind::MemberDecl || o.target.member_kind != PhpMemberKind::Property ||
        o.target.index != cls || o.target.name != name)
      continue;
    uint64_t ci = code.at_byte(o.start);
    if (ci == kNoIndex) ci = code.at_byte(o.start > 0 ? o.start - 1 : 0);  // "$" before the name
    if (ci == kNoIndex) return std::string();
    if (code.punct(ci + 1, "=") && ci + 3 < code.size() && code.token(ci + 2).kind == PhpTokenKind::String &&
        code.punct(ci + 3, ";"))
      if (auto s = literal(code.text(ci + 2))) return s;
    return std::string();
  }
  return std::nullopt;
}

// The edit that adds `members` (whole declarations) at the top of the class body.
Pin members_pin(const ModeledFilePtr& f, uint64_t open_byte, const std::vector<std::string>& members, std::string_view place) {
  const std::string_view src = f->source;
  const std::string nl = src.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  // The indentation of the body's first line, or of the class's line and four spaces.
  const size_t line_start = src.rfind('\n', open_byte) == std::string_view::npos ? 0 : src.rfind('\n', open_byte) + 1;
  std::string indent;
  for (size_t i = line_start; i < src.size() && (src[i] == ' ' || src[i] == '\t'); ++i) indent += src[i];
  indent += "    ";
  const size_t next = src.find('\n', open_byte);
  if (next != std::string_view::npos) {
    size_t i = next + 1, j = i;
    while (j < src.size() && (src[j] == ' ' || src[j] == '\t')) ++j;
    if (j > i && j < src.size() && src[j] != '\n' && src[j] != '\r' && src[j] != '}') indent = std::string(src.substr(i, j - i));
  }
  std::string text = std::string(1, src[open_byte]) + nl;
  for (const auto& m : members) text += indent + m + nl;
  return {f, open_byte, open_byte + 1, std::move(text), place};
}

// The edit that adds `member` at the end of the class body closed at `close_byte`: a pin at
// the body's top may already take that place.
Pin member_at_end_pin(const ModeledFilePtr& f, uint64_t close_byte, const std::string& member, std::string_view place) {
  const std::string_view src = f->source;
  const std::string nl = src.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const size_t line_start = src.rfind('\n', close_byte) == std::string_view::npos ? 0 : src.rfind('\n', close_byte) + 1;
  std::string indent;
  for (size_t i = line_start; i < close_byte && (src[i] == ' ' || src[i] == '\t'); ++i) indent += src[i];
  const bool own_line = line_start + indent.size() == close_byte;
  const std::string inner = indent + (indent.find('\t') != std::string::npos ? "\t" : "    ");
  return {f, close_byte, close_byte + 1, (own_line ? nl : nl + indent) + inner + member + nl + indent + "}", place};
}

// The byte of the "{" that opens method `name` of class `cls`, or none.
std::optional<uint64_t> method_body(const Code& code, size_t cls, std::string_view name) {
  for (const auto& o : code.file.model.occurrences) {
    if (o.target.kind != PhpTarget::Kind::MemberDecl || o.target.member_kind != PhpMemberKind::Method ||
        o.target.index != cls || !ascii_caseless_eq(o.target.name, name))
      continue;
    uint64_t ci = code.at_byte(o.start);
    while (ci != kNoIndex && ci < code.size() && !code.punct(ci, "{") && !code.punct(ci, ";")) ++ci;
    if (ci == kNoIndex || !code.punct(ci, "{")) return std::nullopt;
    return code.token(ci).start;
  }
  return std::nullopt;
}

// What one class must declare so that it keeps the names it derives from its own name.
struct OwnNames {
  std::optional<std::string> table;
  bool key = false;      // getForeignKey()
  bool segment = false;  // joiningTableSegment()
};

std::vector<std::string> own_members(std::string_view cls, const OwnNames& want) {
  const std::string base(short_name(cls));
  const std::string snake = laravel_snake(base);
  std::vector<std::string> out;
  if (want.table) out.push_back("protected $table = " + php_string(*want.table) + ";");
  if (want.key) out.push_back("public function getForeignKey() { return " + php_string(snake + "_") + " . $this->getKeyName(); }");
  if (want.segment) out.push_back("public function joiningTableSegment() { return " + php_string(snake) + "; }");
  return out;
}

// Where a generated text names the class by its new name: the dialog puts the name there.
constexpr char kNewName = '\x01';

// The pieces of `s` between each two `sep`.
std::vector<std::string> split_at(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (size_t from = 0;;) {
    const size_t at = s.find(sep, from);
    out.emplace_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

std::string namespace_of(std::string_view cls) {
  const size_t b = cls.rfind('\\');
  return b == std::string_view::npos ? std::string() : std::string(cls.substr(0, b));
}

// The class reference of the renamed model in generated code.
std::string renamed_class(std::string_view cls) {
  const std::string ns = namespace_of(cls);
  return "\\" + (ns.empty() ? "" : ns + "\\") + kNewName + "::class";
}

// The pins as the answer gives them: grouped by file, `first`'s file first, the others by path.
std::vector<RenameFileHits> pin_groups(std::vector<Pin> pins, const ModeledFilePtr& first) {
  std::stable_sort(pins.begin(), pins.end(), [&](const Pin& a, const Pin& b) {
    const bool ha = a.file == first, hb = b.file == first;
    if (ha != hb) return ha;
    if (a.file->path != b.file->path) return a.file->path < b.file->path;
    return a.start < b.start;
  });
  std::vector<RenameFileHits> out;
  search::MatchLine ml;
  for (const auto& p : pins) {
    if (out.empty() || out.back().path != p.file->path) out.push_back({p.file->path, {}});
    RenameHit hit = hit_at(*p.file, p.start, p.end, ml);
    hit.place = p.place;
    if (p.text.find(kNewName) == std::string::npos) hit.new_text = p.text;
    else hit.new_parts = split_at(p.text, kNewName);
    out.back().hits.push_back(std::move(hit));
  }
  return out;
}

// The edit that adds `member` to the class body (at its top, or its end where a pin at the top
// may take that place) or, when the class declares the method `into`, at the top of that
// method's body.
std::optional<Pin> member_pin(RenameContext& ctx, const std::string& cls, std::string_view into, const std::string& member,
                              std::string_view place, bool top = false) {
  const auto d = find_class_declaration(ctx, cls);
  if (!d) return std::nullopt;
  const Code code(*d->first);
  if (!into.empty())
    if (const auto open = method_body(code, d->second, into)) {
      Pin p = members_pin(d->first, *open, {member}, place);
      p.text.erase(p.text.find_last_not_of("\r\n") + 1);  // the body's own line break follows
      return p;
    }
  const Bodies b = class_bodies(code);
  if (b.range[d->second].first == kNoIndex) return std::nullopt;
  const std::string m = into.empty() ? member : "public function " + std::string(into) + "()\n    {\n        " + member + "\n    }";
  if (top) return members_pin(d->first, b.open_byte[d->second], {m}, place);
  return member_at_end_pin(d->first, code.token(b.range[d->second].second).start, m, place);
}

// Stored rows keep the class name they were written with: a morph map entry in the
// application's provider resolves it to the renamed class (and new rows store it too).
std::optional<Pin> morph_map_pin(RenameContext& ctx, const std::string& cls) {
  return member_pin(ctx, "App\\Providers\\AppServiceProvider", "boot",
                    "\\Illuminate\\Database\\Eloquent\\Relations\\Relation::morphMap([" + php_string(cls) + " => " +
                        renamed_class(cls) + "]);",
                    "morph");
}

// Whether the file pairs `a` with `b` (`A::class => B::class` or `policy(A::class, B::class)`).
bool pairs_classes(const Code& code, const std::string& a, const std::string& b) {
  // The tokens of a class reference to `cls` at `ci` (X::class or a string), or 0.
  const auto names = [&](uint64_t ci, const std::string& cls) -> uint64_t {
    for (const uint64_t n : {3, 1})
      if (ci + n <= code.size())
        if (const auto c = class_argument(code, {ci, ci + n}); c && ascii_caseless_eq(*c, cls)) return n;
    return 0;
  };
  for (uint64_t ci = 0; ci < code.size(); ++ci) {
    const uint64_t n = names(ci, a);
    if (n == 0 || !(code.punct(ci + n, "=>") || code.punct(ci + n, ","))) continue;
    if (names(ci + n + 1, b)) return true;
  }
  return false;
}

// Laravel's policy discovery (Gate::guessPolicyName): `Policies\<Name>Policy` beside each
// namespace above the class, the deepest first.
std::optional<std::string> discovered_policy(RenameContext& ctx, const std::string& cls) {
  const std::string ns = namespace_of(cls);
  if (ns.empty()) return std::nullopt;
  const std::vector<std::string> parts = split_at(ns, '\\');
  for (size_t n = parts.size(); n > 0; --n) {
    std::string guess;
    for (size_t i = 0; i < n; ++i) guess += parts[i] + "\\";
    guess += "Policies\\" + std::string(short_name(cls)) + "Policy";
    if (find_class_declaration(ctx, guess)) return guess;
  }
  return std::nullopt;
}

// The factory HasFactory finds for the model (Factory::resolveFactoryName), when the model
// uses the trait and names no factory of its own.
std::optional<std::string> discovered_factory(RenameContext& ctx, const std::string& cls) {
  const auto ancestors = class_ancestors(ctx, cls);
  if (!std::any_of(ancestors.begin(), ancestors.end(), [](const std::string& a) {
        return ascii_caseless_eq(short_name(a), "HasFactory");
      }))
    return std::nullopt;
  std::vector<std::string> line{cls};
  for (const auto& a : ancestors)
    if (!ascii_caseless_eq(short_name(a), "HasFactory")) line.push_back(a);
  for (const auto& c : line)
    if (const auto d = find_class_declaration(ctx, c); d && class_declares(d->first->model.classes[d->second], PhpMemberKind::Method, "newFactory"))
      return std::nullopt;
  std::string_view rest = cls;
  if (starts_caseless(rest, "App\\Models\\")) rest.remove_prefix(11);
  else if (starts_caseless(rest, "App\\")) rest.remove_prefix(4);
  const std::string guess = "Database\\Factories\\" + std::string(rest) + "Factory";
  if (!find_class_declaration(ctx, guess)) return std::nullopt;
  return guess;
}

// The companion renamed along: every sure or likely place that names it, each taking the new
// name with its suffix, and its file.
void rename_along(RenameContext& ctx, RenameCompanion& c) {
  const auto d = find_class_declaration(ctx, c.name);
  if (!d) return;
  RenameTarget t;
  t.name = c.name;
  // Searched as if asked from its own file: the model's file is one of the others then.
  const std::string asked = std::exchange(ctx.query_key, ctx.source.normalize_path(d->first->path));
  RenameOutcome o = scan_rename_workspace(ctx, d->first, t);
  ctx.query_key = asked;
  for (auto& f : o.files) {
    std::erase_if(f.hits, [](const RenameHit& h) { return h.certainty == HitCertainty::Maybe || h.form != HitForm::Name; });
    for (auto& h : f.hits) h.new_parts = {"", c.suffix};
    if (!f.hits.empty()) c.files.push_back(std::move(f));
  }
  c.file_rename = std::move(o.file_rename);
}

void note_companions(RenameContext& ctx, const RenameTarget& target, bool heirs, RenameOutcome& out) {
  if (const auto policy = discovered_policy(ctx, target.name)) {
    // A policy the application maps itself is found by the map, which the rename follows.
    bool mapped = false;
    for (const auto& path : files_mentioning(ctx, {std::string(short_name(*policy))}))
      if (auto m = model_php_file(ctx, path); m && pairs_classes(Code(*m), target.name, *policy)) mapped = true;
    if (!mapped) {
      RenameCompanion c{"policy", *policy, "Policy", {}, {}, {}};
      rename_along(ctx, c);
      // Kept: an entry in the provider's $policies, which Laravel reads before it guesses.
      const std::string entry = renamed_class(target.name) + " => \\" + *policy + "::class,";
      const std::string provider = "App\\Providers\\AuthServiceProvider";
      std::optional<Pin> pin;
      if (const auto d = find_class_declaration(ctx, provider)) {
        const Code code(*d->first);
        for (const auto& o : d->first->model.occurrences) {
          if (o.target.kind != PhpTarget::Kind::MemberDecl || o.target.member_kind != PhpMemberKind::Property ||
              o.target.index != d->second || o.target.name != "policies")
            continue;
          uint64_t ci = code.at_byte(o.start);
          if (ci == kNoIndex) ci = code.at_byte(o.start > 0 ? o.start - 1 : 0);
          if (ci == kNoIndex || !code.punct(ci + 1, "=")) break;
          uint64_t open = ci + 2;
          if (open + 1 < code.size() && ascii_caseless_eq(code.text(open), "array") && code.punct(open + 1, "(")) ++open;
          if (!code.punct(open, "[") && !code.punct(open, "(")) break;
          Pin p = members_pin(d->first, code.token(open).start, {entry}, "policy");
          p.text.erase(p.text.find_last_not_of("\r\n") + 1);
          if (code.partner(open) == open + 1 && code.token(open + 1).start == code.token(open).end) p.text += " ";
          pin = std::move(p);
          break;
        }
        if (!pin) pin = member_pin(ctx, provider, "", "protected $policies = [" + entry + "];", "policy", true);
      }
      if (pin) c.pins = pin_groups({*pin}, nullptr);
      out.companions.push_back(std::move(c));
    }
  }
  if (const auto factory = discovered_factory(ctx, target.name)) {
    RenameCompanion c{"factory", *factory, "Factory", {}, {}, {}};
    rename_along(ctx, c);
    // Kept: the model names its factory; a subclass still finds its own by its name.
    std::vector<Pin> pins;
    const std::string made = "\\" + *factory + "::new()";
    if (auto p = member_pin(ctx, target.name, "",
                            "protected static function newFactory() { return " +
                                (heirs ? "static::class === self::class ? " + made + " : null" : made) + "; }",
                            "factory"))
      pins.push_back(std::move(*p));
    // The factory then reads its model from $model, no longer from its own name.
    const auto fd = find_class_declaration(ctx, *factory);
    if (fd && !class_declares(fd->first->model.classes[fd->second], PhpMemberKind::Property, "model"))
      if (auto p = member_pin(ctx, *factory, "", "protected $model = " + renamed_class(target.name) + ";", "factory", true))
        pins.push_back(std::move(*p));
    c.pins = pin_groups(std::move(pins), nullptr);
    out.companions.push_back(std::move(c));
  }
}

}  // namespace

void note_eloquent_names(RenameContext& ctx, const RenameTarget& target, RenameOutcome& out) {
  if (target.class_kind != PhpClassKind::Class || !descends_from_relation_base(ctx, target.name)) return;
  const auto d = find_class_declaration(ctx, target.name);
  if (!d) return;
  const ModeledFilePtr& home = d->first;
  const size_t self = d->second;
  const PhpClass& model = home->model.classes[self];
  const std::string base(short_name(target.name));
  const std::string segment = laravel_snake(base);
  const auto declares_method = [&](std::string_view m) { return class_declares(model, PhpMemberKind::Method, m); };

  bool pivot_model = false;
  for (const auto& a : class_ancestors(ctx, target.name)) {
    const std::string la = ascii_lower(a);
    if (la == "pivot" || la.ends_with("\\pivot") || la == "morphpivot" || la.ends_with("\\morphpivot")) pivot_model = true;
  }
  // A pivot model's key is the one its relation gives it, not its name's.
  const Code home_code(*home);
  const auto primary = property_string(home_code, self, "primaryKey");
  const bool key_known = !pivot_model && !declares_method("getForeignKey") && !declares_method("getKeyName") &&
                         !(primary && primary->empty());
  const std::string key = segment + "_" + (primary && !primary->empty() ? *primary : std::string("id"));
  const bool pivots_known = !declares_method("joiningTableSegment");

  // The model's own file first, then the others that name it.
  std::vector<ModeledFilePtr> files{home};
  for (const auto& path : files_mentioning(ctx, {base}))
    if (auto m = model_php_file(ctx, path); m && m != home) files.push_back(std::move(m));

  const auto derived_table = [&](std::string_view cls) {
    return pivot_model ? laravel_snake(short_name(cls)) : laravel_snake(laravel_plural_studly(short_name(cls)));
  };
  std::optional<std::string> table;
  if (!class_declares(model, PhpMemberKind::Property, "table") && !declares_method("getTable")) table = derived_table(target.name);

  // The project's subclasses inherit what is pinned here: each that derives a name from its own
  // class name gets it pinned in its own body, and the model's relations then pin their key and
  // pivot by the methods Laravel derives them with, not by the model's value.
  struct Heir {
    ModeledFilePtr file;
    size_t index = 0;
    OwnNames want;
  };
  std::vector<Heir> heirs;
  for (const auto& h : class_descendants(ctx, target.name)) {
    const auto hd = find_class_declaration(ctx, h);
    if (!hd) continue;
    // A name the subclass, or a class between it and the model, declares is not inherited.
    const auto declared = [&](PhpMemberKind k, std::string_view m) {
      if (class_declares(hd->first->model.classes[hd->second], k, m)) return true;
      for (const auto& a : class_ancestors(ctx, h)) {
        if (ascii_caseless_eq(a, target.name)) break;
        const auto ad = find_class_declaration(ctx, a);
        if (ad && class_declares(ad->first->model.classes[ad->second], k, m)) return true;
      }
      return false;
    };
    Heir heir{hd->first, hd->second, {}};
    if (table && !declared(PhpMemberKind::Property, "table") && !declared(PhpMemberKind::Method, "getTable"))
      heir.want.table = derived_table(h);
    heir.want.key = !declared(PhpMemberKind::Method, "getForeignKey");
    heir.want.segment = !declared(PhpMemberKind::Method, "joiningTableSegment");
    heirs.push_back(std::move(heir));
  }
  const bool heirs_key = std::any_of(heirs.begin(), heirs.end(), [](const Heir& h) { return h.want.key; });
  const bool heirs_segment = std::any_of(heirs.begin(), heirs.end(), [](const Heir& h) { return h.want.segment; });

  std::vector<Pin> pins;
  std::set<std::string> pivots;
  bool morph = false, morph_mapped = false, key_pinned = false, key_by_method = false, segment_by_method = false;
  // Only a file that may call a relation method or set a morph map is lexed again.
  const auto worth_reading = [](const ModeledFile& f) {
    const std::string l = ascii_lower(f.source);
    if (l.find("morphmap") != std::string::npos) return true;
    return l.find("$this") != std::string::npos &&
           (l.find("has") != std::string::npos || l.find("belongstomany") != std::string::npos ||
            l.find("morph") != std::string::npos);
  };
  for (const auto& f : files) {
    if (f != home && !worth_reading(*f)) continue;
    const Code code(*f);
    if (maps_morph(code, target.name)) morph_mapped = true;
    const Bodies bodies = class_bodies(code);
    for (const auto& c : relation_calls(code, bodies)) {
      const PhpClass& owner = f->model.classes[c.cls];
      const bool in_model = f == home && c.cls == self;
      const auto arg_class = [&](size_t i) { return i < c.args.size() ? class_argument(code, c.args[i]) : std::nullopt; };
      const auto related = arg_class(0);
      const bool to_model = related && ascii_caseless_eq(*related, target.name);
      std::map<size_t, std::pair<std::string, std::string_view>> wanted;
      // A key or table is derived where its argument is missing or null.
      const auto derived_at = [&](size_t pos) { return pos > c.args.size() || null_argument(code, c.args[pos - 1]); };
      const auto want_key = [&](size_t pos) {
        if (!key_known || !derived_at(pos)) return;
        wanted[pos] = {php_string(key), "key"};
        key_pinned = true;
      };
      // The model's own relations key on $this->getForeignKey(), which a subclass answers too.
      const auto want_own_key = [&](size_t pos) {
        if (!heirs_key) return want_key(pos);
        if (!key_known || !derived_at(pos)) return;
        key_pinned = key_by_method = true;
      };
      const std::string& m = c.method;
      if (in_model) {
        if (m == "hasone" || m == "hasmany") want_own_key(2);
        if (m == "hasonethrough" || m == "hasmanythrough") want_own_key(3);
        if (m == "belongstomany") want_own_key(3);
        if (m == "morphedbymany") want_own_key(4);
        if (m == "morphone" || m == "morphmany" || m == "morphtomany") morph = true;
      }
      if (to_model) {
        if (m == "belongstomany") want_key(4);
        if (m == "morphtomany") want_key(5);
        if (m == "morphedbymany") morph = true;
      }
      if ((m == "hasonethrough" || m == "hasmanythrough") && arg_class(1) && ascii_caseless_eq(*arg_class(1), target.name))
        want_key(4);
      // The pivot table joins both classes' snake names in sorted order.
      if (m == "belongstomany" && (in_model || to_model) && pivots_known) {
        std::optional<std::string> other;
        if (in_model && related) other = laravel_snake(short_name(*related));
        else if (!in_model) other = laravel_snake(short_name(owner.name));
        if (other) {
          std::vector<std::string> seg{*other, segment};
          std::sort(seg.begin(), seg.end());
          const std::string pivot = ascii_lower(seg[0] + "_" + seg[1]);
          if (derived_at(2)) {
            pivots.insert(pivot);
            if (in_model && heirs_segment) segment_by_method = true;
            else wanted[2] = {php_string(pivot), "pivot"};
          }
        }
      }
      if (!wanted.empty()) pin_arguments(f, code, c, wanted, pins);
    }
  }

  // One edit per class body: the model's, then each subclass's.
  const auto pin_body = [&](const ModeledFilePtr& f, size_t cls, const OwnNames& want) {
    const auto members = own_members(f->model.classes[cls].name, want);
    if (members.empty()) return;
    const Bodies b = class_bodies(Code(*f));
    if (b.range[cls].first == kNoIndex) return;
    pins.push_back(members_pin(f, b.open_byte[cls], members, want.table ? "table" : want.key ? "key" : "pivot"));
  };
  pin_body(home, self, {table, key_by_method, segment_by_method});
  for (auto& h : heirs) {
    h.want.key = h.want.key && key_by_method;
    h.want.segment = h.want.segment && segment_by_method;
    pin_body(h.file, h.index, h.want);
  }

  if (table && pivot_model) {
    out.warnings.push_back("eloquentTable");
    out.derived_table = *table;
  } else if (table) {
    out.warnings.push_back("eloquentNames");
    out.derived_table_and_key = std::pair(*table, key);
  } else if (key_pinned) {
    out.warnings.push_back("eloquentKey");
    out.derived_key = key;
  }
  if (!pivots.empty()) {
    out.warnings.push_back("eloquentPivots");
    out.derived_pivots.assign(pivots.begin(), pivots.end());
  }
  if (morph && !morph_mapped) {
    const auto p = morph_map_pin(ctx, target.name);
    out.warnings.push_back(p ? "eloquentMorphMap" : "eloquentMorph");
    out.morph_type = target.name;
    if (p) pins.push_back(*p);
  }

  // Grouped by file as the hits are: the model's file first, the others by path.
  out.pins = pin_groups(std::move(pins), home);
  note_companions(ctx, target, !heirs.empty(), out);
}

}  // namespace core::php::rename_parts
