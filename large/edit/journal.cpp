/*
 * Reads and writes the files of a session folder: the journal, a checksummed header followed by
 * framed records, and the file of added bytes that edit records point into. Appending writes at
 * JournalFile::length, which marks the end of the valid records, while JournalRecordReader walks
 * forward and stops at the first frame that does not check out. Encoding and decoding share fixed
 * body layouts with numbers stored lowest byte first, so both sides have to change together.
 * Appends are not synced one by one; sync_journal does that, added bytes first.
 */
#include "large/edit/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <zlib.h>

#include "base/io.h"
#include "base/utf8.h"
#include "large/encoding/encoding.h"

namespace large {
namespace {

// The length is narrowed to zlib's unsigned int, so this is for header payloads and record bodies,
// not for document text.
uint32_t crc_of(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

void put_u8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
// Lowest byte first whatever the machine's order: 0x0102 is stored as 02 01 00 00.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The top byte is widened to unsigned before the shift; as a promoted int, a value of 128 or more
// would be shifted into the sign bit.
uint32_t get_u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint64_t get_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool valid_utf8(std::span<const uint8_t> bytes) { return base::check_utf8(bytes).valid(); }

// A cursor over the header payload; every read checks what is left.
struct PayloadCursor {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
  // `pos` never passes the size, so the subtraction cannot wrap, whereas `pos + n` could with a
  // huge length from the file. On failure neither `out` nor `pos` changes.
  bool take(size_t n, const uint8_t*& out) {
    if (bytes.size() - pos < n) return false;
    out = bytes.data() + pos;
    pos += n;
    return true;
  }
};

// Reads what encode_journal_header writes: size, a flag with an optional time, a flag with an
// optional identity, then the path's length and bytes. That is 14 bytes plus the path with neither
// option and 42 plus the path with both. A flag other than 1 counts as absent.
std::optional<JournalHeader> parse_payload(std::span<const uint8_t> payload) {
  PayloadCursor c{payload};
  const uint8_t* p = nullptr;
  JournalHeader h;
  if (!c.take(9, p)) return std::nullopt;
  h.original_size = get_u64(p);
  if (p[8] == 1) {
    if (!c.take(12, p)) return std::nullopt;
    uint64_t secs = get_u64(p);
    uint32_t nanos = get_u32(p + 8);
    // Brings the nanoseconds below one second: 10 s with 2,500,000,000 ns becomes 12 s with
    // 500,000,000 ns. The range check subtracts the carry from the limit so that the later
    // addition stays within a signed 64-bit value.
    const uint32_t carry = nanos / 1'000'000'000u;
    if (secs > static_cast<uint64_t>(INT64_MAX) - carry) return std::nullopt;
    secs += carry;
    nanos %= 1'000'000'000u;
    h.modified = FileTime{static_cast<int64_t>(secs), nanos};
  }
  if (!c.take(1, p)) return std::nullopt;
  if (p[0] == 1) {
    if (!c.take(16, p)) return std::nullopt;
    h.identity = FileIdentity{get_u64(p), get_u64(p + 8)};
  }
  if (!c.take(4, p)) return std::nullopt;
  const uint32_t len = get_u32(p);
  if (!c.take(len, p)) return std::nullopt;
  auto path = std::span(p, len);
  if (!valid_utf8(path)) return std::nullopt;
  h.path.assign(reinterpret_cast<const char*>(p), len);
  return h;
}

// Sizes include the kind byte. An edit has 1 + 8 + 8 + 1 + 8 + 8 + 4 = 38 bytes, a copy 1 + 8 + 8
// + 8 + 1 = 26. They must match what encode_journal_record writes.
size_t body_length_of(RecordKind kind) {
  switch (kind) {
    case RecordKind::Edit: return 38;
    case RecordKind::Copy: return 26;
    case RecordKind::Undo:
    case RecordKind::Redo: return 1;
  }
  return 0;
}

// Demands the exact size for the kind, which is what lets decode_record_body read at fixed offsets
// without further checks.
bool well_formed_body(std::span<const uint8_t> body) {
  if (body.empty()) return false;
  uint8_t k = body[0];
  if (k < 1 || k > 4) return false;
  return body.size() == body_length_of(static_cast<RecordKind>(k));
}

// Reads until `out` is full or the file ends; answers the bytes read. EINTR is retried.
IoResult<size_t> pread_up_to(FileOps& ops, int fd, std::span<uint8_t> out, uint64_t offset) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ops.pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_fail();
    }
    // Zero means the end of the file, so a count below the requested size is not an error here;
    // callers compare it themselves.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

IoResult<void> retry_sync(FileOps& ops, int fd, bool data_only) {
  for (;;) {
    int r = data_only ? ops.fdatasync(fd) : ops.fsync(fd);
    if (r == 0) return {};
    if (errno != EINTR) return last_os_fail();
  }
}

}  // namespace

JournalHeader journal_header_for(const SourceStamp& stamp, std::string path) {
  JournalHeader h;
  h.original_size = stamp.size;
  // A time before 1970 is left out because the format stores seconds unsigned: -1 would be written
  // as 2^64 - 1, and parse_payload would then refuse the whole header.
  if (stamp.modified && stamp.modified->seconds >= 0) h.modified = stamp.modified;
  h.identity = stamp.identity;
  h.path = std::move(path);
  return h;
}

std::vector<uint8_t> encode_journal_header(const JournalHeader& h) {
  std::vector<uint8_t> payload;
  put_u64(payload, h.original_size);
  if (h.modified && h.modified->seconds >= 0) {
    put_u8(payload, 1);
    put_u64(payload, static_cast<uint64_t>(h.modified->seconds));
    put_u32(payload, h.modified->nanos);
  } else {
    put_u8(payload, 0);
  }
  if (h.identity) {
    put_u8(payload, 1);
    put_u64(payload, h.identity->inode);
    put_u64(payload, h.identity->device);
  } else {
    put_u8(payload, 0);
  }
  put_u32(payload, static_cast<uint32_t>(h.path.size()));
  payload.insert(payload.end(), h.path.begin(), h.path.end());

  // The fixed front is 16 bytes: 8 of magic, 4 of payload size and 4 of payload checksum.
  std::vector<uint8_t> out(kJournalMagic.begin(), kJournalMagic.end());
  put_u32(out, static_cast<uint32_t>(payload.size()));
  put_u32(out, crc_of(payload));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Two layers of failure: the outer error is a read the system refused, the inner text says that
// the bytes are no usable header. A file under 16 bytes belongs to the inner kind.
IoResult<std::expected<ReadHeader, std::string>> read_journal_header_checked(int fd, FileOps& ops) {
  using Header = std::expected<ReadHeader, std::string>;
  uint8_t head[16];
  auto got = pread_up_to(ops, fd, std::span(head, 16), 0);
  if (!got) return std::unexpected(got.error());
  if (*got < 16) return Header(std::unexpected("too short"));
  if (std::memcmp(head, kJournalMagic.data(), 8) != 0) return Header(std::unexpected("not a Kiv Zova journal"));
  const uint32_t p = get_u32(head + 8);
  // Checked before the size is used for an allocation, since the checksum can be tested only after
  // the payload is read.
  if (p > kMaxJournalPayload) return Header(std::unexpected("damaged header"));
  std::vector<uint8_t> payload(p);
  got = pread_up_to(ops, fd, payload, 16);
  if (!got) return std::unexpected(got.error());
  if (*got < p) return Header(std::unexpected("damaged header"));
  if (crc_of(payload) != get_u32(head + 12)) return Header(std::unexpected("damaged header"));
  auto h = parse_payload(payload);
  if (!h) return Header(std::unexpected("damaged header"));
  // The second value is the offset just after the header, where the records begin.
  return Header(ReadHeader{std::move(*h), 16 + uint64_t{p}});
}

std::expected<ReadHeader, std::string> read_journal_header(int fd) {
  auto checked = read_journal_header_checked(fd, system_file_ops());
  // Folds a failed read into the same answer as a bad header, so callers that need to tell them
  // apart use the checked form.
  if (!checked) return std::unexpected("damaged header");
  return std::move(*checked);
}

// A frame is the body's length, the body and the body's checksum, 8 bytes more than the body: 46
// for an edit, 34 for a copy, 9 for an undo or a redo.
std::vector<uint8_t> encode_journal_record(const JournalRecord& record) {
  std::vector<uint8_t> body;
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, EditRecord>) {
          put_u8(body, 1);
          put_u64(body, r.start);
          put_u64(body, r.end);
          put_u8(body, r.joins ? 1 : 0);
          put_u64(body, r.added_offset);
          put_u64(body, r.added_length);
          put_u32(body, r.crc);
        } else if constexpr (std::is_same_v<R, UndoRecord>) {
          put_u8(body, 2);
        } else if constexpr (std::is_same_v<R, RedoRecord>) {
          put_u8(body, 3);
        } else {
          put_u8(body, 4);
          put_u64(body, r.start);
          put_u64(body, r.end);
          put_u64(body, r.dest);
          put_u8(body, r.joins ? 1 : 0);
        }
      },
      record);
  std::vector<uint8_t> out;
  out.reserve(body.size() + 8);
  put_u32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  put_u32(out, crc_of(body));
  return out;
}

