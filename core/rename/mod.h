// The edit plan of a rename: every edit checked against the file's current text (its line
// and columns must exist and hold exactly the text the edit expects), then spliced in one pass.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace core::rename {

struct Edit {
  std::string old_text;
  std::string new_text;
  uint32_t line = 0;
  uint32_t from = 0;
  uint32_t to = 0;
};

// The new text, or "line {} is gone", "line {} changed", "overlapping changes". Of edits with
// the same start only the first given is applied.
std::expected<std::string, std::string> rename_plan_edits(std::string_view text, const std::vector<Edit>& edits);

}  // namespace core::rename
