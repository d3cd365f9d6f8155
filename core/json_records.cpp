#include "core/json_records.h"

namespace core {

base::JsonTextError json_type_error(base::JsonReader& r, std::string_view what) {
  auto met = r.describe_next();
  if (!met) return met.error();
  return r.error_here("invalid type: " + *met + ", expected " + std::string(what));
}

JsonResult read_json_text(base::JsonReader& r, std::string& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != base::JsonKind::String) return std::unexpected(json_type_error(r, "a string"));
  auto s = r.read_string();
  if (!s) return std::unexpected(s.error());
  out = std::move(*s);
  return {};
}

JsonResult read_json_bool(base::JsonReader& r, bool& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != base::JsonKind::Boolean) return std::unexpected(json_type_error(r, "a boolean"));
  auto b = r.read_bool();
  if (!b) return std::unexpected(b.error());
  out = *b;
  return {};
}

JsonResult read_json_optional_text(base::JsonReader& r, std::optional<std::string>& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == base::JsonKind::Null) {
    out.reset();
    return r.read_null();
  }
  std::string s;
  if (auto got = read_json_text(r, s); !got) return got;
  out = std::move(s);
  return {};
}

base::JsonTextError place_after_record(const base::JsonReader& r, base::JsonTextError e, char close) {
  if (e.pos.line != 0) return e;
  std::string_view t = r.text();
  size_t i = r.offset();
  auto ws = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  };
  ws();
  if (i < t.size() && t[i] == close) {
    ++i;
  } else if (i < t.size() && t[i] == ',') {
    ++i;
    ws();
  }
  return r.error_at(std::move(e.message), i);
}

std::string json_elements_in_sequence(size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

JsonResult read_json_any(base::JsonReader& r, nlohmann::json& out) {
  auto v = r.read_value(base::JsonDuplicates::KeepLast);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

}  // namespace core
