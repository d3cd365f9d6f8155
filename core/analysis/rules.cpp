/*
 * Turns the JSON text of a rule set into a Rules value, driven by tables: each record type has a
 * function returning a static table that pairs its keys with small reader functions. read_rules
 * starts at the root table, and the readers descend into nested tables, filling the record they
 * are handed; a fault is passed up as a value and ends the reading. A section's source takes two
 * steps, because the table to use depends on its `kind` member: the other members are first noted
 * as stretches of text and read once the kind is known. conditions_from_json builds conditions
 * from an already parsed tree instead, and must keep the same keys and order as the text reader.
 */
#include "core/analysis/rules.h"

#include <functional>

#include <fmt/format.h>

#include "core/json_records.h"

namespace core::analysis {

namespace {

using base::JsonKind;
using base::JsonReader;
using base::JsonTextError;
using base::JsonTextPos;

// Wraps an error so that a failed peek, next_key or read_string, each with its own success type,
// can be returned from a function whose result is JsonResult.
std::unexpected<JsonTextError> fail(JsonTextError e) { return std::unexpected(std::move(e)); }

// Position 0, 0 marks a fault without a place. It serves faults found after the value was read
// through, and those met in a cut-out piece of text, where a position would count from the start
// of the piece.
JsonTextError unplaced(std::string message) { return {std::move(message), JsonTextPos{0, 0}}; }

// Field builders over a member pointer.
template <typename T>
RecordField<T> text(std::string_view key, std::string T::*m, bool required = false) {
  // The member pointer is captured by value and the record comes in with each call, so one static
  // table serves every record of its type.
  return {key, required, [m](JsonReader& r, T& o) { return read_json_text(r, o.*m); }};
}
template <typename T>
RecordField<T> opt_text(std::string_view key, std::optional<std::string> T::*m) {
  // The optional target keeps a key that was not given apart from one given as an empty text.
  return {key, false, [m](JsonReader& r, T& o) { return read_json_optional_text(r, o.*m); }};
}
template <typename T>
RecordField<T> boolean(std::string_view key, bool T::*m) {
  return {key, false, [m](JsonReader& r, T& o) { return read_json_bool(r, o.*m); }};
}
template <typename T>
RecordField<T> any(std::string_view key, nlohmann::json T::*m, bool required = false) {
  // The value is kept as a JSON tree; its shape is not checked here, so whoever uses the member
  // has to do that.
  return {key, required, [m](JsonReader& r, T& o) { return read_json_any(r, o.*m); }};
}
template <typename T>
RecordField<T> texts(std::string_view key, std::vector<std::string> T::*m, bool required = false) {
  return {key, required, [m](JsonReader& r, T& o) { return read_json_text_list(r, o.*m); }};
}

JsonResult read_optional_bool(JsonReader& r, std::optional<bool>& out) {
  // Three outcomes: null clears the value, true and false set it. The flag is read into a local
  // first, so a failed read leaves `out` as it was.
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == JsonKind::Null) {
    out.reset();
    return r.read_null();
  }
  bool b = false;
  if (auto got = read_json_bool(r, b); !got) return got;
  out = b;
  return {};
}

// A list whose elements are records of `type`.
template <typename T>
JsonResult read_records(JsonReader& r, std::vector<T>& out, const RecordType<T>& type, bool buffered = false) {
  // `buffered` is passed on to each element's record. The readers that run on a source's set-aside
  // members pass true and the others leave it false, so a new nested reader has to follow the side
  // it is on.
  return read_json_list<T>(r, out, [&](JsonReader& rr, T& e) {
    return read_json_record(rr, type, e, base::JsonDuplicates::KeepLast, buffered);
  });
}

// Null, or one record.
template <typename T>
JsonResult read_optional_record(JsonReader& r, std::optional<T>& out, const RecordType<T>& type, bool buffered = false) {
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == JsonKind::Null) {
    out.reset();
    return r.read_null();
  }
  // Read into a fresh value and moved over only on success: a failed read leaves `out` unchanged,
  // and nothing of an earlier record mixes into the new one.
  T value{};
  if (auto got = read_json_record(r, type, value, base::JsonDuplicates::KeepLast, buffered); !got) return got;
  out = std::move(value);
  return {};
}

// A text, or a list of texts; anything else is one untagged fault without a position.
JsonResult read_one_or_many(JsonReader& r, std::vector<std::string>& out) {
  // The whole value is taken as a tree before its shape is looked at. "a" gives one entry and
  // ["a", "b"] gives two; an empty list is accepted and gives none, while null is a fault.
  auto v = r.read_value(base::JsonDuplicates::KeepLast);
  if (!v) return fail(v.error());
  out.clear();
  if (v->is_string()) {
    out.push_back(v->get<std::string>());
    return {};
  }
  if (v->is_array()) {
    for (const auto& e : *v) {
      if (!e.is_string()) {
        // Drops the texts gathered before the bad element, so ["a", 1] leaves an empty list and
        // not half of one.
        out.clear();
        return fail(unplaced("data did not match any variant of untagged enum OneOrMany"));
      }
      out.push_back(e.get<std::string>());
    }
    return {};
  }
  return fail(unplaced("data did not match any variant of untagged enum OneOrMany"));
}

