// Layout of large documents: characters in the document's encoding, one cursor step (CR LF
// as one), display widths (tab stops, wide and zero-width characters), the column of an
// offset and the offset at a column, wrapped rows and the visual position of an offset.
// Lines over 64 KiB are measured block by block with column samples kept in the session's
// line-column cache. Reads go through the caller's snapshot; knows nothing of commands.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "large/edit/document.h"
#include "large/encoding/encoding.h"
#include "large/io.h"
#include "large/positions.h"
#include "large/session/session.h"

namespace large {

// Lines up to this many bytes are measured directly; longer ones through the cache, in
// blocks of this size.
inline constexpr uint64_t kLayoutBlock = 65'536;
inline constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

struct LayoutOptions {
  bool wrap = false;
  uint32_t wrap_column = 80;
  uint32_t tab_width = 4;
};

struct LineSpan {
  Line line;
  uint64_t start = 0;
  uint64_t content_end = 0;  // before the line's LF, or its CR LF
  bool has_next = false;
  uint64_t next_start = 0;  // just after the LF when has_next, else 0
  bool operator==(const LineSpan&) const = default;
};

struct VisualPosition {
  uint64_t offset = 0;
  Line line;
  uint64_t column = 0;  // of the whole line, not within its row
  uint64_t row = 0;
  bool operator==(const VisualPosition&) const = default;
};

// The bytes of a snapshot and the encoding to read them in; lives no longer than both.
struct CharContext {
  const ByteSource& source;
  DocumentEncoding encoding;
};
// The encoding is read under the session's encoding lock.
CharContext char_context(const LargeSession& session, const DocumentSnapshot& snapshot);

struct DecodedChar {
  char32_t code_point = 0;
  uint32_t length = 0;
  bool valid = false;  // false for the U+FFFD that stands for one invalid byte
  bool operator==(const DecodedChar&) const = default;
};
// One UTF-8 character at the start of `bytes` (not empty): an invalid sequence gives
// U+FFFD of length 1; none when the bytes end inside a character and `final` is false.
std::optional<DecodedChar> decode_utf8_char(std::span<const uint8_t> bytes, bool final);

// Columns taken by `c` at `column`: a tab runs to the next multiple of tab_width (0 counts
// as 1); code points below U+00A0 take 1; others 2 when wide or fullwidth, 0 when of zero
// width (combining marks, format characters), else 1.
uint32_t char_width(char32_t c, uint64_t column, uint32_t tab_width);

// The start of the character before `offset` (0 at 0): CR LF is one step; in UTF-8 the
// start of a well-formed character that ends there; otherwise one byte back.
IoResult<uint64_t> step_back_char(const CharContext& ctx, uint64_t offset);
// The end of the character at `offset` (CR LF as one); the offset itself at the end.
IoResult<uint64_t> step_forward_char(const CharContext& ctx, uint64_t offset);
// The character at `offset` and its byte length; (0, 0) at the end of the document.
struct CharAt {
  char32_t code_point = 0;
  uint32_t length = 0;
  bool operator==(const CharAt&) const = default;
};
IoResult<CharAt> char_at(const CharContext& ctx, uint64_t offset);

struct RunMeasure {
  uint64_t consumed = 0;      // bytes
  uint64_t column = 0;        // reached
  bool visible = false;       // a character of non-zero width was placed
  uint64_t last_visible = 0;  // start column of the last such character
  bool limited = false;       // the limit stopped the walk
};
// Walks `bytes` from `start_column`: printable ASCII one column per byte, other characters
// decoded and measured. A character whose end would pass `limit` stops the walk before it
// ("limited"); so does, without the flag, a UTF-8 character cut by the end when not final.
RunMeasure measure_run(std::span<const uint8_t> bytes, uint64_t start_column, uint32_t tab_width, bool final,
                       uint64_t limit, DocumentEncoding encoding);

struct LineEnd {
  uint64_t end = 0;          // the LF's offset, or where the known text ends
  uint64_t content_end = 0;  // end, less a CR just before it
  bool has_next = false;     // an LF was found
  bool operator==(const LineEnd&) const = default;
};
// Where `line` (starting at `line_start`) ends. An unedited line beyond the scanned part
// ends where the scan has got to, with no next line known.
IoResult<LineEnd> line_end_of(const DocumentSnapshot& snapshot, Line line, uint64_t line_start);
IoResult<LineSpan> line_span(const DocumentSnapshot& snapshot, Line line, uint64_t line_start);

// The display column of `offset` on the line that starts at `line_start`.
IoResult<uint64_t> column_of_offset(const LargeSession& session, const DocumentSnapshot& snapshot, Line line,
                                    uint64_t line_start, uint64_t offset, uint32_t tab_width);

struct RowBound {
  uint64_t row = 0;
  uint32_t wrap_width = 80;
};
// The offset on `span` nearest to `column`: within the given row when there is one; a
// character is taken when the column lies in its right half, and zero-width characters
// stay with the character before them.
IoResult<uint64_t> offset_at_column(const LargeSession& session, const DocumentSnapshot& snapshot,
                                    const LineSpan& span, uint64_t column, std::optional<RowBound> row,
                                    uint32_t tab_width);

struct RowStart {
  uint64_t position = 0;  // bytes from the line start
  uint64_t column = 0;
  bool operator==(const RowStart&) const = default;
};
struct RowStarts {
  std::vector<RowStart> starts;  // begins with (0, 0)
  uint64_t last_visible = 0;     // start column of the last visible character (0 without)
  uint64_t width = 0;            // columns of the whole line
};
// Where the rows of one line (its whole bytes) start at wrap width `wrap_width`: a
// character that would pass a row's end starts the next row.
RowStarts row_starts(std::span<const uint8_t> line, uint32_t tab_width, uint32_t wrap_width,
                     DocumentEncoding encoding);

// Rows of the line at wrap width `wrap_width` (below 3 counts as 2), at most `cap`.
IoResult<uint64_t> row_count(const LargeSession& session, const DocumentSnapshot& snapshot, const LineSpan& span,
                             uint32_t tab_width, uint32_t wrap_width, uint64_t cap);

// Line, column and row of `offset`; none when the line index cannot tell yet.
IoResult<std::optional<VisualPosition>> visual_position(const LargeSession& session,
                                                        const DocumentSnapshot& snapshot, uint64_t offset,
                                                        const LayoutOptions& options);

// measure_run over [from, to) of the source in blocks, carrying a character cut by a
// block's end over to the next block.
IoResult<RunMeasure> measure_range(const ByteSource& source, DocumentEncoding encoding, uint64_t from, uint64_t to,
                                   uint64_t start_column, uint32_t tab_width, uint64_t limit);

// The cache entry of `line`, fresh when missing or measured under other settings (the map
// is emptied first when it is full and holds no entry for the line). The caller holds the
// session's line-cache mutex.
LineColumnEntry& line_column_entry(LineColumnCache& cache, Line line, uint64_t start, uint64_t length,
                                   uint32_t tab_width, DocumentEncoding encoding);
// Measures the next block of the entry's line; answers whether any byte was consumed.
IoResult<bool> advance_line_column_entry(LineColumnEntry& e, const ByteSource& source);
// The character boundary of the entry's line where a walk towards `column` stops (before the
// first character that would pass it, or at the line's end) and its column: measured from
// the nearest sample, or from where the previous such walk stopped when that is nearer.
IoResult<ColumnSample> locate_column(LineColumnEntry& e, const ByteSource& source, uint64_t column);

// Empties the session's line-column cache (after a new document state or encoding).
void clear_line_column_cache(const LargeSession& session);

}  // namespace large
