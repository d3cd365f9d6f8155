// The edit journal of a session folder: the header of "journal.kiv", its checksummed
// records, reading back the valid part, reopening for appending, creating and removing
// the session's files and making them durable. Knows nothing of piece trees; what the
// records mean when replayed is the edit state's business.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "large/io.h"
#include "large/storage/added_store.h"
#include "large/storage/file_ops.h"
#include "large/storage/storage.h"

namespace large {

inline constexpr std::string_view kJournalMagic = "KIVJRNL1";
inline constexpr std::string_view kJournalFileName = "journal.kiv";
inline constexpr std::string_view kAddedFileName = "added.bin";
inline constexpr uint32_t kMaxJournalPayload = 1'048'576;
inline constexpr uint32_t kMaxRecordBody = 1024;

struct JournalHeader {
  uint64_t original_size = 0;
  std::optional<FileTime> modified;
  std::optional<FileIdentity> identity;
  std::string path;  // UTF-8
  bool operator==(const JournalHeader&) const = default;
};

// The header for a source's stamp and the document path.
JournalHeader journal_header_for(const SourceStamp& stamp, std::string path);

std::vector<uint8_t> encode_journal_header(const JournalHeader& header);

struct ReadHeader {
  JournalHeader header;
  uint64_t length = 0;  // 16 + payload length
};
// The header at the start of "journal.kiv", or the reason it cannot be used: "too short",
// "not a Kiv Zova journal" or "damaged header".
std::expected<ReadHeader, std::string> read_journal_header(int fd);
// The same through `ops`, telling a failing read (the outer error) from a header that cannot
// be used (the inner one, with its reason); a file too short for the header is the latter.
IoResult<std::expected<ReadHeader, std::string>> read_journal_header_checked(int fd, FileOps& ops);

enum class RecordKind : uint8_t { Edit = 1, Undo = 2, Redo = 3, Copy = 4 };

struct EditRecord {
  uint64_t start = 0;
  uint64_t end = 0;
  bool joins = false;
  uint64_t added_offset = 0;  // 0 with the CRC for a pure deletion
  uint64_t added_length = 0;
  uint32_t crc = 0;
  bool operator==(const EditRecord&) const = default;
};
struct UndoRecord {
  bool operator==(const UndoRecord&) const = default;
};
struct RedoRecord {
  bool operator==(const RedoRecord&) const = default;
};
struct CopyRecord {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t dest = 0;
  bool joins = false;
  bool operator==(const CopyRecord&) const = default;
};
using JournalRecord = std::variant<EditRecord, UndoRecord, RedoRecord, CopyRecord>;

// Length, body and the body's CRC-32: 46 bytes for an edit, 34 for a copy, 9 otherwise.
std::vector<uint8_t> encode_journal_record(const JournalRecord& record);
// The record of a body whose kind and length match the table; none otherwise.
std::optional<JournalRecord> decode_record_body(std::span<const uint8_t> body);

// Where a record lies in "journal.kiv": [start, end).
struct JournalSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const JournalSpan&) const = default;
};

// Walks the valid part of a journal from the end of its header: it ends before the first
// record that is cut short, has a bad length or CRC, or an unknown kind.
class JournalRecordReader {
 public:
  JournalRecordReader(int fd, uint64_t header_length, FileOps& ops = system_file_ops())
      : fd_(fd), pos_(header_length), ops_(&ops) {}
  struct Item {
    JournalRecord record;
    JournalSpan span;
  };
  // The next valid record; none at the end of the valid part, and none after a read error,
  // which `error` then holds: the records after it are unknown, not absent.
  std::optional<Item> next();
  // Where the valid part read so far ends.
  [[nodiscard]] uint64_t position() const { return pos_; }
  [[nodiscard]] const std::optional<IoError>& error() const { return error_; }

 private:
  size_t fill(size_t want);  // bytes available at the buffer's read position, at most want
  int fd_;
  uint64_t pos_;
  FileOps* ops_;
  std::optional<IoError> error_;
  std::vector<uint8_t> buf_;
  uint64_t buf_file_offset_ = 0;
};

// The open journal of an edit state.
struct JournalFile {
  std::string folder;
  uint64_t length = 0;  // where the next record goes: the end of the valid part
  uint64_t header_length = 0;
  UniqueFd fd;  // "journal.kiv", read and write
  FileOps* ops = &system_file_ops();
};

std::string journal_path(const std::string& folder);
std::string added_path(const std::string& folder);

// Opens an existing "journal.kiv" for appending after its valid part, cutting (durably)
// whatever follows it.
IoResult<JournalFile> open_journal_file(const std::string& folder, uint64_t valid_length, uint64_t header_length,
                                        FileOps& ops = system_file_ops());

// Writes a record at the journal's length and grows it; answers the record's span. A
// failed write leaves the length unchanged.
IoResult<JournalSpan> append_journal_record(JournalFile& journal, const JournalRecord& record);

// Reads the records of `spans` into `out`; the first record is rewritten with joins 0 so
// that the group starts a new undo step. "journal cut short" (unexpected end of file) for
// a span that cannot be read whole, "damaged journal record" (other) for a malformed one.
IoResult<void> copy_journal_records(int fd, std::span<const JournalSpan> spans, std::vector<uint8_t>& out);

struct NewSessionFiles {
  JournalFile journal;
  UniqueFd added;  // "added.bin", empty
};
// Creates the session folder (private) with "journal.kiv" holding the header and an empty
// "added.bin", both private; makes the files and their folder entries durable.
IoResult<NewSessionFiles> create_journal_files(const std::string& folder, const JournalHeader& header,
                                               FileOps& ops = system_file_ops());

// Opens the "added.bin" of an existing session folder as a store with nothing in memory.
IoResult<AddedStore> open_added_store(const std::string& folder, FileOps& ops = system_file_ops());

// Makes the added bytes' file data and then the journal's durable.
IoResult<void> sync_journal(JournalFile& journal, const SharedAddedStore& added);

// Closes the journal, deletes "journal.kiv" and then "added.bin" (a file already gone is
// no error) and removes the folder, ignoring errors of that last step.
IoResult<void> remove_journal_files(std::optional<JournalFile>& journal);

// fsync of a folder, so that entries renamed or created in it survive a crash.
IoResult<void> sync_folder(FileOps& ops, const std::string& folder);

}  // namespace large
