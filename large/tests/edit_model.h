// A plain in-memory model of a document's edits, undo and redo, with random operations
// to drive both the model and the engine's edit state the same way.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "large/edit/edit_state.h"

namespace large::testing {

struct ModelOp {
  enum class Kind { Replace, Copy, Undo, Redo } kind = Kind::Replace;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t dest = 0;
  std::string bytes;
  bool joins = false;
};

// A random operation for a document of `len` bytes; positions may lie past the end.
ModelOp random_op(std::mt19937_64& rng, uint64_t len);

// Like random_op, with bursts of undo that leave dead journal records for compaction.
ModelOp op_with_undo_bursts(std::mt19937_64& rng, uint64_t len, uint64_t step);

// The text with its undo and redo stacks, changed as the engine changes a document.
class TextModel {
 public:
  explicit TextModel(std::string text) : text_(std::move(text)) {}
  void apply(const ModelOp& op);
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const std::vector<std::string>& undo() const { return undo_; }
  [[nodiscard]] const std::vector<std::string>& redo() const { return redo_; }

 private:
  void change(std::string next, bool joins);
  std::string text_;
  std::vector<std::string> undo_;
  std::vector<std::string> redo_;
};

IoResult<void> apply_to_state(EditState& state, const ModelOp& op);

}  // namespace large::testing