// ---- records

const RecordType<Condition>& condition_type() {
  // The order of these fields is the order of kConditionKeys and of the cases in condition_slot; a
  // key added here needs its place in both. `empty` and `exists` are optional flags, so that false
  // stays apart from not given.
  static const RecordType<Condition> t{"Condition", {opt_text<Condition>("fact", &Condition::fact), opt_text<Condition>("section", &Condition::section),
                    opt_text<Condition>("field", &Condition::field), opt_text<Condition>("name", &Condition::name),
                    opt_text<Condition>("is", &Condition::is), opt_text<Condition>("not", &Condition::not_),
                    {"empty", false, [](JsonReader& r, Condition& o) { return read_optional_bool(r, o.empty); }},
                    opt_text<Condition>("matches", &Condition::matches),
                    opt_text<Condition>("atLeast", &Condition::at_least), opt_text<Condition>("below", &Condition::below),
                    opt_text<Condition>("file", &Condition::file),
                    {"exists", false, [](JsonReader& r, Condition& o) { return read_optional_bool(r, o.exists); }}}};
  return t;
}

JsonResult read_when(JsonReader& r, std::vector<Condition>& out) {
  return read_records(r, out, condition_type());
}

const RecordType<JsonAt>& json_at_type() {
  static const RecordType<JsonAt> t{"JsonAt", {text<JsonAt>("file", &JsonAt::file, true), text<JsonAt>("pointer", &JsonAt::pointer, true),
                 opt_text<JsonAt>("join", &JsonAt::join)}};
  return t;
}

const RecordType<RegexAt>& regex_at_type() {
  static const RecordType<RegexAt> t{"RegexAt",
                                     {text<RegexAt>("file", &RegexAt::file, true), text<RegexAt>("regex", &RegexAt::regex, true)}};
  return t;
}

const RecordType<Detect>& detect_type() {
  // The readers for `any` and `unless` call detect_type again, but only while a document is read,
  // when the static is complete. A direct call inside the initialiser would enter the static's own
  // initialisation a second time, which the language does not allow.
  static const RecordType<Detect> t{"Detect",
      {texts<Detect>("files", &Detect::files),
       {"json", false, [](JsonReader& r, Detect& o) { return read_records(r, o.json, json_at_type()); }},
       {"regex", false, [](JsonReader& r, Detect& o) { return read_records(r, o.regex, regex_at_type()); }},
       {"any", false, [](JsonReader& r, Detect& o) { return read_records(r, o.any, detect_type()); }},
       {"unless", false, [](JsonReader& r, Detect& o) -> JsonResult {
          // A Detect cannot hold another Detect by value, so the nested one is moved into a
          // shared, constant object. Copies of the outer rule share it, and null in the text
          // becomes a null pointer, which walk_detect tests for.
          std::optional<Detect> d;
          if (auto got = read_optional_record(r, d, detect_type()); !got) return got;
          o.unless = d ? std::make_shared<const Detect>(std::move(*d)) : nullptr;
          return {};
        }}}};
  return t;
}

const RecordType<LockAt>& lock_at_type() {
  static const RecordType<LockAt> t{"LockAt", {{"file", true, [](JsonReader& r, LockAt& o) { return read_one_or_many(r, o.file); }},
                 {"lists", false, [](JsonReader& r, LockAt& o) {
                    // Emptied before the read, so that the lists in the text replace whatever the
                    // member held to begin with.
                    o.lists.clear();
                    return read_json_text_list(r, o.lists);
                  }},
                 text<LockAt>("name", &LockAt::name)}};
  return t;
}

const RecordType<ValueRule>& value_rule_type() {
  // No field is required here, so the table alone does not refuse a rule that names no way of
  // getting a value.
  static const RecordType<ValueRule> t{"ValueRule",
      {{"env", false, [](JsonReader& r, ValueRule& o) { return read_one_or_many(r, o.env); }},
       {"json", false, [](JsonReader& r, ValueRule& o) { return read_optional_record(r, o.json, json_at_type()); }},
       {"lock", false, [](JsonReader& r, ValueRule& o) { return read_optional_record(r, o.lock, lock_at_type()); }},
       {"regex", false, [](JsonReader& r, ValueRule& o) { return read_optional_record(r, o.regex, regex_at_type()); }},
       opt_text<ValueRule>("template", &ValueRule::template_text), opt_text<ValueRule>("exists", &ValueRule::exists),
       {"when", false, [](JsonReader& r, ValueRule& o) { return read_when(r, o.when); }},
       {"value", false, [](JsonReader& r, ValueRule& o) -> JsonResult {
          // Read into a local tree so that null can be told from a real value: null leaves the
          // rule without a value, while false and 0 are kept as values.
          nlohmann::json v;
          if (auto got = read_json_any(r, v); !got) return got;
          if (v.is_null())
            o.value.reset();
          else
            o.value = std::move(v);
          return {};
        }}}};
  return t;
}

