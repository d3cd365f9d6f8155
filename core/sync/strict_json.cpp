/*
 * Checks the kind of the next JSON value before reading it, so that a mismatch is reported with
 * what was expected and where. The readers peek first, send a wrong kind to type_error and
 * otherwise take the value from the reader. read_unsigned goes on to check sign and range.
 */
#include "core/sync/strict_json.h"

namespace core::sync::strict {

std::unexpected<base::JsonTextError> type_error(base::JsonReader& r, std::string_view expected) {
  // Taken before describe_next, so the reported position does not depend on how far that call
  // reads.
  const size_t at = r.offset();
  auto d = r.describe_next();
  if (!d) return std::unexpected(d.error());
  return std::unexpected(r.error_at("invalid type: " + *d + ", expected " + std::string(expected), at));
}

Result<uint64_t> read_unsigned(base::JsonReader& r, uint64_t max, std::string_view expected) {
  auto k = r.peek();
  if (!k) return std::unexpected(k.error());
  if (*k != base::JsonKind::Number) return type_error(r, expected);
  r.skip_ws();
  const size_t at = r.offset();
  auto v = r.read_number();
  if (!v) return std::unexpected(v.error());
  // The order matters, as is_number_integer() is also true for unsigned values. Under the u32
  // limit 4294967296 fails in this branch, -5 in the next and 1.5 at the end.
  if (v->is_number_unsigned()) {
    const uint64_t n = v->get<uint64_t>();
    if (n <= max) return n;
    return std::unexpected(r.error_at("invalid value: integer `" + std::to_string(n) + "`, expected " +
                                          std::string(expected), at));
  }
  if (v->is_number_integer()) {
    return std::unexpected(r.error_at("invalid value: integer `" + std::to_string(v->get<int64_t>()) +
                                          "`, expected " + std::string(expected), at));
  }
  return std::unexpected(r.error_at("invalid type: " + base::describe_json_value(*v) + ", expected " +
                                        std::string(expected), at));
}

Result<std::string> read_text(base::JsonReader& r) {
  auto k = r.peek();
  if (!k) return std::unexpected(k.error());
  if (*k != base::JsonKind::String) return type_error(r, "a string");
  return r.read_string();
}

Result<bool> read_boolean(base::JsonReader& r) {
  auto k = r.peek();
  if (!k) return std::unexpected(k.error());
  if (*k != base::JsonKind::Boolean) return type_error(r, "a boolean");
  return r.read_bool();
}

}  // namespace core::sync::strict
