// A strict typed reader of records in JSON text, on base/json_reader: a record is an object
// (keys in any order, unknown keys skipped, a known key twice refused, the first missing
// required key reported at the closing brace) or an array of its values in declaration order
// (missing trailing optional values take their defaults, surplus ones are "trailing
// characters"); a value of the wrong type is refused with "invalid type: {met}, expected
// {what}". The first fault met in the text wins, with its line and column.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"

namespace core {

using JsonResult = std::expected<void, base::JsonTextError>;

template <typename T>
struct RecordField {
  std::string_view key;
  bool required = false;
  std::function<JsonResult(base::JsonReader&, T&)> read;
};

template <typename T>
struct RecordType {
  std::string_view name;  // "Profile": "struct Profile", "struct Profile with 2 elements"
  std::vector<RecordField<T>> fields;
};

// "invalid type: {the next value}, expected {what}", read through a scalar (so its own
// syntax errors win), before a container.
base::JsonTextError json_type_error(base::JsonReader& r, std::string_view what);

// Values of the common types; null is a type error for each.
JsonResult read_json_text(base::JsonReader& r, std::string& out);
JsonResult read_json_bool(base::JsonReader& r, bool& out);
// Text or null (none).
JsonResult read_json_optional_text(base::JsonReader& r, std::optional<std::string>& out);
// Any JSON value as a tree (members by name, a repeated name keeping its last value).
JsonResult read_json_any(base::JsonReader& r, nlohmann::json& out);

// A list: each element through `element`.
template <typename E>
JsonResult read_json_list(base::JsonReader& r, std::vector<E>& out,
                          const std::function<JsonResult(base::JsonReader&, E&)>& element) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != base::JsonKind::Array) return std::unexpected(json_type_error(r, "a sequence"));
  if (auto b = r.begin_array(); !b) return b;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    E e{};
    if (auto got = element(r, e); !got) return got;
    out.push_back(std::move(e));
  }
  return r.end_array();
}

inline JsonResult read_json_text_list(base::JsonReader& r, std::vector<std::string>& out) {
  return read_json_list<std::string>(r, out, read_json_text);
}

// A fault raised without a position (an untagged value that fits no form, a value read from
// a buffer) takes the one after the record's end is read as far as the syntax allows: its
// closing bracket, or a comma and the white space after it.
base::JsonTextError place_after_record(const base::JsonReader& r, base::JsonTextError e, char close);

// "N element(s) in sequence".
std::string json_elements_in_sequence(size_t n);

// One record of `type` into `out` (which holds the defaults). Values of unknown keys are
// skipped with `skipped` deciding what a repeated name inside them does. With
// `count_surplus` an array longer than the record fails with "invalid length {n}, expected
// {fields} elements in sequence" (a value read back from a buffer) instead of "trailing
// characters".
template <typename T>
JsonResult read_json_record(base::JsonReader& r, const RecordType<T>& type, T& out,
                            base::JsonDuplicates skipped = base::JsonDuplicates::KeepLast, bool count_surplus = false) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  const size_t n = type.fields.size();
  if (*kind == base::JsonKind::Array) {
    if (auto b = r.begin_array(); !b) return b;
    for (size_t i = 0; i < n; ++i) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        for (size_t k = i; k < n; ++k) {
          if (!type.fields[k].required) continue;
          if (auto e = r.end_array(); !e) return e;
          return std::unexpected(r.error_here("invalid length " + std::to_string(k) + ", expected struct " +
                                              std::string(type.name) + " with " + std::to_string(n) + " elements"));
        }
        break;
      }
      if (auto got = type.fields[i].read(r, out); !got) return std::unexpected(place_after_record(r, got.error(), ']'));
    }
    if (count_surplus) {
      size_t total = n;
      for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        ++total;
        if (auto s = r.skip_value(base::JsonDuplicates::KeepLast); !s) return s;
      }
      if (auto e = r.end_array(); !e) return e;
      if (total > n)
        return std::unexpected(r.error_here("invalid length " + std::to_string(total) + ", expected " + json_elements_in_sequence(n)));
      return {};
    }
    return r.end_array();
  }
  if (*kind != base::JsonKind::Object) return std::unexpected(json_type_error(r, "struct " + std::string(type.name)));
  if (auto b = r.begin_object(); !b) return b;
  std::vector<bool> seen(n, false);
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    size_t which = 0;
    while (which < n && type.fields[which].key != **key) ++which;
    if (which < n && seen[which]) {
      r.skip_ws();
      return std::unexpected(r.error_here("duplicate field `" + **key + "`"));
    }
    if (auto c = r.colon(); !c) return c;
    if (which == n) {
      if (auto s = r.skip_value(skipped); !s) return s;
      continue;
    }
    seen[which] = true;
    if (auto got = type.fields[which].read(r, out); !got) return std::unexpected(place_after_record(r, got.error(), '}'));
  }
  if (auto e = r.end_object(); !e) return e;
  for (size_t k = 0; k < n; ++k)
    if (type.fields[k].required && !seen[k])
      return std::unexpected(r.error_here("missing field `" + std::string(type.fields[k].key) + "`"));
  return {};
}

// A whole document holding one record.
template <typename T>
std::expected<T, base::JsonTextError> read_json_record_document(std::string_view text, const RecordType<T>& type,
                                                               base::JsonDuplicates skipped = base::JsonDuplicates::KeepLast) {
  base::JsonReader r(text);
  T out{};
  if (auto got = read_json_record(r, type, out, skipped); !got) return std::unexpected(got.error());
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return out;
}

}  // namespace core
