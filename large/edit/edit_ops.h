// Document-level edits of a large document: typed text turned into the document's encoding
// (refusing characters it cannot hold), line operations over many selections built into
// one edit batch (one undo step) with the selections mapped afterwards, and one undo or
// redo step reporting the range that changed. The batch itself is edit_batch.h's; knows
// nothing of commands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "large/edit/document.h"
#include "large/edit/edit_error.h"
#include "large/session/session.h"

namespace large {

// The text's bytes in the document's encoding; Unencodable with the first character the
// encoding has no byte for.
std::expected<std::vector<uint8_t>, EditError> encode_for_document(const LargeSession& session,
                                                                   std::string_view utf8);

// Two ends in either order; equal ends are a cursor.
struct Selection {
  uint64_t anchor = 0;
  uint64_t head = 0;
  [[nodiscard]] uint64_t from() const { return std::min(anchor, head); }
  [[nodiscard]] uint64_t to() const { return std::max(anchor, head); }
  bool operator==(const Selection&) const = default;
};

enum class LineOp : uint8_t { Delete, Duplicate, MoveUp, MoveDown };
// "delete", "duplicate", "moveUp", "moveDown".
std::optional<LineOp> line_op_from_wire_name(std::string_view name);

// The whole lines a range covers.
struct LineBlock {
  uint64_t start = 0;      // the first line's start, never inside a UTF-8 byte-order mark
  uint64_t end = 0;        // after the last line's break, or the document's end
  uint64_t break_len = 0;  // 2 for CR LF, 1 for LF, 0 without a break
  bool has_break = false;
  bool operator==(const LineBlock&) const = default;
};
// A range ending at the very start of a line does not take that line in. None when the
// line index cannot tell the line of an end yet.
IoResult<std::optional<LineBlock>> selection_line_block(const LargeSession& session,
                                                        const DocumentSnapshot& snapshot, uint64_t from,
                                                        uint64_t to);

struct LineOpResult {
  EditStatus status;
  std::vector<Selection> selections;  // in the order given, clamped to the new document
};
// Applies the operation to the lines of every selection as one undo step; nothing (and no
// edit) when a selection's line is not yet known to the line index. Line breaks it adds are
// the document's own (that of its first line).
std::expected<std::optional<LineOpResult>, EditError> apply_line_op(LargeSession& session, LineOp op,
                                                                    std::span<const Selection> selections);

enum class HistoryStep : uint8_t { Undo, Redo };
// One undo or redo step with the changed range of the new text as the status's span
// (none when there was nothing to do). Refused with SaveRunning while a save runs.
std::expected<EditStatus, EditError> undo_or_redo(LargeSession& session, HistoryStep step);

// The range [start, end) of `after` that differs from `before`, found by comparing the two
// piece lists from both ends; no byte is read.
InsertedSpan changed_range(const NodePtr& before, const NodePtr& after);

}  // namespace large
