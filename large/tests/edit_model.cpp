/*
 * Makes random edit operations and applies them either to a plain string or to the engine's edit
 * state, so that a test can run both side by side and compare them. The string model keeps whole
 * texts on its undo and redo stacks and clamps positions itself, sharing no piece or journal code
 * with the engine.
 */
#include "edit_model.h"

#include <algorithm>

namespace large::testing {

ModelOp random_op(std::mt19937_64& rng, uint64_t len) {
  ModelOp op;
  // Yields 0 to len + 2; the added 3 also keeps the divisor above zero for an empty document.
  auto pos = [&] { return rng() % (len + 3); };  // now and then past the end
  const unsigned pick = rng() % 20;
  op.joins = rng() % 5 == 0;
  if (pick < 3) {
    op.kind = ModelOp::Kind::Undo;
  } else if (pick < 5) {
    op.kind = ModelOp::Kind::Redo;
  } else if (pick < 8) {
    op.kind = ModelOp::Kind::Copy;
    op.start = pos();
    op.end = op.start + rng() % 200;
    op.dest = pos();
  } else {
    op.kind = ModelOp::Kind::Replace;
    op.start = pos();
    op.end = pick < 11 ? op.start : op.start + rng() % 120;  // insertions, or replacements
    // Picks 8 to 10 insert and 11 to 16 replace a range; 17 to 19 get no bytes and so delete.
    if (pick < 17) {
      static constexpr char kAlphabet[] = "abc xyz\n\r\t\xC3\xA9";
      size_t n = 1 + rng() % 40;
      // The terminating zero is left out. The two bytes of the last character are drawn
      // separately, so invalid UTF-8 occurs as well.
      for (size_t i = 0; i < n; ++i) op.bytes.push_back(kAlphabet[rng() % (sizeof(kAlphabet) - 1)]);
    }
  }
  return op;
}

ModelOp op_with_undo_bursts(std::mt19937_64& rng, uint64_t len, uint64_t step) {
  ModelOp op = random_op(rng, len);
  if (step % 6 < 3) op.kind = ModelOp::Kind::Undo;
  return op;
}

void TextModel::change(std::string next, bool joins) {
  // A joined change with no earlier step still needs a step of its own.
  if (!(joins && !undo_.empty())) undo_.push_back(text_);
  if (undo_.size() > kMaxUndoSteps) undo_.erase(undo_.begin());
  text_ = std::move(next);
  redo_.clear();
}

void TextModel::apply(const ModelOp& op) {
  const uint64_t n = text_.size();
  switch (op.kind) {
    case ModelOp::Kind::Undo:
      if (undo_.empty()) return;
      // The old text goes to the redo stack while the saved one is copied in, so the pop must come
      // after.
      redo_.push_back(std::exchange(text_, undo_.back()));
      undo_.pop_back();
      return;
    case ModelOp::Kind::Redo:
      if (redo_.empty()) return;
      undo_.push_back(std::exchange(text_, redo_.back()));
      redo_.pop_back();
      return;
    case ModelOp::Kind::Copy: {
      // The end is raised to the start before clamping, so a reversed range becomes empty.
      uint64_t s = std::min(op.start, n), e = std::min(std::max(op.end, s), n), d = std::min(op.dest, n);
      if (s == e) return;
      std::string next = text_.substr(0, d) + text_.substr(s, e - s) + text_.substr(d);
      change(std::move(next), op.joins);
      return;
    }
    case ModelOp::Kind::Replace: {
      uint64_t s = std::min(op.start, n), e = std::min(std::max(op.end, s), n);
      if (s == e && op.bytes.empty()) return;
      change(text_.substr(0, s) + op.bytes + text_.substr(e), op.joins);
      return;
    }
  }
}

IoResult<void> apply_to_state(EditState& state, const ModelOp& op) {
  switch (op.kind) {
    case ModelOp::Kind::Undo: {
      // Having nothing to undo is no error here, just as the model ignores it.
      auto r = journal_and_undo(state);
      if (!r) return std::unexpected(r.error());
      return {};
    }
    case ModelOp::Kind::Redo: {
      auto r = journal_and_redo(state);
      if (!r) return std::unexpected(r.error());
      return {};
    }
    case ModelOp::Kind::Copy:
      return journal_and_apply_copy(state, op.start, op.end, op.dest, op.joins);
    case ModelOp::Kind::Replace:
      return journal_and_apply_edit(
          state, op.start, op.end,
          std::span(reinterpret_cast<const uint8_t*>(op.bytes.data()), op.bytes.size()), op.joins);
  }
  return {};
}

}  // namespace large::testing