JsonResult read_value_rules(JsonReader& r, std::vector<ValueRule>& out) {
  return read_records(r, out, value_rule_type());
}

const RecordType<FactRule>& fact_rule_type() {
  static const RecordType<FactRule> t{"FactRule", {text<FactRule>("id", &FactRule::id, true), any<FactRule>("label", &FactRule::label),
                   {"from", true, [](JsonReader& r, FactRule& o) { return read_value_rules(r, o.from); }},
                   boolean<FactRule>("hidden", &FactRule::hidden)}};
  return t;
}

const RecordType<WarningRule>& warning_rule_type() {
  static const RecordType<WarningRule> t{"WarningRule", {text<WarningRule>("level", &WarningRule::level),
                      {"when", true, [](JsonReader& r, WarningRule& o) { return read_when(r, o.when); }},
                      any<WarningRule>("message", &WarningRule::message, true)}};
  return t;
}

// ---- field rules (read only from a source's set-aside members)

const RecordType<FieldRule>& field_rule_type();

JsonResult read_pairs(JsonReader& r, std::vector<std::pair<std::string, std::string>>& out) {
  // Each element must be an array of exactly two texts. The length is checked by hand, with one
  // message for too few elements and another for too many.
  return read_json_list<std::pair<std::string, std::string>>(
      r, out, [](JsonReader& rr, std::pair<std::string, std::string>& p) -> JsonResult {
        auto kind = rr.peek();
        if (!kind) return fail(kind.error());
        if (*kind != JsonKind::Array) return fail(json_type_error(rr, "a tuple of size 2"));
        if (auto b = rr.begin_array(); !b) return b;
        // Pointers to both halves of the pair let one loop fill them in order, with the index
        // doubling as the count of elements read so far.
        std::string* slots[2] = {&p.first, &p.second};
        for (size_t i = 0; i < 2; ++i) {
          auto more = rr.next_element();
          if (!more) return fail(more.error());
          if (!*more) {
            if (auto e = rr.end_array(); !e) return e;
            // Here `i` is the number of elements found: [] reports length 0 and ["a"] reports
            // length 1. The array is closed first, so a fault in its ending is reported before the
            // length.
            return fail(unplaced(fmt::format("invalid length {}, expected a tuple of size 2", i)));
          }
          if (auto got = read_json_text(rr, *slots[i]); !got) return got;
        }
        // Surplus elements are passed over but counted, so that the message gives the real length:
        // ["a", "b", "c", "d"] ends with a total of 4. A malformed surplus element is reported
        // before the length is.
        size_t total = 2;
        for (;;) {
          auto more = rr.next_element();
          if (!more) return fail(more.error());
          if (!*more) break;
          ++total;
          if (auto s = rr.skip_value(base::JsonDuplicates::KeepLast); !s) return s;
        }
        if (auto e = rr.end_array(); !e) return e;
        if (total > 2) return fail(unplaced(fmt::format("invalid length {}, expected {}", total, json_elements_in_sequence(2))));
        return {};
      });
}

const RecordType<MountRule>& mount_type() {
  static const RecordType<MountRule> t{"MountRule",
      {text<MountRule>("regex", &MountRule::regex, true), text<MountRule>("flags", &MountRule::flags),
       texts<MountRule>("in", &MountRule::in), opt_text<MountRule>("name", &MountRule::name),
       opt_text<MountRule>("key", &MountRule::key), text<MountRule>("value", &MountRule::value),
       opt_text<MountRule>("parent", &MountRule::parent), opt_text<MountRule>("file", &MountRule::file),
       texts<MountRule>("import", &MountRule::import), texts<MountRule>("ext", &MountRule::ext)}};
  return t;
}

const RecordType<ScopeRule>& scope_type() {
  static const RecordType<ScopeRule> t{"ScopeRule",
      {opt_text<ScopeRule>("open", &ScopeRule::open), text<ScopeRule>("flags", &ScopeRule::flags),
       text<ScopeRule>("body", &ScopeRule::body), opt_text<ScopeRule>("before", &ScopeRule::before),
       opt_text<ScopeRule>("read", &ScopeRule::read), text<ScopeRule>("template", &ScopeRule::template_text),
       opt_text<ScopeRule>("join", &ScopeRule::join), boolean<ScopeRule>("last", &ScopeRule::last),
       opt_text<ScopeRule>("unresolved", &ScopeRule::unresolved),
       {"mount", false, [](JsonReader& r, ScopeRule& o) { return read_optional_record(r, o.mount, mount_type(), true); }},
       boolean<ScopeRule>("after", &ScopeRule::after)}};
  return t;
}

