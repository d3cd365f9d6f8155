// What the SQL-dump readers share: the chunked line reader that keeps only the head of each
// line (so a single INSERT of many megabytes costs no more than a short line), and the name of
// the table that follows a statement keyword. Knows nothing of documents or of comparing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.h"

namespace core::compare {

// Reads up to buf.size() bytes at `offset`; 0 at the end.
using ReadAt = std::function<base::IoResult<size_t>(uint64_t offset, std::span<uint8_t> buf)>;

struct DumpLine {
  uint64_t start = 0;     // offset of the line's first byte
  std::string_view head;  // its first min(length, limit) bytes, one trailing CR removed
  uint64_t length = 0;    // without the LF (a CR before it counts)
};

// Calls `each` for every line, split at LF only, in 4 MiB reads from offset 0 until a read
// gives nothing; a last line without LF is delivered only when it is not empty. `each`
// answers false to stop; a set `cancel` stops the reading too. A read error ends it.
base::IoResult<void> scan_dump_lines(const ReadAt& read, size_t head_limit, const std::function<bool(const DumpLine&)>& each,
                                     const std::atomic<bool>* cancel = nullptr);

// The table named after `keyword` ("DROP TABLE", "CREATE TABLE", "INSERT INTO", "INSERT
// IGNORE INTO", "REPLACE INTO") in a statement line whose leading white space is gone: "IF
// NOT EXISTS" and "IF EXISTS" skipped, the last of dot-separated parts kept, quotes ("", ``
// or []) taken off; none when no name follows or a quote is not closed.
std::optional<std::string> normalize_sql_statement(std::string_view line, std::string_view keyword);

}  // namespace core::compare
