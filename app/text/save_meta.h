// The metadata of a text save as the interface sends it (a JSON object in the "x-meta"
// header), read strictly with positions in its refusal texts.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/lib/args.h"
#include "app/lib/error_json.h"
#include "app/text/wire.h"

namespace app::text {

struct SaveMeta {
  std::string path;
  std::string encoding;
  bool bom = false;
  std::string line_ending;
  std::optional<FingerprintDto> expected;
  bool overwrite = false;
  bool atomic = true;
};

// `path`, `encoding`, `bom` and `lineEnding` required, the rest optional; unknown members
// ignored, a repeated one refused. Fails "io" with the reader's message and position, detail
// null.
std::expected<SaveMeta, CommandError> parse_save_meta(std::string_view json);

// Reads one value into `out` with the argument reader's types; the refusal text on a fault.
template <typename T>
std::optional<std::string> read_meta_value(const nlohmann::json& value, T& out) {
  auto r = ArgReader<T>::read(value);
  if (!r) return r.error();
  out = std::move(*r);
  return std::nullopt;
}

// The object reader under the save metadata: hands the members named in `keys` to
// `read(which, value)` in the text's order; unknown members ignored, a repeated one refused,
// the first `required` keys required. `what` names the record in the reader's refusals.
std::expected<void, CommandError> read_meta_object(
    std::string_view json, std::string_view what, std::span<const std::string_view> keys, size_t required,
    const std::function<std::optional<std::string>(size_t, const nlohmann::json&)>& read);

}  // namespace app::text