const RecordType<FieldRule>& field_rule_type() {
  // The order of the fields is part of the format, since a rule may be written as a sequence; new
  // fields therefore go at the end. The `or` reader calls this function again while reading, so
  // rules can be nested to further levels.
  static const RecordType<FieldRule> t{"FieldRule",
      {opt_text<FieldRule>("regex", &FieldRule::regex), text<FieldRule>("flags", &FieldRule::flags),
       opt_text<FieldRule>("template", &FieldRule::template_text), boolean<FieldRule>("all", &FieldRule::all),
       opt_text<FieldRule>("split", &FieldRule::split), opt_text<FieldRule>("path", &FieldRule::path),
       texts<FieldRule>("strip", &FieldRule::strip), texts<FieldRule>("suffix", &FieldRule::suffix),
       opt_text<FieldRule>("sep", &FieldRule::sep), opt_text<FieldRule>("from", &FieldRule::from),
       opt_text<FieldRule>("transform", &FieldRule::transform), texts<FieldRule>("drop", &FieldRule::drop),
       {"replace", false, [](JsonReader& r, FieldRule& o) { return read_pairs(r, o.replace); }},
       boolean<FieldRule>("unique", &FieldRule::unique), boolean<FieldRule>("whole", &FieldRule::whole),
       opt_text<FieldRule>("compose", &FieldRule::compose), opt_text<FieldRule>("fact", &FieldRule::fact),
       opt_text<FieldRule>("pointer", &FieldRule::pointer), boolean<FieldRule>("keys", &FieldRule::keys),
       opt_text<FieldRule>("enclosing", &FieldRule::enclosing),
       {"or", false, [](JsonReader& r, FieldRule& o) -> JsonResult {
          // Held through a shared pointer because a rule cannot contain itself by value; null in
          // the text leaves no alternative rule.
          std::optional<FieldRule> f;
          if (auto got = read_optional_record(r, f, field_rule_type(), true); !got) return got;
          o.or_rule = f ? std::make_shared<const FieldRule>(std::move(*f)) : nullptr;
          return {};
        }},
       // Last, so that the positions of a rule written as a sequence stay as they were.
       opt_text<FieldRule>("in", &FieldRule::in),
       {"scope", false, [](JsonReader& r, FieldRule& o) -> JsonResult {
          std::optional<ScopeRule> s;
          if (auto got = read_optional_record(r, s, scope_type(), true); !got) return got;
          o.scope = s ? std::make_shared<const ScopeRule>(std::move(*s)) : nullptr;
          return {};
        }},
       opt_text<FieldRule>("quote", &FieldRule::quote), opt_text<FieldRule>("over", &FieldRule::over),
       boolean<FieldRule>("outer", &FieldRule::outer)}};
  return t;
}

JsonResult read_field_map(JsonReader& r, FieldMap& out) {
  // The keys are free names, so no table fits and the object is walked by hand. Null is refused
  // here, unlike in the optional records.
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind != JsonKind::Object) return fail(json_type_error(r, "a map"));
  if (auto b = r.begin_object(); !b) return b;
  for (;;) {
    auto key = r.next_key();
    if (!key) return fail(key.error());
    if (!*key) break;
    if (auto c = r.colon(); !c) return c;
    // A new rule for each key: when a name comes twice, the later rule replaces the earlier one
    // whole, and no field of the first survives in it.
    FieldRule f;
    if (auto got = read_json_record(r, field_rule_type(), f, base::JsonDuplicates::KeepLast, true); !got) return got;
    out.insert_or_assign(std::move(**key), std::move(f));
  }
  return r.end_object();
}

JsonResult read_name_rule(JsonReader& r, std::optional<NameRule>& out) {
  // Three shapes are taken: null for no name, a text, or a field rule. The first two are settled
  // by the peeked kind alone; whatever else comes is tried as a field rule.
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == JsonKind::Null) {
    out.reset();
    return r.read_null();
  }
  if (*kind == JsonKind::String) {
    auto s = r.read_string();
    if (!s) return fail(s.error());
    out = NameRule(std::move(*s));
    return {};
  }
  // Read on a copy so that a failed attempt still leaves the value read through.
  size_t start = r.offset();
  if (auto s = r.skip_value(base::JsonDuplicates::KeepLast); !s) return s;
  // The offsets before and after the skip bound the value's text, so the second reader sees this
  // one value and the outer reader already stands behind it, whatever the attempt gives.
  std::string_view span = r.text().substr(start, r.offset() - start);
  JsonReader sub(span);
  FieldRule f;
  // The fault inside the field rule is replaced by one general message. Faults that the skip above
  // finds are returned as they are.
  if (auto got = read_json_record(sub, field_rule_type(), f, base::JsonDuplicates::KeepLast, true); !got)
    return fail(unplaced("data did not match any variant of untagged enum NameRule"));
  out = NameRule(std::move(f));
  return {};
}