std::optional<JournalRecord> decode_record_body(std::span<const uint8_t> body) {
  if (!well_formed_body(body)) return std::nullopt;
  // Skips the kind byte, so the offsets below are one less than those in the body: an edit's join
  // flag is at p[16], after two 8-byte numbers.
  const uint8_t* p = body.data() + 1;
  switch (static_cast<RecordKind>(body[0])) {
    case RecordKind::Edit:
      return EditRecord{get_u64(p), get_u64(p + 8), p[16] == 1, get_u64(p + 17), get_u64(p + 25), get_u32(p + 33)};
    case RecordKind::Undo: return UndoRecord{};
    case RecordKind::Redo: return RedoRecord{};
    case RecordKind::Copy: return CopyRecord{get_u64(p), get_u64(p + 8), get_u64(p + 16), p[24] == 1};
  }
  return std::nullopt;
}

// Makes up to `want` bytes from pos_ on available in the buffer and answers how many there are,
// fewer near the end of the file and 0 after a failed read.
size_t JournalRecordReader::fill(size_t want) {
  constexpr size_t kBlock = 1'048'576;
  // With 50 bytes buffered from file offset 1000 and pos_ at 1040, 10 are left: a want of 4 is met
  // at once, a want of 46 reads afresh from 1040. A position outside the buffer counts as nothing
  // left.
  const uint64_t in_buf = buf_file_offset_ + buf_.size() > pos_ && pos_ >= buf_file_offset_
                              ? buf_file_offset_ + buf_.size() - pos_
                              : 0;
  if (in_buf >= want) return want;
  // Refill from the read position.
  std::vector<uint8_t> fresh(std::max(kBlock, want));
  auto read = pread_up_to(*ops_, fd_, fresh, pos_);
  if (!read) {
    error_ = read.error();
    return 0;
  }
  const size_t got = *read;
  fresh.resize(got);
  buf_ = std::move(fresh);
  buf_file_offset_ = pos_;
  return std::min(want, got);
}

