// The editing machinery of a document: the current piece tree, undo and redo stacks with
// the journal spans of each step, the generator of node priorities, and the operations
// that change them (replace, copy, undo, redo), each journaled before it touches the tree
// when the state has a journal. Callers hold the session's edit lock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "large/edit/document.h"
#include "large/edit/journal.h"
#include "large/edit/piece_tree.h"

namespace large {

inline constexpr size_t kMaxUndoSteps = 10'000;
inline constexpr uint32_t kPrioritySeed = 0x9e3779b9;

using SpanGroup = std::vector<JournalSpan>;

struct EditState {
  DocumentParts parts;
  NodePtr root;        // none for an empty document
  NodePtr saved_root;  // modified means root is not this very node
  uint64_t version = 0;
  std::deque<NodePtr> undo;  // oldest first
  std::vector<NodePtr> redo;  // most recently undone last
  std::deque<SpanGroup> undo_groups;
  std::vector<SpanGroup> redo_groups;
  std::optional<JournalSpan> last_record;  // of the change being applied
  std::optional<JournalFile> journal;
  uint32_t priority_state = kPrioritySeed;
  uint32_t compaction_counter = 0;
  uint32_t compaction_interval = 4096;
  uint64_t compaction_threshold = 8'388'608;

  [[nodiscard]] uint64_t len() const { return tree_length(root); }
  [[nodiscard]] bool modified() const { return root != saved_root; }
  // New references to everything a reader or a save needs, at the current version.
  [[nodiscard]] DocumentState document() const { return DocumentState{parts, root, version}; }
  // The tree's invariants and the pairing of stacks with their groups.
  [[nodiscard]] std::optional<std::string> check_invariants() const;
};

// A new state over the original: one piece covering it (none when it is empty).
IoResult<EditState> attach_journal_state(std::shared_ptr<ByteSource> original, std::shared_ptr<LineLookup> lookup,
                                         std::shared_ptr<SharedAddedStore> added);

// Newlines of the piece are counted from the added bytes when not given.
struct AddedPiece {
  uint64_t start = 0;
  uint64_t length = 0;
  std::optional<uint64_t> newlines;
};

// Tree changes without the journal (the replay applies records through these).
IoResult<void> apply_edit_to_tree(EditState& state, uint64_t start, uint64_t end, std::optional<AddedPiece> piece,
                                  bool joins_previous);
IoResult<void> apply_copy_to_tree(EditState& state, uint64_t start, uint64_t end, uint64_t dest,
                                  bool joins_previous);
bool apply_undo_step(EditState& state);
bool apply_redo_step(EditState& state);

// The entry points of every change: clamp to the document, write the added bytes and the
// journal record, change the tree, then run the compaction check. A failed journal write
// returns before the tree is touched.
IoResult<void> journal_and_apply_edit(EditState& state, uint64_t start, uint64_t end, std::span<const uint8_t> bytes,
                                      bool joins_previous);
IoResult<void> journal_and_apply_copy(EditState& state, uint64_t start, uint64_t end, uint64_t dest,
                                      bool joins_previous);
IoResult<bool> journal_and_undo(EditState& state);
IoResult<bool> journal_and_redo(EditState& state);

}  // namespace large
