// The agent protocol's fields: the wire writer and reader, and the records both directions
// share (pieces, queries, settings, hits, file stamps). Knows nothing of messages or frames.

#include "large/remote/agent_fields.h"

namespace large {

using namespace agent_fields;

namespace agent_fields {

namespace {

// Writes a piece as a tag byte and its content, which read_piece takes apart by the same tags: 0
// for a range of the original file, 1 for literal bytes. A range fills 17 bytes (1 + 8 + 8)
// whatever its length, while a literal of 3 bytes fills 8 (1 + 4 for the length + 3), so unedited
// stretches cost almost nothing to send.
void write_piece(WireWriter& w, const EditedPiece& p) {
  if (const auto* range = std::get_if<OriginalRange>(&p)) {
    w.u8(0);
    w.u64(range->offset);
    w.u64(range->length);
  } else {
    w.u8(1);
    w.bytes(std::get<std::vector<uint8_t>>(p));
  }
}

}  // namespace

// Keeps "no pieces" apart from "an empty list": the first is the single byte 0, the second a true
// flag followed by a zero count, five bytes in all.
void write_optional_pieces(WireWriter& w, const std::optional<std::vector<EditedPiece>>& pieces) {
  w.boolean(pieces.has_value());
  if (pieces) write_piece_list(w, *pieces);
}

// The fields carry no names on the wire, so their order here must stay that of read_search_config.
// The encoding goes as a name and not as an enum number, so renumbering the enum leaves the format
// alone.
void write_search_config(WireWriter& w, const SearchConfig& c) {
  w.u64(c.block_bytes);
  w.u64(c.piece_bytes);
  w.u64(c.regex_size_limit);
  w.u64(c.max_hits);
  w.u64(c.threads);
  w.text(encoding_wire_name(c.encoding));
}

void write_hit(WireWriter& w, const SearchHit& h) {
  w.u64(h.offset);
  w.u32(h.len);
}

namespace {

// A tag other than 0 or 1 fails at once, since without a known kind the reader cannot tell where
// the next piece starts.
std::expected<EditedPiece, WireError> read_piece(WireReader& r) {
  auto tag = r.u8();
  if (!tag) return std::unexpected(tag.error());
  if (*tag == 0) {
    auto start = r.u64();
    if (!start) return std::unexpected(start.error());
    auto length = r.u64();
    if (!length) return std::unexpected(length.error());
    return EditedPiece(OriginalRange{*start, *length});
  }
  if (*tag == 1) {
    auto bytes = r.bytes();
    if (!bytes) return std::unexpected(bytes.error());
    return EditedPiece(std::move(*bytes));
  }
  return fail("unknown part");
}

}  // namespace

std::expected<std::vector<EditedPiece>, WireError> read_piece_list(WireReader& r) {
  // kWirePieceReserve limits only the room set aside up front, not the length of the list. A count
  // far beyond what the message holds therefore reserves little and fails at the first piece that
  // is cut short.
  return read_list<EditedPiece>(r, kWirePieceReserve, [&] { return read_piece(r); });
}

namespace {

std::expected<std::optional<std::vector<EditedPiece>>, WireError> read_optional_pieces(WireReader& r) {
  auto some = r.u8();
  if (!some) return std::unexpected(some.error());
  if (*some == 0) return std::optional<std::vector<EditedPiece>>{};
  auto list = read_piece_list(r);
  if (!list) return std::unexpected(list.error());
  return std::optional<std::vector<EditedPiece>>(std::move(*list));
}

}  // namespace

std::expected<SearchQuery, WireError> read_search_query(WireReader& r) {
  SearchQuery q;
  auto pattern = r.text();
  if (!pattern) return std::unexpected(pattern.error());
  q.pattern = std::move(*pattern);
  // Read in the order write_search_query sends them; swapping two entries would still decode, but
  // with the flags exchanged.
  for (bool* flag : {&q.regex, &q.case_sensitive, &q.whole_word}) {
    auto b = r.boolean();
    if (!b) return std::unexpected(b.error());
    *flag = *b;
  }
  return q;
}

std::expected<IndexConfig, WireError> read_index_config(WireReader& r) {
  IndexConfig c;
  // The order must match write_index_config, because five equal u64 fields give the reader nothing
  // to notice a swap by.
  for (uint64_t* field : {&c.lines_per_checkpoint, &c.bytes_per_checkpoint, &c.long_line_bytes,
                          &c.scan_block_bytes, &c.lookup_block_bytes}) {
    auto v = r.u64();
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  // Both block sizes must lie in 1..kWireMaxBlockBytes, and neither checkpoint distance may be 0.
  // long_line_bytes is accepted with any value.
  const auto block_ok = [](uint64_t v) { return v >= 1 && v <= kWireMaxBlockBytes; };
  if (c.lines_per_checkpoint == 0 || c.bytes_per_checkpoint == 0 || !block_ok(c.scan_block_bytes) ||
      !block_ok(c.lookup_block_bytes))
    return fail("bad index settings");
  return c;
}

std::expected<SearchConfig, WireError> read_search_config(WireReader& r) {
  SearchConfig c;
  for (uint64_t* field : {&c.block_bytes, &c.piece_bytes, &c.regex_size_limit, &c.max_hits, &c.threads}) {
    auto v = r.u64();
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  // block_bytes and piece_bytes must not be 0, whereas 0 passes for regex_size_limit, threads and
  // max_hits; max_hits has no upper bound here either.
  if (c.block_bytes == 0 || c.block_bytes > kWireMaxBlockBytes || c.piece_bytes == 0 ||
      c.regex_size_limit > kWireMaxRegexSizeLimit || c.threads > kWireMaxThreads)
    return fail("bad search settings");
  auto name = r.text();
  if (!name) return std::unexpected(name.error());
  auto encoding = encoding_from_wire_name(*name);
  if (!encoding) return fail("unknown encoding");
  c.encoding = *encoding;
  return c;
}

std::expected<SearchHit, WireError> read_hit(WireReader& r) {
  auto offset = r.u64();
  if (!offset) return std::unexpected(offset.error());
  auto len = r.u32();
  if (!len) return std::unexpected(len.error());
  return SearchHit{*offset, *len};
}

// Reads the part the search requests have in common and leaves the reader just after the query,
// where the caller goes on with the fields of its own request. The first field that fails ends the
// whole head with that field's error.
std::expected<SearchHead, WireError> read_search_head(WireReader& r) {
  SearchHead h;
  auto path = r.text();
  if (!path) return std::unexpected(path.error());
  h.path = std::move(*path);
  auto size = r.u64();
  if (!size) return std::unexpected(size.error());
  h.known_size = *size;
  auto pieces = read_optional_pieces(r);
  if (!pieces) return std::unexpected(pieces.error());
  h.pieces = std::move(*pieces);
  auto query = read_search_query(r);
  if (!query) return std::unexpected(query.error());
  h.query = std::move(*query);
  return h;
}

}  // namespace agent_fields

// Least significant byte first, whatever the byte order of the machine: 258 (0x0102) goes out as
// 02 01 00 00.
void WireWriter::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void WireWriter::u64(uint64_t v) {
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void WireWriter::text(std::string_view s) { bytes(base::as_bytes(s)); }

void WireWriter::bytes(std::span<const uint8_t> b) {
  u32(static_cast<uint32_t>(b.size()));
  out_.insert(out_.end(), b.begin(), b.end());
}

// Every read goes through here. The length is compared with what remains before the position
// moves, so a failed take leaves the position where it was. The answer is a view into the message
// and not a copy, so bytes and text copy it into values that can outlive the message.
std::expected<std::span<const uint8_t>, WireError> WireReader::take(size_t n) {
  if (remaining() < n) return fail(kCutShort);
  auto s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::expected<uint8_t, WireError> WireReader::u8() {
  auto b = take(1);
  if (!b) return std::unexpected(b.error());
  return (*b)[0];
}

std::expected<uint32_t, WireError> WireReader::u32() {
  auto b = take(4);
  if (!b) return std::unexpected(b.error());
  return read_frame_length(*b);
}

std::expected<uint64_t, WireError> WireReader::u64() {
  auto b = take(8);
  if (!b) return std::unexpected(b.error());
  uint64_t v = 0;
  // Starts at the last byte, the most significant, and shifts each earlier one in below it: 02 01
  // followed by six zeros ends as 0x0102, or 258.
  for (int i = 7; i >= 0; --i) v = (v << 8) | (*b)[static_cast<size_t>(i)];
  return v;
}

std::expected<bool, WireError> WireReader::boolean() {
  auto b = u8();
  if (!b) return std::unexpected(b.error());
  // Any byte but 0 counts as true.
  return *b != 0;
}

std::expected<std::vector<uint8_t>, WireError> WireReader::bytes() {
  auto n = u32();
  if (!n) return std::unexpected(n.error());
  // Taken before the vector is made, so a length greater than the rest of the message gives
  // kCutShort without allocating for it.
  auto b = take(*n);
  if (!b) return std::unexpected(b.error());
  return std::vector<uint8_t>(b->begin(), b->end());
}

// The same layout as bytes, with one more condition: the content must be valid UTF-8, checked
// before the string is built, so callers never receive a malformed path, pattern or encoding name.
std::expected<std::string, WireError> WireReader::text() {
  auto n = u32();
  if (!n) return std::unexpected(n.error());
  auto b = take(*n);
  if (!b) return std::unexpected(b.error());
  const std::string_view s = base::as_chars(*b);
  if (!base::is_valid_utf8(s)) return fail("text is not UTF-8");
  return std::string(s);
}

void write_index_config(WireWriter& w, const IndexConfig& c) {
  w.u64(c.lines_per_checkpoint);
  w.u64(c.bytes_per_checkpoint);
  w.u64(c.long_line_bytes);
  w.u64(c.scan_block_bytes);
  w.u64(c.lookup_block_bytes);
}

void write_piece_list(WireWriter& w, const std::vector<EditedPiece>& pieces) {
  w.u32(static_cast<uint32_t>(pieces.size()));
  for (const EditedPiece& p : pieces) write_piece(w, p);
}

void write_search_query(WireWriter& w, const SearchQuery& q) {
  w.text(q.pattern);
  w.boolean(q.regex);
  w.boolean(q.case_sensitive);
  w.boolean(q.whole_word);
}

// A stamp has a fixed size of 44 bytes: five u64 fields and the u32 mode. The order must stay that
// of read_file_stamp.
void write_file_stamp(WireWriter& w, const FileStamp& s) {
  w.u64(s.size);
  w.u64(static_cast<uint64_t>(s.modified));
  w.u64(s.device);
  w.u64(s.inode);
  w.u32(s.mode);
  w.u64(s.samples);
}

std::expected<FileStamp, WireError> read_file_stamp(WireReader& r) {
  FileStamp s;
  auto size = r.u64();
  if (!size) return std::unexpected(size.error());
  s.size = *size;
  auto modified = r.u64();
  if (!modified) return std::unexpected(modified.error());
  // The time is signed but travels as the bits of a u64; the cast undoes the writer's, so -1 is
  // sent as eight 0xFF bytes and comes back as -1.
  s.modified = static_cast<int64_t>(*modified);
  auto device = r.u64();
  if (!device) return std::unexpected(device.error());
  s.device = *device;
  auto inode = r.u64();
  if (!inode) return std::unexpected(inode.error());
  s.inode = *inode;
  auto mode = r.u32();
  if (!mode) return std::unexpected(mode.error());
  s.mode = *mode;
  auto samples = r.u64();
  if (!samples) return std::unexpected(samples.error());
  s.samples = *samples;
  return s;
}

}  // namespace large