// Ends alike at the end of the file, at a torn or damaged record and on a failed read; error_ is
// set only for the last. pos_ moves on only past a record that was fully checked.
std::optional<JournalRecordReader::Item> JournalRecordReader::next() {
  if (error_) return std::nullopt;
  if (fill(4) < 4) return std::nullopt;
  const uint8_t* p = buf_.data() + (pos_ - buf_file_offset_);
  const uint32_t n = get_u32(p);
  if (n == 0 || n > kMaxRecordBody) return std::nullopt;
  if (fill(size_t{n} + 8) < size_t{n} + 8) return std::nullopt;
  // The pointer is taken again because the second fill may have replaced the buffer.
  p = buf_.data() + (pos_ - buf_file_offset_);
  auto body = std::span<const uint8_t>(p + 4, n);
  if (crc_of(body) != get_u32(p + 4 + n)) return std::nullopt;
  auto record = decode_record_body(body);
  if (!record) return std::nullopt;
  // The span covers the whole frame: a 38-byte body at 100 gives [100,146), and the next record
  // starts at 146.
  JournalSpan span{pos_, pos_ + n + 8};
  pos_ = span.end;
  return Item{*record, span};
}

std::string journal_path(const std::string& folder) { return folder + "/" + std::string(kJournalFileName); }
std::string added_path(const std::string& folder) { return folder + "/" + std::string(kAddedFileName); }

