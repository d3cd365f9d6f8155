/*
 * Reads rename requests from JSON text and writes rename outcomes back as JSON text. On the way
 * in, static record tables map each key to a reader lambda, and nested records and lists reuse the
 * same reader, so a bad value deep inside fails the whole request. On the way out, small members
 * are built as ordered JSON trees and dumped, while the hit lists are appended straight to the
 * same string. The pieces are joined by hand, so commas and braces must balance across the
 * functions that append.
 */
#include "app/rename/request.h"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/utf8.h"

namespace app::rename {

namespace {

using core::JsonResult;
using core::RecordField;
using core::RecordType;

// Takes whole numbers from 0 to 4294967295 and leaves `out` untouched on failure. The message
// depends on what was read: 1.5 is a float and gives "invalid type", while -1 and 4294967296 are
// integers out of range and give "invalid value".
JsonResult read_u32(base::JsonReader& r, uint32_t& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  // The kind is peeked first so that a string or null is reported as a wrong type instead of being
  // handed to the number reader.
  if (*kind != base::JsonKind::Number) return std::unexpected(core::json_type_error(r, "u32"));
  auto n = r.read_number();
  if (!n) return std::unexpected(n.error());
  if (n->is_number_unsigned() && n->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
    out = static_cast<uint32_t>(n->get<uint64_t>());
    return {};
  }
  if (n->is_number_float())
    return std::unexpected(r.error_here("invalid type: " + base::describe_json_value(*n) + ", expected u32"));
  return std::unexpected(r.error_here("invalid value: " + base::describe_json_value(*n) + ", expected u32"));
}

// The flag after each key says whether it must be present; here all four must. The table is built
// on the first call and shared by reference afterwards.
const RecordType<core::project::ProjectFilters>& filters_type() {
  using F = core::project::ProjectFilters;
  static const RecordType<F> type{
      "ProjectFilters",
      {{"folderExcludes", true, [](base::JsonReader& r, F& f) { return core::read_json_text_list(r, f.folder_excludes); }},
       {"fileExcludes", true, [](base::JsonReader& r, F& f) { return core::read_json_text_list(r, f.file_excludes); }},
       {"showHidden", true, [](base::JsonReader& r, F& f) { return core::read_json_bool(r, f.show_hidden); }},
       {"useGitignore", true, [](base::JsonReader& r, F& f) { return core::read_json_bool(r, f.use_gitignore); }}}};
  return type;
}

const RecordType<OpenText>& open_text_type() {
  static const RecordType<OpenText> type{
      "OpenText",
      {{"path", true, [](base::JsonReader& r, OpenText& o) { return core::read_json_text(r, o.path); }},
       {"text", true, [](base::JsonReader& r, OpenText& o) { return core::read_json_text(r, o.text); }}}};
  return type;
}

// Arrays must carry `choice` (null allowed); objects may leave it out.
RecordType<RenameRequest> request_type(bool choice_required) {
  using R = RenameRequest;
  return RecordType<R>{
      "RenameRequest",
      {{"roots", true, [](base::JsonReader& r, R& q) { return core::read_json_text_list(r, q.roots); }},
       {"filters", true,
        [](base::JsonReader& r, R& q) { return core::read_json_record(r, filters_type(), q.filters, base::JsonDuplicates::Reject); }},
       {"path", true, [](base::JsonReader& r, R& q) { return core::read_json_text(r, q.path); }},
       {"line", true, [](base::JsonReader& r, R& q) { return read_u32(r, q.line); }},
       {"col", true, [](base::JsonReader& r, R& q) { return read_u32(r, q.col); }},
       {"open", true,
        [](base::JsonReader& r, R& q) {
          // The inner reader has its own name, `r2`, for the list element; a key given twice is
          // refused inside each open text as well as in the request around it.
          return core::read_json_list<OpenText>(r, q.open, [](base::JsonReader& r2, OpenText& o) {
            return core::read_json_record(r2, open_text_type(), o, base::JsonDuplicates::Reject);
          });
        }},
       {"choice", choice_required, [](base::JsonReader& r, R& q) { return core::read_json_optional_text(r, q.choice); }},
       {"packages", false, [](base::JsonReader& r, R& q) { return core::read_json_text_list(r, q.packages); }}}};
}

// The JSON keys "old" and "new" fill `old_text` and `new_text`; the three positions go through
// read_u32 and share its range check.
const RecordType<core::rename::Edit>& edit_type() {
  using E = core::rename::Edit;
  static const RecordType<E> type{
      "Edit",
      {{"old", true, [](base::JsonReader& r, E& e) { return core::read_json_text(r, e.old_text); }},
       {"new", true, [](base::JsonReader& r, E& e) { return core::read_json_text(r, e.new_text); }},
       {"line", true, [](base::JsonReader& r, E& e) { return read_u32(r, e.line); }},
       {"from", true, [](base::JsonReader& r, E& e) { return read_u32(r, e.from); }},
       {"to", true, [](base::JsonReader& r, E& e) { return read_u32(r, e.to); }}}};
  return type;
}

// Nests edit_type inside a list, so one malformed edit makes the read of its whole file entry
// fail.
const RecordType<FileEdits>& file_edits_type() {
  static const RecordType<FileEdits> type{
      "FileEdits",
      {{"path", true, [](base::JsonReader& r, FileEdits& f) { return core::read_json_text(r, f.path); }},
       {"edits", true, [](base::JsonReader& r, FileEdits& f) {
          return core::read_json_list<core::rename::Edit>(r, f.edits, [](base::JsonReader& r2, core::rename::Edit& e) {
            return core::read_json_record(r2, edit_type(), e, base::JsonDuplicates::Reject);
          });
        }}}};
  return type;
}

}  // namespace

// Walks the top-level object once and hands the value of `key` to `read`. An empty or blank body,
// or one that is not an object, answers false just like an absent key. The walk goes on after a
// match so that a second one is noticed; `read` has by then already filled its target, so callers
// must not use that target when an error comes back.
std::expected<bool, std::string> read_body_member(std::string_view body, std::string_view key, const MemberReader& read) {
  base::JsonReader r(body);
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return false;
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error().text());
  if (*kind != base::JsonKind::Object) return false;
  if (auto b = r.begin_object(); !b) return std::unexpected(b.error().text());
  bool found = false;
  for (;;) {
    auto k = r.next_key();
    if (!k) return std::unexpected(k.error().text());
    if (!*k) break;
    if (auto c = r.colon(); !c) return std::unexpected(c.error().text());
    if (**k != key) {
      // Other members are skipped with duplicates tolerated: the strictness applies to the wanted
      // key and to whatever `read` enforces itself.
      if (auto s = r.skip_value(base::JsonDuplicates::KeepLast); !s) return std::unexpected(s.error().text());
      continue;
    }
    if (found) return std::unexpected(r.error_here("duplicate field `" + std::string(key) + "`").text());
    found = true;
    if (auto got = read(r); !got) return std::unexpected(got.error().text());
  }
  return found;
}

