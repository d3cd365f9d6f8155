/*
 * Reads the journal header, attaches a state to the original and the added bytes, then applies
 * record after record to the piece tree while the journal is open for reading only. Two kinds of
 * trouble are kept apart: a record that does not fit the added bytes ends the valid part, while a
 * failing read or tree change ends the whole replay with an error. Reopening for writing comes
 * last, because it cuts the file.
 */
#include "large/edit/journal_replay.h"

#include <variant>

namespace large {

IoResult<Replayed> replay_journal(const std::string& folder, std::shared_ptr<ByteSource> original,
                                  std::shared_ptr<LineLookup> lookup, FileOps& ops) {
  UniqueFd fd(ops.open(journal_path(folder).c_str(), O_RDONLY, 0));
  if (!fd) return last_os_fail();
  auto checked = read_journal_header_checked(fd.get(), ops);
  if (!checked) return std::unexpected(checked.error());
  auto& header = *checked;
  if (!header) return io_fail(IoErrorKind::InvalidData, header.error());

  auto store = open_added_store(folder, ops);
  if (!store) return std::unexpected(store.error());
  auto added = std::make_shared<SharedAddedStore>(std::move(*store));
  auto attached = attach_journal_state(std::move(original), std::move(lookup), added);
  if (!attached) return std::unexpected(attached.error());
  EditState state = std::move(*attached);

  const uint64_t added_total = added->read()->total;
  JournalRecordReader reader(fd.get(), header->length, ops);
  uint64_t valid_end = header->length;
  uint64_t applied = 0;
  while (auto item = reader.next()) {
    IoResult<void> done{};
    if (auto* e = std::get_if<EditRecord>(&item->record)) {
      std::optional<AddedPiece> piece;
      // A pure deletion skips this check and leaves `piece` empty. The length is compared with
      // what remains behind the offset, as their sum could wrap: with 100 bytes stored, offset 90
      // and length 20 fail because 20 > 10.
      if (e->added_length > 0) {
        // Bytes the record points at must exist and be the ones it was written with.
        if (e->added_offset > added_total || e->added_length > added_total - e->added_offset) break;
        auto crc = crc32_of_added_span(*added, e->added_offset, e->added_length);
        if (!crc) return std::unexpected(crc.error());
        if (*crc != e->crc) break;
        piece = AddedPiece{e->added_offset, e->added_length, std::nullopt};
      }
      state.last_record = item->span;
      done = apply_edit_to_tree(state, e->start, e->end, piece, e->joins);
    } else if (auto* c = std::get_if<CopyRecord>(&item->record)) {
      state.last_record = item->span;
      done = apply_copy_to_tree(state, c->start, c->end, c->dest, c->joins);
    } else if (std::holds_alternative<UndoRecord>(item->record)) {
      apply_undo_step(state);
    } else {
      apply_redo_step(state);
    }
    if (!done) return std::unexpected(done.error());
    // Moves only past an applied record: after a 60-byte header, one 9-byte undo record and then a
    // damaged one, it stays at 69, where the file is cut.
    valid_end = item->span.end;
    ++applied;
  }
  // What lies after a failed read is unknown: the journal is left as it is, uncut.
  if (reader.error()) return std::unexpected(*reader.error());
  fd.reset();

  auto journal = open_journal_file(folder, valid_end, header->length, ops);
  if (!journal) return std::unexpected(journal.error());
  state.journal = std::move(*journal);
  return Replayed{std::move(state), std::move(header->header), applied};
}

}  // namespace large