// ---- sources

const RecordType<FilesSource>& files_type() {
  // The table's name ends up in messages: read_set_aside puts it after "struct", as in "struct
  // variant SourceRule::Files with 9 elements".
  static const RecordType<FilesSource> t{"variant SourceRule::Files",
      {texts<FilesSource>("include", &FilesSource::include, true), texts<FilesSource>("exclude", &FilesSource::exclude),
       opt_text<FilesSource>("match", &FilesSource::match), opt_text<FilesSource>("skip", &FilesSource::skip),
       boolean<FilesSource>("read", &FilesSource::read),
       {"name", false, [](JsonReader& r, FilesSource& o) { return read_optional_record(r, o.name, field_rule_type(), true); }},
       {"fields", false, [](JsonReader& r, FilesSource& o) { return read_field_map(r, o.fields); }},
       opt_text<FilesSource>("line", &FilesSource::line), opt_text<FilesSource>("keep", &FilesSource::keep)}};
  return t;
}

// A row of a table: an object of texts, one of them "key".
JsonResult read_each_row(JsonReader& r, EachRow& out) {
  // `out` must come in empty, because the duplicate check below looks through its values. The
  // pairs stay in the order they were written, and `key` is kept among them like the other
  // columns.
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind != JsonKind::Object) return fail(json_type_error(r, "a map"));
  if (auto b = r.begin_object(); !b) return b;
  bool keyed = false;
  for (;;) {
    auto key = r.next_key();
    if (!key) return fail(key.error());
    if (!*key) break;
    if (auto c = r.colon(); !c) return c;
    // A repeated column is refused here, while read_field_map lets the later one win. The scan
    // runs over the columns read so far in this row.
    for (const auto& [k, v] : out.values)
      if (k == **key) return fail(unplaced("duplicate field `" + k + "`"));
    std::string value;
    if (auto got = read_json_text(r, value); !got) return got;
    // Must come before the next line, which moves the key's text away.
    keyed = keyed || **key == "key";
    out.values.emplace_back(std::move(**key), std::move(value));
  }
  if (auto e = r.end_object(); !e) return e;
  if (!keyed) return fail(unplaced("missing field `key`"));
  return {};
}

const RecordType<EachRule>& each_type() {
  static const RecordType<EachRule> t{"EachRule",
      {text<EachRule>("keys", &EachRule::keys, true), opt_text<EachRule>("except", &EachRule::except),
       {"rows", true, [](JsonReader& r, EachRule& o) { return read_json_list<EachRow>(r, o.rows, read_each_row); }},
       opt_text<EachRule>("name", &EachRule::name),
       {"fields", false, [](JsonReader& r, EachRule& o) { return read_field_map(r, o.fields); }}}};
  return t;
}

const RecordType<MatchesSource>& matches_type() {
  static const RecordType<MatchesSource> t{"variant SourceRule::Matches",
      {texts<MatchesSource>("include", &MatchesSource::include, true), texts<MatchesSource>("exclude", &MatchesSource::exclude),
       text<MatchesSource>("regex", &MatchesSource::regex, true), text<MatchesSource>("flags", &MatchesSource::flags),
       {"name", false, [](JsonReader& r, MatchesSource& o) -> JsonResult {
          // Going through an optional text lets null be accepted: it then gives "$1", the same as
          // writing that name out.
          std::optional<std::string> s;
          if (auto got = read_json_optional_text(r, s); !got) return got;
          o.name = s.value_or("$1");
          return {};
        }},
       {"fields", false, [](JsonReader& r, MatchesSource& o) { return read_field_map(r, o.fields); }},
       // Last, so that the positions of a source written as a sequence stay as they were.
       {"each", false, [](JsonReader& r, MatchesSource& o) { return read_optional_record(r, o.each, each_type(), true); }},
       opt_text<MatchesSource>("keep", &MatchesSource::keep)}};
  return t;
}

const RecordType<EnvSource>& env_type() {
  static const RecordType<EnvSource> t{"variant SourceRule::Env",
      {text<EnvSource>("file", &EnvSource::file, true),
       {"example", false, [](JsonReader& r, EnvSource& o) { return read_one_or_many(r, o.example); }},
       opt_text<EnvSource>("secret", &EnvSource::secret), opt_text<EnvSource>("only", &EnvSource::only)}};
  return t;
}

const RecordType<JsonEntries>& json_entries_type() {
  static const RecordType<JsonEntries> t{"JsonEntries",
      {text<JsonEntries>("pointer", &JsonEntries::pointer, true), opt_text<JsonEntries>("tag", &JsonEntries::tag),
       {"name", false, [](JsonReader& r, JsonEntries& o) { return read_name_rule(r, o.name); }},
       {"fields", false, [](JsonReader& r, JsonEntries& o) { return read_field_map(r, o.fields); }}}};
  return t;
}

