// Typed reading of the sync files on the strict JSON reader: structs whose listed members are
// required once each (others skipped), unsigned integers in range, strings, booleans. Errors
// carry the reader's line and column. Internal to core/sync.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"

namespace core::sync::strict {

template <typename T>
using Result = base::JsonReader::Result<T>;

// "invalid type: {what the text holds}, expected {expected}" at the value.
std::unexpected<base::JsonTextError> type_error(base::JsonReader& r, std::string_view expected);

Result<uint64_t> read_unsigned(base::JsonReader& r, uint64_t max, std::string_view expected);
inline Result<uint64_t> read_u32(base::JsonReader& r) { return read_unsigned(r, 0xFFFFFFFFull, "u32"); }
inline Result<uint64_t> read_u64(base::JsonReader& r) { return read_unsigned(r, UINT64_MAX, "u64"); }
Result<std::string> read_text(base::JsonReader& r);
Result<bool> read_boolean(base::JsonReader& r);

// An object whose members named in `names` are each read by `field(index)`; other members are
// skipped. A listed member twice is "duplicate field `x`"; one missing, after the closing
// brace, "missing field `x`" for the first of them (unless `optional[i]`).
template <typename Field>
Result<void> read_struct(base::JsonReader& r, std::string_view what, const std::vector<std::string_view>& names,
                         const std::vector<bool>& optional, Field&& field) {
  auto k = r.peek();
  if (!k) return std::unexpected(k.error());
  if (*k != base::JsonKind::Object) return type_error(r, std::string("struct ") + std::string(what));
  if (auto b = r.begin_object(); !b) return b;
  std::vector<bool> seen(names.size(), false);
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    if (auto c = r.colon(); !c) return c;
    size_t i = 0;
    while (i < names.size() && names[i] != **key) ++i;
    if (i == names.size()) {
      if (auto s = r.skip_value(base::JsonDuplicates::KeepLast); !s) return s;
      continue;
    }
    if (seen[i]) return std::unexpected(r.error_here("duplicate field `" + std::string(names[i]) + "`"));
    seen[i] = true;
    if (auto f = field(i); !f) return f;
  }
  if (auto e = r.end_object(); !e) return e;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!seen[i] && !(i < optional.size() && optional[i])) {
      return std::unexpected(r.error_here("missing field `" + std::string(names[i]) + "`"));
    }
  }
  return {};
}

}  // namespace core::sync::strict
