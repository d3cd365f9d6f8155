// The metadata of a text save as the interface sends it (a JSON object in the "x-meta"
// header), read strictly with positions in its refusal texts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace app::text