const RecordType<JsonSource>& json_source_type() {
  // `installed` shares its table with the `lock` of a value rule, so a change to lock_at_type
  // reaches both.
  static const RecordType<JsonSource> t{"variant SourceRule::Json",
      {{"file", true, [](JsonReader& r, JsonSource& o) { return read_one_or_many(r, o.file); }},
       {"entries", true, [](JsonReader& r, JsonSource& o) { return read_records(r, o.entries, json_entries_type(), true); }},
       {"installed", false, [](JsonReader& r, JsonSource& o) {
          return read_optional_record(r, o.installed, lock_at_type(), true);
        }}}};
  return t;
}

// One member of a source put aside unread: the half-open range [start, end) of its value in the
// outer reader's text. It holds offsets only and is of use just as long as that text is there.
struct Span {
  std::string key;  // empty in the array form
  size_t start = 0, end = 0;
};

// The record of a kind from the set-aside members, each re-read from its own text.
template <typename T>
JsonResult read_set_aside(const JsonReader& outer, const RecordType<T>& type, const std::vector<Span>& members, bool array_form,
                          T& out) {
  const size_t n = type.fields.size();
  const std::string length = fmt::format("struct {} with {} elements", type.name, n);
  // Each member gets a reader over its own piece of text, whose positions count from the start of
  // that piece. Only the message is therefore kept, and the position is dropped.
  auto read_span = [&](const RecordField<T>& f, const Span& s) -> JsonResult {
    JsonReader sub(outer.text().substr(s.start, s.end - s.start));
    if (auto got = f.read(sub, out); !got) return fail(unplaced(got.error().message));
    return {};
  };
  if (array_form) {
    // In the array form a member's index picks its field, the kind not being counted. Too many
    // members are refused before any is read, since there would be no field for the last ones.
    if (members.size() > n) return fail(unplaced(fmt::format("invalid length {}, expected {}", members.size(), json_elements_in_sequence(n))));
    for (size_t i = 0; i < members.size(); ++i)
      if (auto got = read_span(type.fields[i], members[i]); !got) return got;
    // A short array is fine as long as the fields left over are optional. For the env table,
    // ["env", ".env"] fills `file` and passes, while ["env"] has no members and reports length 0.
    for (size_t k = members.size(); k < n; ++k)
      if (type.fields[k].required)
        return fail(unplaced(fmt::format("invalid length {}, expected {}", members.size(), length)));
    return {};
  }
  std::vector<bool> seen(n, false);
  for (const auto& s : members) {
    size_t which = 0;
    while (which < n && type.fields[which].key != s.key) ++which;
    // A key the table does not know is ignored, even when it comes twice; its value was passed
    // over by read_source and is not read again.
    if (which == n) continue;
    // A known key given twice is refused before its second value is read, so the first is not
    // overwritten.
    if (seen[which]) return fail(unplaced("duplicate field `" + s.key + "`"));
    seen[which] = true;
    if (auto got = read_span(type.fields[which], s); !got) return got;
  }
  // Can only be judged after the last member, as they come in any order. The first missing field
  // in table order is the one reported.
  for (size_t k = 0; k < n; ++k)
    if (type.fields[k].required && !seen[k]) return fail(unplaced("missing field `" + std::string(type.fields[k].key) + "`"));
  return {};
}

// A further kind needs its name and its place in the message in read_kind, a table of fields, and
// a case in the switch of read_source.
enum class Kind { Files, Matches, Env, Json };

std::expected<Kind, JsonTextError> read_kind(JsonReader& r) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  // Peeked before reading, so that a number or an object in this place gives a fault about the
  // expected identifier.
  if (*kind != JsonKind::String) return std::unexpected(json_type_error(r, "variant identifier"));
  auto s = r.read_string();
  if (!s) return std::unexpected(s.error());
  if (*s == "files") return Kind::Files;
  if (*s == "matches") return Kind::Matches;
  if (*s == "env") return Kind::Env;
  if (*s == "json") return Kind::Json;
  return std::unexpected(
      r.error_here(fmt::format("unknown variant `{}`, expected one of `files`, `matches`, `env`, `json`", *s)));
}