IoResult<JournalFile> open_journal_file(const std::string& folder, uint64_t valid_length, uint64_t header_length,
                                        FileOps& ops) {
  UniqueFd fd(ops.open(journal_path(folder).c_str(), O_RDWR, 0));
  if (!fd) return last_os_fail();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_fail();
  // Cuts off what follows the last good record. Without the cut, remains of an old tail could sit
  // behind a shorter new record. The sync makes the new length durable before anything is
  // appended.
  if (static_cast<uint64_t>(st.st_size) != valid_length) {
    while (ops.ftruncate(fd.get(), static_cast<off_t>(valid_length)) != 0)
      if (errno != EINTR) return last_os_fail();
    if (auto s = retry_sync(ops, fd.get(), false); !s) return std::unexpected(s.error());
  }
  // The journal keeps a pointer to `ops`, which therefore has to outlive it.
  return JournalFile{folder, valid_length, header_length, std::move(fd), &ops};
}

IoResult<JournalSpan> append_journal_record(JournalFile& j, const JournalRecord& record) {
  auto bytes = encode_journal_record(record);
  // Writes at the tracked length, not at the file's end, and moves the length only after a full
  // write. Whatever a failed write left behind is overwritten by the next record.
  if (auto w = pwrite_all(*j.ops, j.fd.get(), bytes, j.length); !w) return std::unexpected(w.error());
  JournalSpan span{j.length, j.length + bytes.size()};
  j.length = span.end;
  return span;
}

// Appends the records of the spans to `out` in order, as one undo step. On an error `out` may
// already hold some of them.
IoResult<void> copy_journal_records(int fd, std::span<const JournalSpan> spans, std::vector<uint8_t>& out) {
  bool first = true;
  for (const auto& span : spans) {
    // The order is tested first because the unsigned difference would otherwise wrap to a huge
    // size.
    if (span.end < span.start || span.end - span.start > (uint64_t{1} << 40))
      return io_fail(IoErrorKind::Other, "damaged journal record");
    std::vector<uint8_t> bytes(static_cast<size_t>(span.end - span.start));
    if (!base::pread_exact(fd, bytes, span.start))
      return io_fail(IoErrorKind::UnexpectedEof, "journal cut short");
    size_t pos = 0;
    while (pos < bytes.size()) {
      if (bytes.size() - pos < 4) return io_fail(IoErrorKind::Other, "damaged journal record");
      const uint32_t n = get_u32(bytes.data() + pos);
      if (n == 0 || n > kMaxRecordBody || bytes.size() - pos < size_t{n} + 8)
        return io_fail(IoErrorKind::Other, "damaged journal record");
      auto body = std::span<const uint8_t>(bytes).subspan(pos + 4, n);
      // The first record must open a step of its own; with its join flag left set, a replay would
      // merge it into the step before. Changing the flag changes the checksum, so the record is
      // encoded anew, while later ones are copied byte for byte.
      if (first) {
        auto record = decode_record_body(body);
        if (!record) return io_fail(IoErrorKind::Other, "damaged journal record");
        if (auto* e = std::get_if<EditRecord>(&*record)) e->joins = false;
        if (auto* c = std::get_if<CopyRecord>(&*record)) c->joins = false;
        auto encoded = encode_journal_record(*record);
        out.insert(out.end(), encoded.begin(), encoded.end());
        first = false;
      } else {
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                   bytes.begin() + static_cast<std::ptrdiff_t>(pos + n + 8));
      }
      pos += size_t{n} + 8;
    }
  }
  return {};
}

