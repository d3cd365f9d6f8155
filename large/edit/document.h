// Reading an edited or unedited large document: the published document state, snapshots
// that readers take, reads through the pieces, and the conversions between lines and
// offsets (through the piece tree's newline counts, and the line index for original
// spans). Knows nothing of journals or of how edits are made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "large/edit/piece_tree.h"
#include "large/index/index.h"
#include "large/positions.h"
#include "large/storage/added_store.h"
#include "large/storage/storage.h"

namespace large {

// Line lookups in the original file through its line index; shared by an edited document
// so that original spans resolve without reaching back into the session.
class LineLookup {
 public:
  LineLookup(std::shared_ptr<SharedLineIndex> index, std::shared_ptr<ByteSource> original)
      : index_(std::move(index)), original_(std::move(original)) {}
  // Newlines before `offset` of the original; "the line index has not reached this offset"
  // (kind other) when the scan has not got there.
  [[nodiscard]] IoResult<Line> line_of_offset(uint64_t offset) const;
  // Where `line` of the original starts; none when the index has not reached it.
  [[nodiscard]] IoResult<std::optional<uint64_t>> line_start(Line line) const;

  [[nodiscard]] const std::shared_ptr<SharedLineIndex>& index() const { return index_; }
  [[nodiscard]] const std::shared_ptr<ByteSource>& original() const { return original_; }

 private:
  std::shared_ptr<SharedLineIndex> index_;
  std::shared_ptr<ByteSource> original_;
};

// What every reader of an edited document needs besides the tree: where the bytes lie.
struct DocumentParts {
  std::shared_ptr<ByteSource> original;
  std::shared_ptr<LineLookup> lookup;
  std::shared_ptr<SharedAddedStore> added;
};

// The published edited document.
struct DocumentState {
  DocumentParts parts;
  NodePtr root;  // none for an empty document
  uint64_t version = 0;
};

// Reads up to buf.size() bytes of `piece` from `offset_in_piece`, from the original or the
// added bytes; never past the piece's end.
IoResult<uint64_t> read_piece_bytes(const DocumentParts& parts, const Piece& piece, uint64_t offset_in_piece,
                                    std::span<uint8_t> buf);

// Newlines in [start, start + count) of one source.
IoResult<uint64_t> count_piece_newlines(const DocumentParts& parts, PieceSource source, uint64_t start,
                                        uint64_t count);

// An edited document seen as a byte source: its text is the tree's pieces in order. Holds
// its own references, so it keeps reading the tree it was made from.
class EditedDocument final : public ByteSource {
 public:
  explicit EditedDocument(DocumentState state) : state_(std::move(state)) {}
  [[nodiscard]] uint64_t len() const override { return tree_length(state_.root); }
  // A piece whose bytes end before the piece does fails with kind unexpected end of file.
  [[nodiscard]] IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const override;
  [[nodiscard]] IoResult<SourceStamp> stamp() const override { return state_.parts.original->stamp(); }
  void adopt_file(const std::string& path) override;
  [[nodiscard]] IoResult<void> move_reads(const std::string&) override { return cannot_move_reads(); }
  [[nodiscard]] std::shared_ptr<RemoteAgent> remote_agent() const override { return nullptr; }

  [[nodiscard]] const DocumentState& state() const { return state_; }

 private:
  DocumentState state_;
};

// A reader's view of a document for one operation. The edited form holds references to
// one tree; the unedited form holds the line index's read lock until it is released, so
// it must not be kept long.
class DocumentSnapshot {
 public:
  static DocumentSnapshot edited(DocumentState state);
  static DocumentSnapshot unedited(std::shared_ptr<SharedLineIndex> index, std::shared_ptr<ByteSource> original);

  [[nodiscard]] bool is_edited() const { return std::holds_alternative<EditedDocument>(form_); }
  // The document's bytes: the edited document, or the original of an unedited one.
  [[nodiscard]] const ByteSource& source() const;
  [[nodiscard]] uint64_t len() const { return source().len(); }
  // Edited form only.
  [[nodiscard]] const DocumentState& state() const { return std::get<EditedDocument>(form_).state(); }
  // Unedited form only: the index under its held read lock.
  [[nodiscard]] const LineIndex& index() const { return *std::get<Unedited>(form_).guard; }

  // Drops the references or the index read lock; the snapshot answers nothing afterwards.
  void release() { form_ = std::monostate{}; }

 private:
  struct Unedited {
    std::shared_ptr<SharedLineIndex> index;  // keeps the guarded index alive
    SharedLineIndex::ReadGuard guard;
    std::shared_ptr<ByteSource> original;
  };
  explicit DocumentSnapshot(EditedDocument d) : form_(std::move(d)) {}
  explicit DocumentSnapshot(Unedited u) : form_(std::move(u)) {}

  std::variant<std::monostate, EditedDocument, Unedited> form_;
};

// The line of `offset` (the newlines before it); none when the line index cannot tell yet
// or the offset lies beyond the text.
IoResult<std::optional<Line>> line_of_offset(const DocumentSnapshot& snapshot, uint64_t offset);

// Where `line` starts in an edited document; none when the document has fewer lines.
IoResult<std::optional<uint64_t>> edited_line_start_offset(const DocumentState& state, Line line);

// Where `line` starts, choosing by the snapshot's form.
IoResult<std::optional<uint64_t>> line_start_of(const DocumentSnapshot& snapshot, Line line);

}  // namespace large