// Peeking leaves the value in place, so the record reader still sees it from its start. The kind
// only selects between two tables that differ in whether `choice` is required; each is built once
// and kept.
core::JsonResult read_rename_request(base::JsonReader& r, RenameRequest& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  static const auto as_object = request_type(false);
  static const auto as_array = request_type(true);
  return core::read_json_record(r, *kind == base::JsonKind::Array ? as_array : as_object, out, base::JsonDuplicates::Reject);
}

core::JsonResult read_file_edits_list(base::JsonReader& r, std::vector<FileEdits>& out) {
  return core::read_json_list<FileEdits>(r, out, [](base::JsonReader& r2, FileEdits& f) {
    return core::read_json_record(r2, file_edits_type(), f, base::JsonDuplicates::Reject);
  });
}

// Null clears an earlier value. A failed number leaves `out` as it was, because the value is read
// into a local first.
core::JsonResult read_optional_u32(base::JsonReader& r, std::optional<uint32_t>& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == base::JsonKind::Null) {
    out.reset();
    return r.read_null();
  }
  uint32_t v = 0;
  if (auto got = read_u32(r, v); !got) return got;
  out = v;
  return {};
}

namespace {

// A string as nlohmann's dump writes it with invalid UTF-8 replaced: the plain writer for the
// well-formed text nearly every hit has, nlohmann's own for the rest.
class JsonStrings {
 public:
  // Both writers append to the same string, so their output interleaves in call order. The string
  // is held by reference and must outlive this object.
  explicit JsonStrings(std::string& out)
      : out_(out),
        fallback_(nlohmann::detail::output_adapter<char, std::string>(out), ' ', nlohmann::ordered_json::error_handler_t::replace) {}
  void add(std::string_view text) {
    if (base::is_valid_utf8(text)) {
      base::append_json_string(out_, text);
      return;
    }
    // get_ref needs the value to hold a string already, which the "" it starts with ensures.
    // Assigning into it reuses one value for each bad text.
    value_.get_ref<std::string&>().assign(text);
    fallback_.dump(value_, false, false, 0);
  }

