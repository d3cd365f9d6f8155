/*
 * Reads the JSON metadata of a save into a SaveMeta, member by member in the order of the text.
 * The generic reader does the matching, duplicate and presence checks, and a callback stores a
 * value by its key's index, so the key list and the callback must agree on order.
 */
#include "app/text/save_meta.h"

#include <array>

#include "app/lib/json_text_reader.h"

namespace app::text {

// `required` must not exceed keys.size(), since it indexes both `keys` and `seen`.
std::expected<void, CommandError> read_meta_object(
    std::string_view json, std::string_view what, std::span<const std::string_view> keys, size_t required,
    const std::function<std::optional<std::string>(size_t, const nlohmann::json&)>& read) {
  const auto fail = [](const std::string& reason, JsonPos pos) {
    return std::unexpected(CommandError("io", JsonError{reason, pos}.text()));
  };
  auto doc = read_json_object(json, what);
  if (!doc) return std::unexpected(CommandError("io", doc.error().text()));
  std::vector<bool> seen(keys.size(), false);
  for (const auto& m : doc->members) {
    size_t which = 0;
    while (which < keys.size() && m.key != keys[which]) ++which;
    if (which == keys.size()) continue;
    // Tested before the value is read, so a repeated member cannot overwrite the first one.
    if (seen[which]) return fail(duplicate_field(m.key), m.after_value);
    seen[which] = true;
    if (auto error = read(which, m.value)) return fail(*error, m.after_value);
  }
  // Runs after all members, so a bad value is reported ahead of a missing key. The position is the
  // end of the object, as a missing key has none of its own.
  for (size_t k = 0; k < required; ++k)
    if (!seen[k]) return fail(missing_field(keys[k]), doc->end);
  return {};
}

std::expected<SaveMeta, CommandError> parse_save_meta(std::string_view json) {
  // The index here is the case number below, and the first four are the required ones. A new
  // optional key goes at the end and needs its own case, or it would land in `atomic`.
  static constexpr std::array<std::string_view, 7> kKeys = {"path",     "encoding",  "bom",   "lineEnding",
                                                            "expected", "overwrite", "atomic"};
  SaveMeta meta;
  auto read = read_meta_object(json, "struct SaveMeta", kKeys, 4, [&](size_t which, const nlohmann::json& value) {
    switch (which) {
      case 0: return read_meta_value(value, meta.path);
      case 1: return read_meta_value(value, meta.encoding);
      case 2: return read_meta_value(value, meta.bom);
      case 3: return read_meta_value(value, meta.line_ending);
      case 4: return read_meta_value(value, meta.expected);
      case 5: return read_meta_value(value, meta.overwrite);
      default: return read_meta_value(value, meta.atomic);
    }
  });
  if (!read) return std::unexpected(read.error());
  return meta;
}

}  // namespace app::text
