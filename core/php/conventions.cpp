/*
 * Turns a profile's JSON text into Conventions and makes them ready for lookup. Reading strips the
 * comments, then walks nested record tables in which a key is paired with a lambda that fills one
 * member. prepare_conventions follows, compiling globs and normalising names; until it has run,
 * file_set is null. Merging appends one set of lists to another, and since
 * component_class_candidates takes the first matching entry, the order of merging decides which
 * entry answers a tag.
 */
#include "core/php/conventions.h"

#include <unicode/ustring.h>

#include "base/utf8.h"
#include "core/json_records.h"
#include "core/jsonc.h"

namespace core::php {

namespace {

using base::JsonReader;

// The caller names T, since it cannot be deduced from a lambda; F is deduced. The lambda is
// captured by copy, so the stored reader does not depend on the argument still existing.
template <typename T, typename F>
RecordField<T> field(std::string_view key, F read) {
  return {key, false, [read](JsonReader& r, T& out) { return read(r, out); }};
}

// A list of records of `type`.
template <typename T>
JsonResult read_records(JsonReader& r, std::vector<T>& out, const RecordType<T>& type) {
  // The table is held by reference, which holds good because the tables passed in are
  // function-local statics. Reject has to be given for each element, as each one is read by a call
  // of its own.
  return read_json_list<T>(r, out, [&type](JsonReader& rr, T& e) {
    return read_json_record(rr, type, e, base::JsonDuplicates::Reject);
  });
}

// Built on the first call and kept until the program ends, like the tables below, so handing out a
// reference is fine. file_set has no key here because it is derived later from "files".
const RecordType<RelativeClasses>& relative_classes_type() {
  static const RecordType<RelativeClasses> t{
      "RelativeClasses",
      {field<RelativeClasses>("files", [](JsonReader& r, RelativeClasses& o) { return read_json_text_list(r, o.files); }),
       field<RelativeClasses>("namespace", [](JsonReader& r, RelativeClasses& o) { return read_json_text(r, o.namespace_name); }),
       field<RelativeClasses>("suffix", [](JsonReader& r, RelativeClasses& o) { return read_json_optional_text(r, o.suffix); }),
       field<RelativeClasses>("member", [](JsonReader& r, RelativeClasses& o) { return read_json_bool(r, o.member); })}};
  return t;
}

const RecordType<RouteGroup>& route_group_type() {
  static const RecordType<RouteGroup> t{
      "RouteGroup",
      {field<RouteGroup>("call", [](JsonReader& r, RouteGroup& o) { return read_json_text(r, o.call); }),
       field<RouteGroup>("verbs", [](JsonReader& r, RouteGroup& o) { return read_json_text_list(r, o.verbs); })}};
  return t;
}

const RecordType<MethodList>& method_list_type() {
  static const RecordType<MethodList> t{
      "MethodList",
      {field<MethodList>("calls", [](JsonReader& r, MethodList& o) { return read_json_text_list(r, o.calls); }),
       field<MethodList>("chain", [](JsonReader& r, MethodList& o) { return read_json_text(r, o.chain); })}};
  return t;
}

const RecordType<Relations>& relations_type() {
  static const RecordType<Relations> t{
      "Relations",
      {field<Relations>("calls", [](JsonReader& r, Relations& o) { return read_json_text_list(r, o.calls); }),
       field<Relations>("ancestors", [](JsonReader& r, Relations& o) { return read_json_text_list(r, o.ancestors); })}};
  return t;
}

const RecordType<Components>& components_type() {
  static const RecordType<Components> t{
      "Components",
      {field<Components>("prefix", [](JsonReader& r, Components& o) { return read_json_text(r, o.prefix); }),
       field<Components>("namespaces", [](JsonReader& r, Components& o) { return read_json_text_list(r, o.namespaces); }),
       field<Components>("directive", [](JsonReader& r, Components& o) { return read_json_optional_text(r, o.directive); })}};
  return t;
}

// The key "namespace" fills namespace_name, since the plain word is reserved in C++. The optional
// texts let an entry leave a name unset, which prepare_conventions preserves.
const RecordType<ClassCall>& class_call_type() {
  static const RecordType<ClassCall> t{
      "ClassCall",
      {field<ClassCall>("function", [](JsonReader& r, ClassCall& o) { return read_json_optional_text(r, o.function); }),
       field<ClassCall>("method", [](JsonReader& r, ClassCall& o) { return read_json_optional_text(r, o.method); }),
       field<ClassCall>("chain", [](JsonReader& r, ClassCall& o) { return read_json_optional_text(r, o.chain); }),
       field<ClassCall>("namespace", [](JsonReader& r, ClassCall& o) { return read_json_optional_text(r, o.namespace_name); }),
       field<ClassCall>("paths", [](JsonReader& r, ClassCall& o) { return read_json_bool(r, o.paths); }),
       field<ClassCall>("returns", [](JsonReader& r, ClassCall& o) { return read_json_bool(r, o.returns); }),
       field<ClassCall>("property", [](JsonReader& r, ClassCall& o) { return read_json_bool(r, o.property); }),
       field<ClassCall>("strings", [](JsonReader& r, ClassCall& o) { return read_json_bool(r, o.strings); })}};
  return t;
}

const RecordType<RoutePaths>& route_paths_type() {
  static const RecordType<RoutePaths> t{
      "RoutePaths", {field<RoutePaths>("files", [](JsonReader& r, RoutePaths& o) { return read_json_text_list(r, o.files); })}};
  return t;
}

// The root lists go through read_records with their element's table. "relations" is a single
// optional record instead, so it has a reader of its own that also takes null.
const RecordType<Conventions>& conventions_type() {
  static const RecordType<Conventions> t{
      "Conventions",
      {field<Conventions>("relativeClasses",
                          [](JsonReader& r, Conventions& o) { return read_records(r, o.relative_classes, relative_classes_type()); }),
       field<Conventions>("routeGroups", [](JsonReader& r, Conventions& o) { return read_records(r, o.route_groups, route_group_type()); }),
       field<Conventions>("methodLists", [](JsonReader& r, Conventions& o) { return read_records(r, o.method_lists, method_list_type()); }),
       field<Conventions>("relations",
                          [](JsonReader& r, Conventions& o) -> JsonResult {
                            // The kind has to be known before anything is read, as null and an
                            // object need different readers.
                            auto kind = r.peek();
                            if (!kind) return std::unexpected(kind.error());
                            if (*kind == base::JsonKind::Null) {
                              o.relations.reset();
                              return r.read_null();
                            }
                            // Read into a local first, so that an error part way through leaves
                            // o.relations as it was.
                            Relations rel;
                            if (auto got = read_json_record(r, relations_type(), rel, base::JsonDuplicates::Reject); !got) return got;
                            o.relations = std::move(rel);
                            return {};
                          }),
       field<Conventions>("components", [](JsonReader& r, Conventions& o) { return read_records(r, o.components, components_type()); }),
       field<Conventions>("classCalls", [](JsonReader& r, Conventions& o) { return read_records(r, o.class_calls, class_call_type()); }),
       field<Conventions>("routePaths", [](JsonReader& r, Conventions& o) { return read_records(r, o.route_paths, route_paths_type()); })}};
  return t;
}

// The outermost table. The language text is stored as read, without a check against known names.
const RecordType<Profile>& profile_type() {
  static const RecordType<Profile> t{
      "Profile",
      {field<Profile>("language", [](JsonReader& r, Profile& o) { return read_json_text(r, o.language); }),
       field<Profile>("conventions", [](JsonReader& r, Profile& o) {
         return read_json_record(r, conventions_type(), o.conventions, base::JsonDuplicates::Reject);
       })}};
  return t;
}

// Only the ends are trimmed: "\App\Models\" becomes "App\Models". Text made of backslashes alone
// becomes empty. Code that joins names with its own "\" relies on this to avoid doubled
// separators.
std::string trim_backslashes(std::string_view s) {
  while (!s.empty() && s.front() == '\\') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  return std::string(s);
}

// Bytes outside A to Z are left alone, so UTF-8 sequences stay whole and the length does not
// change.
void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

// An unset value stays unset rather than turning into an empty name.
void lower_ascii(std::optional<std::string>& s) {
  if (s) lower_ascii(*s);
}

void lower_ascii(std::vector<std::string>& list) {
  for (auto& s : list) lower_ascii(s);
}

// The first character of `word` in its full Unicode upper case, the rest as written.
std::string upper_first(std::string_view word) {
  const auto step = base::decode_utf8({reinterpret_cast<const uint8_t*>(word.data()), word.size()});
  // A word that starts with a malformed sequence is returned untouched.
  if (!step.valid()) return std::string(word);
  UChar in[2];
  int32_t in_len = 0;
  // The macro does no bounds check; two units are enough for any code point, a surrogate pair
  // included.
  U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(step.code_point));
  // Upper case can be longer than its source, as "ß" becomes "SS", hence a buffer and a loop
  // rather than one character. If ICU reports a failure or a longer result, the word is returned
  // as it came.
  UChar up[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t up_len = u_strToUpper(up, 8, in, in_len, "", &status);
  if (U_FAILURE(status) || up_len > 8) return std::string(word);
  std::string out;
  for (int32_t k = 0; k < up_len;) {
    UChar32 c;
    U16_NEXT(up, k, up_len, c);
    base::append_utf8(out, static_cast<char32_t>(c));
  }
  // step.length counts the bytes of the source character, not of its upper case, so "ßa" gives
  // "SSa" and "fooBar" gives "FooBar".
  out.append(word.substr(step.length));
  return out;
}

}  // namespace

std::expected<Profile, std::string> read_convention_profile(std::string_view text) {
  const std::string plain = strip_jsonc(text);
  auto profile = read_json_record_document(plain, profile_type(), base::JsonDuplicates::Reject);
  if (!profile) return std::unexpected(profile.error().text());
  return std::move(*profile);
}

// Success can carry a null pointer, so callers have to tell a failed result from an empty set. The
// first pattern that is refused ends the work and no partial set is returned.
std::expected<std::shared_ptr<const GlobSet>, std::string> compile_anywhere_globs(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return nullptr;
  GlobSetBuilder builder;
  for (const auto& p : patterns) {
    std::string rewritten = p;
    for (char& c : rewritten)
      if (c == '\\') c = '/';
    if (!rewritten.starts_with("**/") && !rewritten.starts_with("/")) rewritten = "**/" + rewritten;
    if (auto added = builder.add(rewritten); !added) return std::unexpected(rewritten + ": " + added.error());
  }
  return std::make_shared<const GlobSet>(builder.build());
}

// Changes its own parameter and returns it, so a glob that does not compile yields only the
// message, never a half-prepared result.
std::expected<Conventions, std::string> prepare_conventions(Conventions c) {
  for (auto& rc : c.relative_classes) {
    auto set = compile_anywhere_globs(rc.files);
    // Tests whether compiling failed, not whether the pointer is null; an empty file list passes
    // and leaves file_set null.
    if (!set) return std::unexpected(set.error());
    rc.file_set = std::move(*set);
    rc.namespace_name = trim_backslashes(rc.namespace_name);
  }
  for (auto& rp : c.route_paths) {
    auto set = compile_anywhere_globs(rp.files);
    if (!set) return std::unexpected(set.error());
    rp.file_set = std::move(*set);
  }
  // PHP ignores ASCII case in function and method names, so lower-cased entries can be matched
  // against a lower-cased call by plain comparison.
  for (auto& g : c.route_groups) {
    lower_ascii(g.call);
    lower_ascii(g.verbs);
  }
  for (auto& m : c.method_lists) {
    lower_ascii(m.calls);
    lower_ascii(m.chain);
  }
  if (c.relations) {
    lower_ascii(c.relations->calls);
    lower_ascii(c.relations->ancestors);
  }
  // The prefix is deliberately not changed here: component_class_candidates compares it with the
  // tag byte for byte.
  for (auto& comp : c.components) {
    for (auto& ns : comp.namespaces) ns = trim_backslashes(ns);
    lower_ascii(comp.directive);
  }
  for (auto& cc : c.class_calls) {
    lower_ascii(cc.function);
    lower_ascii(cc.method);
    lower_ascii(cc.chain);
    // An unset namespace stays unset, but one written as "\" becomes a set, empty text; the two
    // remain distinct.
    if (cc.namespace_name) cc.namespace_name = trim_backslashes(*cc.namespace_name);
  }
  return c;
}

// Target entries stay ahead of the appended ones and duplicates are kept. The two arguments must
// be different objects, because insert may not be given iterators into the vector it is growing.
// Compiled glob sets are shared between the copies, not rebuilt.
void merge_convention_profile(Conventions& target, const Conventions& source) {
  const auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
  append(target.relative_classes, source.relative_classes);
  append(target.route_groups, source.route_groups);
  append(target.method_lists, source.method_lists);
  append(target.components, source.components);
  append(target.class_calls, source.class_calls);
  append(target.route_paths, source.route_paths);
  // Relations are taken whole or not at all; the calls and ancestors of two profiles are never
  // combined.
  if (!target.relations) target.relations = source.relations;
}

std::vector<std::string> component_class_candidates(const std::vector<Components>& components, std::string_view tag) {
  const Components* entry = nullptr;
  for (const auto& c : components) {
    // The first match wins, not the longest. With "x-" listed before "x-ui-", the tag
    // "x-ui-button" is handled by "x-" and leaves "ui-button". An empty prefix matches every tag.
    if (tag.starts_with(c.prefix)) {
      entry = &c;
      break;
    }
  }
  if (!entry || tag.size() == entry->prefix.size()) return {};
  const std::string_view rest = tag.substr(entry->prefix.size());
  // A tag such as "x-mail::button" gets no candidates, even though its prefix matched.
  if (rest.find("::") != std::string_view::npos) return {};
  std::string joined;
  size_t from = 0;
  // Dots separate namespace levels, and "-" and "_" separate words within a level:
  // "forms.text-input" becomes "Forms\TextInput".
  for (bool first = true;; first = false) {
    const size_t dot = rest.find('.', from);
    const std::string_view piece = rest.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (!first) joined += '\\';
    size_t w = 0;
    // After the last word w is one past the piece's size, which ends the loop. Empty words are
    // skipped, so "a--b" gives "AB".
    while (w <= piece.size()) {
      size_t stop = piece.find_first_of("-_", w);
      if (stop == std::string_view::npos) stop = piece.size();
      if (stop > w) joined += upper_first(piece.substr(w, stop - w));
      w = stop + 1;
    }
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  std::vector<std::string> out;
  // One candidate per namespace, in list order, with no check that the class exists.
  // "App\View\Components" and "Forms\TextInput" give "App\View\Components\Forms\TextInput". The
  // namespaces need to be trimmed beforehand, or the separator is doubled.
  for (const auto& ns : entry->namespaces) out.push_back(ns + "\\" + joined);
  return out;
}

}  // namespace core::php
