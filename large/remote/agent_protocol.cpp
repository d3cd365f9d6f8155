#include "large/remote/agent_protocol.h"

#include <algorithm>
#include <type_traits>

#include "base/utf8.h"

namespace large {
namespace {

std::unexpected<WireError> fail(std::string_view text) { return std::unexpected(WireError{std::string(text)}); }

constexpr std::string_view kCutShort = "message cut short";

// Request tags and reply tags are the variant's index plus one.
template <typename Variant>
uint8_t tag_of(const Variant& v) {
  return static_cast<uint8_t>(v.index() + 1);
}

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

void write_optional_pieces(WireWriter& w, const std::optional<std::vector<EditedPiece>>& pieces) {
  w.boolean(pieces.has_value());
  if (pieces) write_piece_list(w, *pieces);
}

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

// A list: the count, room for at most `cap` items, then each item as it is read.
template <typename T, typename ReadItem>
std::expected<std::vector<T>, WireError> read_list(WireReader& r, uint32_t cap, ReadItem&& read_item) {
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  std::vector<T> items;
  items.reserve(std::min(*count, cap));
  for (uint32_t i = 0; i < *count; ++i) {
    auto item = read_item();
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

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

std::expected<std::vector<EditedPiece>, WireError> read_piece_list(WireReader& r) {
  return read_list<EditedPiece>(r, kWirePieceReserve, [&] { return read_piece(r); });
}

std::expected<std::optional<std::vector<EditedPiece>>, WireError> read_optional_pieces(WireReader& r) {
  auto some = r.u8();
  if (!some) return std::unexpected(some.error());
  if (*some == 0) return std::optional<std::vector<EditedPiece>>{};
  auto list = read_piece_list(r);
  if (!list) return std::unexpected(list.error());
  return std::optional<std::vector<EditedPiece>>(std::move(*list));
}

std::expected<SearchQuery, WireError> read_search_query(WireReader& r) {
  SearchQuery q;
  auto pattern = r.text();
  if (!pattern) return std::unexpected(pattern.error());
  q.pattern = std::move(*pattern);
  for (bool* flag : {&q.regex, &q.case_sensitive, &q.whole_word}) {
    auto b = r.boolean();
    if (!b) return std::unexpected(b.error());
    *flag = *b;
  }
  return q;
}

std::expected<IndexConfig, WireError> read_index_config(WireReader& r) {
  IndexConfig c;
  for (uint64_t* field : {&c.lines_per_checkpoint, &c.bytes_per_checkpoint, &c.long_line_bytes,
                          &c.scan_block_bytes, &c.lookup_block_bytes}) {
    auto v = r.u64();
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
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

// Path, known size and the optional pieces: the head of the three search requests.
struct SearchHead {
  std::string path;
  uint64_t known_size = 0;
  std::optional<std::vector<EditedPiece>> pieces;
  SearchQuery query;
};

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

std::expected<AgentRequest, WireError> read_request_body(uint8_t tag, WireReader& r) {
  switch (tag) {
    case 1:
      return wire::Hello{};
    case 2: {
      auto path = r.text();
      if (!path) return std::unexpected(path.error());
      return wire::Stat{std::move(*path)};
    }
    case 3: {
      wire::BuildIndex b;
      auto path = r.text();
      if (!path) return std::unexpected(path.error());
      b.path = std::move(*path);
      auto size = r.u64();
      if (!size) return std::unexpected(size.error());
      b.known_size = *size;
      auto config = read_index_config(r);
      if (!config) return std::unexpected(config.error());
      b.config = *config;
      return b;
    }
    case 4: {
      auto head = read_search_head(r);
      if (!head) return std::unexpected(head.error());
      auto config = read_search_config(r);
      if (!config) return std::unexpected(config.error());
      return wire::SearchAll{std::move(head->path), head->known_size, std::move(head->pieces), std::move(head->query),
                             *config};
    }
    case 5: {
      auto head = read_search_head(r);
      if (!head) return std::unexpected(head.error());
      auto from = r.u64();
      if (!from) return std::unexpected(from.error());
      auto forward = r.boolean();
      if (!forward) return std::unexpected(forward.error());
      auto config = read_search_config(r);
      if (!config) return std::unexpected(config.error());
      return wire::FindNext{std::move(head->path), head->known_size, std::move(head->pieces),
                            std::move(head->query), *from, *forward, *config};
    }
    case 6: {
      auto head = read_search_head(r);
      if (!head) return std::unexpected(head.error());
      auto max = r.u64();
      if (!max) return std::unexpected(max.error());
      auto config = read_search_config(r);
      if (!config) return std::unexpected(config.error());
      return wire::FindAll{std::move(head->path), head->known_size, std::move(head->pieces), std::move(head->query),
                           *max, *config};
    }
    case 7: {
      wire::Save s;
      auto path = r.text();
      if (!path) return std::unexpected(path.error());
      s.path = std::move(*path);
      auto stamp = read_file_stamp(r);
      if (!stamp) return std::unexpected(stamp.error());
      s.expected = *stamp;
      auto pieces = read_piece_list(r);
      if (!pieces) return std::unexpected(pieces.error());
      s.pieces = std::move(*pieces);
      auto config = read_index_config(r);
      if (!config) return std::unexpected(config.error());
      s.config = *config;
      auto some = r.u8();
      if (!some) return std::unexpected(some.error());
      if (*some != 0) {
        auto query = read_search_query(r);
        if (!query) return std::unexpected(query.error());
        auto replacement = r.text();
        if (!replacement) return std::unexpected(replacement.error());
        s.replace = wire::Replace{std::move(*query), std::move(*replacement)};
      }
      return s;
    }
    default:
      return fail("unknown request");
  }
}

std::expected<wire::IndexPart, WireError> read_index_part(WireReader& r) {
  wire::IndexPart p;
  auto checkpoints = read_list<Checkpoint>(r, kWireCheckpointReserve, [&]() -> std::expected<Checkpoint, WireError> {
    auto line = r.u64();
    if (!line) return std::unexpected(line.error());
    auto offset = r.u64();
    if (!offset) return std::unexpected(offset.error());
    return Checkpoint{*line, *offset};
  });
  if (!checkpoints) return std::unexpected(checkpoints.error());
  p.checkpoints = std::move(*checkpoints);
  auto long_lines = read_list<LongLine>(r, kWireLongLineReserve, [&]() -> std::expected<LongLine, WireError> {
    LongLine l;
    for (uint64_t* f : {&l.line, &l.start, &l.end}) {
      auto v = r.u64();
      if (!v) return std::unexpected(v.error());
      *f = *v;
    }
    return l;
  });
  if (!long_lines) return std::unexpected(long_lines.error());
  p.long_lines = std::move(*long_lines);
  for (uint64_t* f : {&p.lines, &p.scanned, &p.total, &p.last_line_start, &p.longest}) {
    auto v = r.u64();
    if (!v) return std::unexpected(v.error());
    *f = *v;
  }
  auto done = r.boolean();
  if (!done) return std::unexpected(done.error());
  p.complete = *done;
  return p;
}

std::expected<AgentReply, WireError> read_reply_body(uint8_t tag, WireReader& r) {
  switch (tag) {
    case 1: {
      wire::HelloReply h;
      auto protocol = r.u32();
      if (!protocol) return std::unexpected(protocol.error());
      h.protocol = *protocol;
      auto version = r.text();
      if (!version) return std::unexpected(version.error());
      h.version = std::move(*version);
      auto hash = r.u64();
      if (!hash) return std::unexpected(hash.error());
      h.program_hash = *hash;
      return h;
    }
    case 2: {
      auto stamp = read_file_stamp(r);
      if (!stamp) return std::unexpected(stamp.error());
      return wire::StatReply{*stamp};
    }
    case 3: {
      auto part = read_index_part(r);
      if (!part) return std::unexpected(part.error());
      return std::move(*part);
    }
    case 4: {
      auto done = r.u64();
      if (!done) return std::unexpected(done.error());
      auto total = r.u64();
      if (!total) return std::unexpected(total.error());
      return wire::Progress{*done, *total};
    }
    case 5: {
      auto hits = read_list<SearchHit>(r, kWireHitReserve, [&] { return read_hit(r); });
      if (!hits) return std::unexpected(hits.error());
      auto count = r.u64();
      if (!count) return std::unexpected(count.error());
      return wire::Hits{std::move(*hits), *count};
    }
    case 6: {
      auto some = r.u8();
      if (!some) return std::unexpected(some.error());
      if (*some == 0) return wire::Found{};
      auto hit = read_hit(r);
      if (!hit) return std::unexpected(hit.error());
      return wire::Found{*hit};
    }
    case 7: {
      auto stamp = read_file_stamp(r);
      if (!stamp) return std::unexpected(stamp.error());
      auto n = r.u64();
      if (!n) return std::unexpected(n.error());
      return wire::SaveResult{*stamp, *n};
    }
    case 8:
      return wire::Done{};
    case 9: {
      auto code = r.text();
      if (!code) return std::unexpected(code.error());
      auto message = r.text();
      if (!message) return std::unexpected(message.error());
      return wire::Failure{std::move(*code), std::move(*message)};
    }
    default:
      return fail("unknown reply");
  }
}

// Steps 1, 2, 3 and 6 of decoding, shared by both directions.
template <typename Message, typename ReadBody>
std::expected<Message, WireError> decode_payload(std::span<const uint8_t> payload, ReadBody&& read_body) {
  if (payload.empty()) return fail(kCutShort);
  WireReader r(payload.subspan(1));
  auto message = read_body(payload[0], r);
  if (!message) return std::unexpected(message.error());
  if (r.remaining() != 0) return fail("unexpected bytes after the message");
  return message;
}

}  // namespace

bool same_file_state(const FileStamp& a, const FileStamp& b) {
  return a.size == b.size && a.modified == b.modified && a.device == b.device && a.inode == b.inode &&
         a.samples == b.samples;
}

bool same_index_config(const IndexConfig& a, const IndexConfig& b) {
  return a.lines_per_checkpoint == b.lines_per_checkpoint && a.bytes_per_checkpoint == b.bytes_per_checkpoint &&
         a.long_line_bytes == b.long_line_bytes && a.scan_block_bytes == b.scan_block_bytes &&
         a.lookup_block_bytes == b.lookup_block_bytes;
}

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
  for (int i = 7; i >= 0; --i) v = (v << 8) | (*b)[static_cast<size_t>(i)];
  return v;
}

std::expected<bool, WireError> WireReader::boolean() {
  auto b = u8();
  if (!b) return std::unexpected(b.error());
  return *b != 0;
}

std::expected<std::vector<uint8_t>, WireError> WireReader::bytes() {
  auto n = u32();
  if (!n) return std::unexpected(n.error());
  auto b = take(*n);
  if (!b) return std::unexpected(b.error());
  return std::vector<uint8_t>(b->begin(), b->end());
}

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

std::vector<uint8_t> encode_agent_message(const AgentRequest& request) {
  std::vector<uint8_t> out;
  WireWriter w(out);
  w.u8(tag_of(request));
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, wire::Stat>) {
          w.text(r.path);
        } else if constexpr (std::is_same_v<T, wire::BuildIndex>) {
          w.text(r.path);
          w.u64(r.known_size);
          write_index_config(w, r.config);
        } else if constexpr (std::is_same_v<T, wire::SearchAll> || std::is_same_v<T, wire::FindNext> ||
                             std::is_same_v<T, wire::FindAll>) {
          w.text(r.path);
          w.u64(r.known_size);
          write_optional_pieces(w, r.pieces);
          write_search_query(w, r.query);
          if constexpr (std::is_same_v<T, wire::FindNext>) {
            w.u64(r.from);
            w.boolean(r.forward);
          } else if constexpr (std::is_same_v<T, wire::FindAll>) {
            w.u64(r.max_hits);
          }
          write_search_config(w, r.config);
        } else if constexpr (std::is_same_v<T, wire::Save>) {
          w.text(r.path);
          write_file_stamp(w, r.expected);
          write_piece_list(w, r.pieces);
          write_index_config(w, r.config);
          w.boolean(r.replace.has_value());
          if (r.replace) {
            write_search_query(w, r.replace->query);
            w.text(r.replace->replacement);
          }
        }
      },
      request);
  return out;
}

std::vector<uint8_t> encode_agent_reply(const AgentReply& reply) {
  std::vector<uint8_t> out;
  WireWriter w(out);
  w.u8(tag_of(reply));
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, wire::HelloReply>) {
          w.u32(r.protocol);
          w.text(r.version);
          w.u64(r.program_hash);
        } else if constexpr (std::is_same_v<T, wire::StatReply>) {
          write_file_stamp(w, r.stamp);
        } else if constexpr (std::is_same_v<T, wire::IndexPart>) {
          w.u32(static_cast<uint32_t>(r.checkpoints.size()));
          for (const Checkpoint& c : r.checkpoints) {
            w.u64(c.line);
            w.u64(c.offset);
          }
          w.u32(static_cast<uint32_t>(r.long_lines.size()));
          for (const LongLine& l : r.long_lines) {
            w.u64(l.line);
            w.u64(l.start);
            w.u64(l.end);
          }
          w.u64(r.lines);
          w.u64(r.scanned);
          w.u64(r.total);
          w.u64(r.last_line_start);
          w.u64(r.longest);
          w.boolean(r.complete);
        } else if constexpr (std::is_same_v<T, wire::Progress>) {
          w.u64(r.done);
          w.u64(r.total);
        } else if constexpr (std::is_same_v<T, wire::Hits>) {
          w.u32(static_cast<uint32_t>(r.hits.size()));
          for (const SearchHit& h : r.hits) write_hit(w, h);
          w.u64(r.count);
        } else if constexpr (std::is_same_v<T, wire::Found>) {
          w.boolean(r.hit.has_value());
          if (r.hit) write_hit(w, *r.hit);
        } else if constexpr (std::is_same_v<T, wire::SaveResult>) {
          write_file_stamp(w, r.stamp);
          w.u64(r.replacements);
        } else if constexpr (std::is_same_v<T, wire::Failure>) {
          w.text(r.code);
          w.text(r.message);
        }
      },
      reply);
  return out;
}

std::expected<AgentReply, WireError> decode_agent_message(std::span<const uint8_t> payload) {
  return decode_payload<AgentReply>(payload, read_reply_body);
}

std::expected<AgentRequest, WireError> decode_agent_request(std::span<const uint8_t> payload) {
  return decode_payload<AgentRequest>(payload, read_request_body);
}

void append_agent_frame(std::vector<uint8_t>& out, std::span<const uint8_t> payload) {
  WireWriter(out).u32(static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

uint32_t read_frame_length(std::span<const uint8_t> b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace large
