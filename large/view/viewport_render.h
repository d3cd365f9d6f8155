// What the large-file view shows for a requested position and size: the visible rows with
// their text, the run-length maps between document bytes, text characters and columns, the
// matches of the current search inside them, and the index status. Unwrapped (a window of
// columns per line) or wrapped (rows of a fixed width). Lines over 64 KiB are read only as a
// window around the visible columns, found through the session's line-column cache. Knows
// nothing of the command that sends the reply.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "large/encoding/encoding.h"
#include "large/io.h"
#include "large/search/query.h"
#include "large/session/session.h"
#include "large/session/status.h"

namespace large {

// The request as the command bounds it.
struct ViewportReq {
  std::optional<uint32_t> wrap;  // wrapped rows of this many columns (below 3 counts as 2)
  uint64_t first_line = 0;
  uint64_t first_col = 0;  // unwrapped
  uint64_t first_row = 0;  // wrapped: row within first_line
  int64_t skip_rows = 0;   // wrapped: rows to move before rendering
  uint32_t rows = 0;
  uint32_t cols = 0;  // unwrapped
  uint32_t tab_width = 4;  // 0 counts as 1
  uint32_t before = 0;     // rows rendered above the requested one
};

struct RowHighlight {
  uint32_t start = 0;   // index in the row's text, in characters
  uint32_t length = 0;  // characters
  uint64_t offset = 0;  // document offset of the match's start
  bool operator==(const RowHighlight&) const = default;
};

struct ViewportRow {
  uint64_t line = 0;
  uint64_t row = 0;
  uint64_t start = 0;  // the line's start
  std::string text;
  uint64_t text_start = 0;
  uint64_t start_col = 0;
  std::vector<std::array<uint32_t, 4>> runs;  // count, bytes, chars, columns
  uint64_t first_col = 0;
  std::optional<uint64_t> width;
  uint64_t byte_len = 0;
  bool more_left = false;
  bool more_right = false;
  std::vector<uint32_t> wide;  // character indices of double-width characters shown whole
  std::vector<RowHighlight> highlights;
};

struct ViewportReply {
  std::vector<ViewportRow> lines;
  uint64_t top = 0;  // index in `lines` of the row at the requested position
  IndexStatus status;
};

// The rows with the current whole-file search's matches highlighted.
IoResult<ViewportReply> render_viewport(const LargeSession& session, const ViewportReq& req);
// The same with the matches of `query` (none: no highlights).
IoResult<ViewportReply> render_viewport_with(const LargeSession& session, const ViewportReq& req,
                                             const CompiledQuery* query);

// The window of columns [first, first + count) of one stretch of a line's bytes.
struct RenderWindow {
  uint64_t first = 0;
  uint64_t count = 0;
  uint32_t tab_width = 4;
  DocumentEncoding encoding = DocumentEncoding::Utf8;
  bool stop_at_end = false;  // stop at the first character at or past the window's end
};
struct RenderedItem {
  uint64_t byte = 0;       // offset in the buffer
  uint32_t text_index = 0;  // characters of text before this character's output
  uint32_t width = 0;
};
struct RenderedWindow {
  std::string text;
  std::vector<uint32_t> wide;
  std::vector<RenderedItem> items;  // one per shown character
  uint32_t text_chars = 0;
  uint64_t start_col = 0;   // where the first shown character begins, else where the scan ended
  uint64_t end_col = 0;     // the column reached at the end of the scan
  uint64_t end_byte = 0;    // just after the last shown character
};
// Renders `bytes` from index `from`, whose first character starts at column `column`.
// `at_line_end`: the buffer ends where the line does (a cut UTF-8 character is then U+FFFD,
// otherwise it ends the rendering).
RenderedWindow render_window(std::span<const uint8_t> bytes, size_t from, uint64_t column, bool at_line_end,
                             const RenderWindow& window);

}  // namespace large