// The kind first, wherever it stands; the other members wait for it.
JsonResult read_source(JsonReader& r, SourceRule& out) {
  // Takes an object or an array. For {"file": "a", "kind": "env"} the range of "a" is noted under
  // `file`, the kind is then read as Env, and only after the closing brace is "a" read through the
  // env table.
  auto k = r.peek();
  if (!k) return fail(k.error());
  std::optional<Kind> kind;
  std::vector<Span> members;
  bool array_form = false;
  // The reader may still stand on white space before a value; this moves the start to the value
  // itself, so that the noted range holds nothing else. The four characters are the white space of
  // JSON.
  auto ws_from = [&](size_t i) {
    std::string_view t = r.text();
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
  };
  if (*k == JsonKind::Array) {
    array_form = true;
    if (auto b = r.begin_array(); !b) return b;
    auto more = r.next_element();
    if (!more) return fail(more.error());
    if (!*more) {
      if (auto e = r.end_array(); !e) return e;
      return fail(r.error_here("missing field `kind`"));
    }
    // In the array form the kind has to be the first element, since the other elements have no key
    // to tell them apart.
    auto got = read_kind(r);
    if (!got) return fail(got.error());
    kind = *got;
    for (;;) {
      auto next = r.next_element();
      if (!next) return fail(next.error());
      if (!*next) break;
      size_t start = ws_from(r.offset());
      if (auto s = r.skip_value(base::JsonDuplicates::KeepLast); !s) return s;
      members.push_back({"", start, r.offset()});
    }
    if (auto e = r.end_array(); !e) return e;
  } else if (*k == JsonKind::Object) {
    if (auto b = r.begin_object(); !b) return b;
    for (;;) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      // A second `kind` is refused even if it names the same one. Other repeated keys are left to
      // read_set_aside, which knows the fields of the kind. Skipping white space first places the
      // fault at the next character that is not blank.
      if (**key == "kind" && kind) {
        r.skip_ws();
        return fail(r.error_here("duplicate field `kind`"));
      }
      if (auto c = r.colon(); !c) return c;
      if (**key == "kind") {
        auto got = read_kind(r);
        if (!got) return fail(got.error());
        kind = *got;
        // Keeps the kind out of the members, which hold just what the table of that kind is asked
        // about.
        continue;
      }
      size_t start = ws_from(r.offset());
      if (auto s = r.skip_value(base::JsonDuplicates::KeepLast); !s) return s;
      members.push_back({std::move(**key), start, r.offset()});
    }
    if (auto e = r.end_object(); !e) return e;
    // Checked after the whole object, because the kind may be its last member. Past this line
    // `kind` is set in both forms, which the switch relies on.
    if (!kind) return fail(r.error_here("missing field `kind`"));
  } else {
    return fail(json_type_error(r, "internally tagged enum SourceRule"));
  }
  // Each case reads into a local of its own type and assigns it only when all of it was read, so a
  // fault leaves `out` as it was.
  switch (*kind) {
    case Kind::Files: {
      FilesSource s;
      if (auto got = read_set_aside(r, files_type(), members, array_form, s); !got) return got;
      out = std::move(s);
      break;
    }
    case Kind::Matches: {
      MatchesSource s;
      if (auto got = read_set_aside(r, matches_type(), members, array_form, s); !got) return got;
      out = std::move(s);
      break;
    }
    case Kind::Env: {
      EnvSource s;
      if (auto got = read_set_aside(r, env_type(), members, array_form, s); !got) return got;
      out = std::move(s);
      break;
    }
    case Kind::Json: {
      JsonSource s;
      if (auto got = read_set_aside(r, json_source_type(), members, array_form, s); !got) return got;
      out = std::move(s);
      break;
    }
  }
  return {};
}

const RecordType<SectionRule>& section_rule_type() {
  // `source` has its own reader because its fields depend on its kind; the `when` list is read as
  // in value rules and warnings.
  static const RecordType<SectionRule> t{"SectionRule",
      {text<SectionRule>("id", &SectionRule::id, true), any<SectionRule>("name", &SectionRule::name),
       text<SectionRule>("icon", &SectionRule::icon), text<SectionRule>("group", &SectionRule::group),
       {"source", true, [](JsonReader& r, SectionRule& o) { return read_source(r, o.source); }},
       any<SectionRule>("columns", &SectionRule::columns), any<SectionRule>("live", &SectionRule::live),
       {"when", false, [](JsonReader& r, SectionRule& o) { return read_when(r, o.when); }},
       boolean<SectionRule>("distinct", &SectionRule::distinct)}};
  return t;
}

const RecordType<WorkspaceRule>& workspace_rule_type() {
  static const RecordType<WorkspaceRule> t{"WorkspaceRule",
      {{"file", true, [](JsonReader& r, WorkspaceRule& o) { return read_one_or_many(r, o.file); }},
       {"pointers", true, [](JsonReader& r, WorkspaceRule& o) { return read_one_or_many(r, o.pointers); }},
       {"read", true, [](JsonReader& r, WorkspaceRule& o) { return read_one_or_many(r, o.read); }}}};
  return t;
}

