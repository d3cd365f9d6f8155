// The rename commands' requests, read strictly from the call's JSON text (a key given twice
// is refused, which a parsed tree would hide), and their answers as compact JSON.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_records.h"
#include "core/php/rename.h"
#include "core/project/filters.h"
#include "core/rename/mod.h"

namespace app::rename {

struct OpenText {
  std::string path;
  std::string text;
};

struct RenameRequest {
  std::vector<std::string> roots;
  core::project::ProjectFilters filters;
  std::string path;
  uint32_t line = 0;
  uint32_t col = 0;
  std::vector<OpenText> open;
  std::optional<std::string> choice;
  std::vector<std::string> packages;
};

struct FileEdits {
  std::string path;
  std::vector<core::rename::Edit> edits;
};

// One top-level member of the body: none when absent, else the reader's failure or nothing.
using MemberReader = std::function<core::JsonResult(base::JsonReader&)>;
std::expected<bool, std::string> read_body_member(std::string_view body, std::string_view key, const MemberReader& read);

core::JsonResult read_rename_request(base::JsonReader& r, RenameRequest& out);
core::JsonResult read_file_edits_list(base::JsonReader& r, std::vector<FileEdits>& out);
// An unsigned 32-bit integer, or null (none).
core::JsonResult read_optional_u32(base::JsonReader& r, std::optional<uint32_t>& out);

std::string outcome_json(const core::php::RenameOutcome& outcome);

}  // namespace app::rename