 private:
  std::string& out_;
  nlohmann::detail::serializer<nlohmann::ordered_json> fallback_;
  nlohmann::ordered_json value_ = "";
};

// The largest 64-bit number has 20 digits, so the buffer always suffices. to_chars writes no
// terminating zero, hence the append by end pointer.
void append_number(std::string& out, uint64_t n) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

// Thousands of hits: written as text, the same text the tree of values would dump.
void append_file_groups(std::string& out, const std::vector<core::php::RenameFileHits>& groups) {
  // One writer serves the whole call, so the fallback serializer is set up once and not per
  // string. The member names below are plain ASCII literals and need no escaping.
  JsonStrings strings(out);
  out += '[';
  for (size_t fi = 0; fi < groups.size(); ++fi) {
    const auto& f = groups[fi];
    if (fi) out += ',';
    out += "{\"path\":";
    strings.add(f.path);
    out += ",\"hits\":[";
    for (size_t hi = 0; hi < f.hits.size(); ++hi) {
      const auto& h = f.hits[hi];
      if (hi) out += ',';
      out += "{\"line\":";
      append_number(out, h.line);
      out += ",\"from\":";
      append_number(out, h.from);
      out += ",\"to\":";
      append_number(out, h.to);
      out += ",\"old\":";
      strings.add(h.old_text);
      out += ",\"form\":";
      strings.add(core::php::hit_form_word(h.form));
      out += ",\"certainty\":";
      strings.add(core::php::hit_certainty_word(h.certainty));
      out += ",\"place\":";
      strings.add(h.place);
      out += ",\"text\":";
      strings.add(h.text);
      out += ",\"ranges\":[";
      // Each range becomes a two-number array: the pairs (4, 7) and (9, 12) give [[4,7],[9,12]].
      for (size_t ri = 0; ri < h.ranges.size(); ++ri) {
        if (ri) out += ',';
        out += '[';
        append_number(out, h.ranges[ri].first);
        out += ',';
        append_number(out, h.ranges[ri].second);
        out += ']';
      }
      out += "],\"offset\":";
      append_number(out, h.offset);
      // "new" and "newParts" are left out when there is nothing to say, so a reader must treat
      // them as optional; the members before them are always written.
      if (h.new_text) {
        out += ",\"new\":";
        strings.add(*h.new_text);
      }
      if (!h.new_parts.empty()) {
        out += ",\"newParts\":[";
        for (size_t pi = 0; pi < h.new_parts.size(); ++pi) {
          if (pi) out += ',';
          strings.add(h.new_parts[pi]);
        }
        out += ']';
      }
      out += '}';
    }
    out += "]}";
  }
  out += ']';
}

// An absent rename becomes JSON null, so "fileRename" is present in the output either way.
nlohmann::ordered_json file_rename_json(const std::optional<core::php::FileRename>& r) {
  if (!r) return nullptr;
  return {{"from", r->from}, {"dir", r->dir}, {"name", r->name}, {"suffix", r->suffix}};
}

}  // namespace