const RecordType<Rules>& rules_type() {
  // The root table. Only `id` is required. `detect` is a plain member read in place, while
  // `workspace` is optional and null leaves it unset.
  static const RecordType<Rules> t{"Rules",
      {text<Rules>("id", &Rules::id, true), any<Rules>("name", &Rules::name),
       {"detect", false, [](JsonReader& r, Rules& o) { return read_json_record(r, detect_type(), o.detect); }},
       boolean<Rules>("generic", &Rules::generic),
       {"version", false, [](JsonReader& r, Rules& o) { return read_value_rules(r, o.version); }},
       {"facts", false, [](JsonReader& r, Rules& o) { return read_records(r, o.facts, fact_rule_type()); }},
       {"warnings", false,
        [](JsonReader& r, Rules& o) { return read_records(r, o.warnings, warning_rule_type()); }},
       {"sections", false,
        [](JsonReader& r, Rules& o) { return read_records(r, o.sections, section_rule_type()); }},
       any<Rules>("runtime", &Rules::runtime), any<Rules>("actions", &Rules::actions),
       {"workspace", false,
        [](JsonReader& r, Rules& o) { return read_optional_record(r, o.workspace, workspace_rule_type()); }}}};
  return t;
}

// ---- conditions from a tree

bool text_from(const nlohmann::json& v, std::optional<std::string>& out) {
  // Null counts as not given: it succeeds and leaves `out` alone, which is unset in a fresh
  // condition. A number or a flag is refused and not turned into text.
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Only true, false and null are taken; 1 or "true" fails.
bool bool_from(const nlohmann::json& v, std::optional<bool>& out) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool condition_slot(Condition& c, size_t i, const nlohmann::json& v) {
  // The index is the key's place in kConditionKeys, and also the element's place when a condition
  // is written as an array. An index past the last case gives false.
  switch (i) {
    case 0: return text_from(v, c.fact);
    case 1: return text_from(v, c.section);
    case 2: return text_from(v, c.field);
    case 3: return text_from(v, c.name);
    case 4: return text_from(v, c.is);
    case 5: return text_from(v, c.not_);
    case 6: return bool_from(v, c.empty);
    case 7: return text_from(v, c.matches);
    case 8: return text_from(v, c.at_least);
    case 9: return text_from(v, c.below);
    case 10: return text_from(v, c.file);
    case 11: return bool_from(v, c.exists);
  }
  return false;
}

// A key's index here is the case number in condition_slot: "matches" stands at 7 and case 7 fills
// `matches`. Moving a key without its case would put values into the wrong fields.
constexpr std::string_view kConditionKeys[] = {"fact", "section", "field", "name",  "is",   "not",
                                               "empty", "matches", "atLeast", "below", "file", "exists"};

void walk_detect(const Detect& d, std::vector<DetectFile>& out) {
  // The flag is false for names under `files` and true for files named with a pointer or a regex.
  // With a under `files`, b under `json` and a nested `any` listing c, the result is a false, b
  // true, c false. Repeated names are kept.
  for (const auto& f : d.files) out.push_back({f, false});
  for (const auto& j : d.json) out.push_back({j.file, true});
  for (const auto& x : d.regex) out.push_back({x.file, true});
  for (const auto& a : d.any) walk_detect(a, out);
  // The files of the exception are listed too, after the others and with nothing to mark that they
  // come from it.
  if (d.unless) walk_detect(*d.unless, out);
}

}  // namespace

std::expected<Rules, std::string> read_rules(std::string_view text) {
  JsonReader r(text);
  Rules rules;
  if (auto got = read_json_record(r, rules_type(), rules); !got) return std::unexpected(got.error().text());
  // Without this check, text following the closing brace of the rules would go unnoticed.
  if (auto e = r.end(); !e) return std::unexpected(e.error().text());
  return rules;
}

std::optional<std::vector<Condition>> conditions_from_json(const nlohmann::json& value) {
  // No value at all means the tree is not a list of conditions; an empty array is valid and gives
  // an empty list. Callers should keep the two apart.
  if (!value.is_array()) return std::nullopt;
  std::vector<Condition> out;
  for (const auto& e : value) {
    Condition c;
    if (e.is_object()) {
      // Looks up the known keys only, so other keys in the object are ignored. One value of the
      // wrong type refuses the whole list, without saying which.
      for (size_t i = 0; i < std::size(kConditionKeys); ++i) {
        auto it = e.find(std::string(kConditionKeys[i]));
        if (it != e.end() && !condition_slot(c, i, *it)) return std::nullopt;
      }
    } else if (e.is_array()) {
      // Elements are matched by position, and null skips one: ["php", null, null, null, "8"] sets
      // `fact` to "php" and `is` to "8". A shorter array leaves the rest unset; more than twelve
      // elements are refused.
      if (e.size() > std::size(kConditionKeys)) return std::nullopt;
      for (size_t i = 0; i < e.size(); ++i)
        if (!condition_slot(c, i, e[i])) return std::nullopt;
    } else {
      return std::nullopt;
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<DetectFile> detect_files(const Detect& detect) {
  std::vector<DetectFile> out;
  walk_detect(detect, out);
  return out;
}

}  // namespace core::analysis
