/*
 * Finds the lines of a dump in blocks read through the caller's function into one reused buffer.
 * The start, head and length of the open line live outside the read loop, so a line may span any
 * number of blocks. A stop by the callback or the cancel flag returns the same success as the end
 * of the data.
 */
#include "core/compare/sql_dump.h"

#include <cstring>
#include <vector>

#include "core/compare/sql_names.h"

namespace core::compare {

namespace {

constexpr size_t kReadBlock = 4 * 1024 * 1024;

}  // namespace

base::IoResult<void> scan_dump_lines(const ReadAt& read, size_t head_limit, const std::function<bool(const DumpLine&)>& each,
                                     const std::atomic<bool>* cancel) {
  std::vector<uint8_t> buf(kReadBlock, 0);
  std::string head;
  uint64_t line_start = 0;
  uint64_t length = 0;
  uint64_t offset = 0;
  // The head is a view into a buffer that is cleared after the call, so a callback that keeps the
  // text must copy it.
  auto deliver = [&]() {
    std::string_view h(head);
    if (!h.empty() && h.back() == '\r') h.remove_suffix(1);
    return each(DumpLine{line_start, h, length});
  };
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return {};
    auto n = read(offset, buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    const uint8_t* p = buf.data();
    size_t left = *n;
    uint64_t at = offset;
    while (left > 0) {
      const void* lf = std::memchr(p, '\n', left);
      const size_t take = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - p) : left;
      if (head.size() < head_limit) head.append(reinterpret_cast<const char*>(p), std::min(take, head_limit - head.size()));
      // Counts bytes beyond head_limit too.
      length += take;
      if (!lf) break;
      if (!deliver()) return {};
      p += take + 1;
      left -= take + 1;
      at += take + 1;
      line_start = at;
      length = 0;
      head.clear();
    }
    offset += *n;
  }
  if (length > 0) deliver();
  return {};
}

// One reader of table names serves the outline and the compares alike.
std::optional<std::string> normalize_sql_statement(std::string_view line, std::string_view keyword) {
  return statement_table_name(line, keyword);
}

}  // namespace core::compare