// Nothing and Choose fill one tree and are dumped at the end. Found returns from inside the
// switch, because its text is stitched together from several dumps and the directly written hit
// lists.
std::string outcome_json(const core::php::RenameOutcome& o) {
  using core::php::RenameOutcome;
  nlohmann::ordered_json j;
  switch (o.kind) {
    case RenameOutcome::Kind::Nothing:
      j["outcome"] = "nothing";
      j["reason"] = o.reason;
      j["name"] = o.name;
      break;
    case RenameOutcome::Kind::Choose:
      j["outcome"] = "choose";
      j["name"] = o.name;
      j["member"] = o.member;
      j["classes"] = o.classes;
      break;
    case RenameOutcome::Kind::Found: {
      // The hits are written as text between the members before them and those after, each
      // part the text its tree of values would dump.
      const auto dump = [](const nlohmann::ordered_json& v) {
        return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      };
      j["outcome"] = "found";
      j["symbol"] = o.symbol;
      j["name"] = o.name;
      j["display"] = o.display;
      nlohmann::ordered_json rest;
      rest["fileRename"] = file_rename_json(o.file_rename);
      rest["warnings"] = o.warnings;
      // What Eloquent derives from the class name, each part only when it applies.
      nlohmann::ordered_json derived = nlohmann::ordered_json::object();
      // The pair wins over the single values, so a table and key known together are never mixed
      // with a lone one.
      if (o.derived_table_and_key) {
        derived["table"] = o.derived_table_and_key->first;
        derived["key"] = o.derived_table_and_key->second;
      } else if (o.derived_key) {
        derived["key"] = *o.derived_key;
      } else if (o.derived_table) {
        derived["table"] = *o.derived_table;
      }
      if (!o.derived_pivots.empty()) derived["pivots"] = o.derived_pivots;
      if (o.morph_type) derived["morphType"] = *o.morph_type;
      if (!derived.empty()) rest["derived"] = std::move(derived);
      // The head is dumped with its closing brace, which is then removed so that more members can
      // follow: {"outcome":"found",...} stays open until the "truncated" member closes it.
      std::string text = dump(j);
      text.pop_back();  // '}'
      text += ",\"files\":";
      append_file_groups(text, o.files);
      const std::string tail = dump(rest);
      text += ',';
      // For a dump of n characters this copies n - 2 from position 1, dropping both braces. `rest`
      // always holds "fileRename" and "warnings", so the comma before it is never left dangling.
      text.append(tail, 1, tail.size() - 2);  // without its braces
      if (!o.pins.empty()) {
        text += ",\"pins\":";
        append_file_groups(text, o.pins);
      }
      if (!o.companions.empty()) {
        text += ",\"companions\":[";
        for (size_t ci = 0; ci < o.companions.size(); ++ci) {
          const auto& c = o.companions[ci];
          nlohmann::ordered_json head;
          head["kind"] = c.kind;
          head["class"] = c.name;
          head["suffix"] = c.suffix;
          head["fileRename"] = file_rename_json(c.file_rename);
          const std::string h = dump(head);
          // The same splice for each companion: the brace is written by hand, the dumped members
          // follow without theirs, and the hit lists come after.
          text += ci ? ",{" : "{";
          text.append(h, 1, h.size() - 2);
          text += ",\"files\":";
          append_file_groups(text, c.files);
          // Unlike the top-level pins, a companion's pins are written even when empty, as [].
          text += ",\"pins\":";
          append_file_groups(text, c.pins);
          text += '}';
        }
        text += ']';
      }
      text += o.truncated ? ",\"truncated\":true}" : ",\"truncated\":false}";
      return text;
    }
  }
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace app::rename