IoResult<void> sync_folder(FileOps& ops, const std::string& folder) {
  UniqueFd fd(ops.open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0));
  if (!fd) return last_os_fail();
  return retry_sync(ops, fd.get(), false);
}

IoResult<NewSessionFiles> create_journal_files(const std::string& folder, const JournalHeader& header, FileOps& ops) {
  // Parents first; every folder made here is private (the journal holds the user's text).
  std::filesystem::path target(folder);
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // Collects missing folders from the deepest up: for /a/b/c with only /a present, the list is
  // /a/b/c, /a/b. The test against the parent ends the walk at the root, which is its own parent.
  for (auto p = target; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // A failure takes back what was made here, so no half-made session is offered for recovery.
  auto fail = [&](IoError e) -> IoResult<NewSessionFiles> {
    ops.unlink(journal_path(folder).c_str());
    ops.unlink(added_path(folder).c_str());
    // The list's order removes children before parents, and rmdir refuses a folder that is not
    // empty, which ends the loop.
    for (const auto& p : missing)
      if (::rmdir(p.c_str()) != 0) break;
    return std::unexpected(std::move(e));
  };
  // Runs backwards so that parents are made first. EEXIST is accepted because the folder may have
  // appeared since the check.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (ops.mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(IoError::last_os_error());

  UniqueFd jfd(ops.open(journal_path(folder).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
  if (!jfd) return fail(IoError::last_os_error());
  UniqueFd afd(ops.open(added_path(folder).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
  if (!afd) return fail(IoError::last_os_error());
  auto bytes = encode_journal_header(header);
  if (auto w = pwrite_all(ops, jfd.get(), bytes, 0); !w) return fail(w.error());
  if (auto s = retry_sync(ops, jfd.get(), true); !s) return fail(s.error());
  if (auto s = retry_sync(ops, afd.get(), true); !s) return fail(s.error());
  // The files' entries, and the session folder's own entry, must survive a crash too.
  if (auto s = sync_folder(ops, folder); !s) return fail(s.error());
  if (target.has_parent_path())
    if (auto s = sync_folder(ops, target.parent_path().string()); !s) return fail(s.error());
  // Both lengths start at the header's size, so the first record goes right behind it.
  JournalFile journal{folder, bytes.size(), bytes.size(), std::move(jfd), &ops};
  return NewSessionFiles{std::move(journal), std::move(afd)};
}

IoResult<AddedStore> open_added_store(const std::string& folder, FileOps& ops) {
  UniqueFd fd(ops.open(added_path(folder).c_str(), O_RDWR, 0));
  if (!fd) return last_os_fail();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_fail();
  AddedStore store;
  // Offsets go on from the file's present size, so records already in the journal still point at
  // their bytes.
  store.total = static_cast<uint64_t>(st.st_size);
  store.cache_start = store.total;
  store.budget = kInitialAddedBudget;
  store.fd = std::move(fd);
  store.ops = &ops;
  return store;
}

// The added bytes are synced before the journal. In the other order, a crash in between could
// leave a durable record whose bytes never reached the disk.
IoResult<void> sync_journal(JournalFile& journal, const SharedAddedStore& added) {
  {
    auto store = added.read();
    if (store->has_file())
      if (auto s = retry_sync(*store->ops, store->fd.get(), true); !s) return s;
  }
  return retry_sync(*journal.ops, journal.fd.get(), true);
}

IoResult<void> remove_journal_files(std::optional<JournalFile>& journal) {
  if (!journal) return {};
  // Takes the journal out of the caller's state first, so the state has none even if a removal
  // fails. A file that is already gone is no error, and the folder goes only if nothing else is in
  // it.
  JournalFile j = std::move(*journal);
  journal.reset();
  j.fd.reset();
  for (const auto& path : {journal_path(j.folder), added_path(j.folder)})
    if (j.ops->unlink(path.c_str()) != 0 && errno != ENOENT) return last_os_fail();
  ::rmdir(j.folder.c_str());
  return {};
}

}  // namespace large
