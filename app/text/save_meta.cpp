#include "app/text/save_meta.h"

#include <array>

#include "app/lib/json_text_reader.h"

namespace app::text {

namespace {

// Reads one member's value into `out` with the argument reader's types.
template <typename T>
std::optional<std::string> read_into(const nlohmann::json& value, T& out) {
  auto r = ArgReader<T>::read(value);
  if (!r) return r.error();
  out = std::move(*r);
  return std::nullopt;
}

}  // namespace

std::expected<SaveMeta, CommandError> parse_save_meta(std::string_view json) {
  const auto fail = [](const std::string& reason, JsonPos pos) {
    return std::unexpected(CommandError("io", JsonError{reason, pos}.text()));
  };
  auto doc = read_json_object(json, "struct SaveMeta");
  if (!doc) return std::unexpected(CommandError("io", doc.error().text()));
  SaveMeta meta;
  static constexpr std::array<std::string_view, 7> kKeys = {"path",     "encoding",  "bom",   "lineEnding",
                                                            "expected", "overwrite", "atomic"};
  std::array<bool, kKeys.size()> seen{};
  for (const auto& m : doc->members) {
    size_t which = 0;
    while (which < kKeys.size() && m.key != kKeys[which]) ++which;
    if (which == kKeys.size()) continue;
    if (seen[which]) return fail(duplicate_field(m.key), m.after_value);
    seen[which] = true;
    std::optional<std::string> error;
    switch (which) {
      case 0: error = read_into(m.value, meta.path); break;
      case 1: error = read_into(m.value, meta.encoding); break;
      case 2: error = read_into(m.value, meta.bom); break;
      case 3: error = read_into(m.value, meta.line_ending); break;
      case 4: error = read_into(m.value, meta.expected); break;
      case 5: error = read_into(m.value, meta.overwrite); break;
      case 6: error = read_into(m.value, meta.atomic); break;
    }
    if (error) return fail(*error, m.after_value);
  }
  for (size_t k = 0; k < 4; ++k)
    if (!seen[k]) return fail(missing_field(kKeys[k]), doc->end);
  return meta;
}

}  // namespace app::text
