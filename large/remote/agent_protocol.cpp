// The agent protocol's messages: every request and reply body in wire order, whole payloads
// and their frames. Each field is agent_fields.cpp's.

#include "large/remote/agent_fields.h"

namespace large {

using namespace agent_fields;

namespace agent_fields {

namespace {

// The tag is already off the payload, so `r` starts at the first body byte. Nothing on the wire
// names a field, so each case has to read in exactly the order encode_agent_message writes. The
// first reader that fails ends the case with its own error, and no partly filled request gets out.
std::expected<AgentRequest, WireError> read_request_body(uint8_t tag, WireReader& r) {
  switch (tag) {
    // Hello has no fields: the payload {1} is a whole request, while {1, 0} passes here and is
    // then refused by decode_payload for the byte left over.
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
      // The head holds the fields the three searches share: path, known size, optional pieces and
      // query. What differs between them follows it, and the search config closes the body.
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
      // A presence byte tells whether a replacement follows. The encoder writes 0 or 1, but it is
      // read as a plain number, so 2 also means present. On 0 the body ends here and `replace`
      // stays empty.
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
    // Tag 0 and tags from 8 up land here. Tags follow the order of the AgentRequest variant, so a
    // type inserted anywhere but at its end would renumber those after it.
    default:
      return fail("unknown request");
  }
}

// Both lambdas read through the same cursor `r`, so each item starts where the last one stopped
// and the counters start right after the final long line.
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
    // The pointer list is the wire order. All three fields have one type, so swapping two of them
    // would still compile and silently exchange their values.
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
      // No match is the two-byte payload {6, 0}. Returning here keeps read_hit from looking for a
      // hit that was not sent.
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
  // This check has to come first: the tag is read from payload[0] and the reader is built from
  // subspan(1), and both need at least one byte.
  if (payload.empty()) return fail(kCutShort);
  WireReader r(payload.subspan(1));
  auto message = read_body(payload[0], r);
  // A body failure is answered before the leftover check. A body that stopped early can leave
  // bytes unread, and the check below would then hide the real cause.
  if (!message) return std::unexpected(message.error());
  if (r.remaining() != 0) return fail("unexpected bytes after the message");
  return message;
}

}  // namespace

}  // namespace agent_fields

// A change of permissions alone, say 0644 to 0600, still counts as the same state, although
// operator== tells the two stamps apart. Device and inode can reveal a file replaced by another of
// equal size and time.
bool same_file_state(const FileStamp& a, const FileStamp& b) {
  return a.size == b.size && a.modified == b.modified && a.device == b.device && a.inode == b.inode &&
         a.samples == b.samples;
}

// BuildIndex and Save compare their configs through this in operator==. A field added to
// IndexConfig has to be added here as well, or requests that differ only in it compare equal.
bool same_index_config(const IndexConfig& a, const IndexConfig& b) {
  return a.lines_per_checkpoint == b.lines_per_checkpoint && a.bytes_per_checkpoint == b.bytes_per_checkpoint &&
         a.long_line_bytes == b.long_line_bytes && a.scan_block_bytes == b.scan_block_bytes &&
         a.lookup_block_bytes == b.lookup_block_bytes;
}

// The output is the tag byte followed by the body. A change to a branch here needs the same change
// in the matching case of read_request_body.
std::vector<uint8_t> encode_agent_message(const AgentRequest& request) {
  std::vector<uint8_t> out;
  WireWriter w(out);
  w.u8(tag_of(request));
  // The branch is picked at compile time for each alternative. Hello matches none, so only its tag
  // is written; a new request type without a branch would likewise compile and send no fields.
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
          // The flag goes out even without a replacement, because the reader takes one byte before
          // deciding whether a query follows.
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
  // Done has no branch and goes out as its tag alone, the single byte 8.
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
          // At 16 bytes a checkpoint, a payload within kAgentMaxFrame holds fewer than 67,108,864
          // of them, so the count fits 32 bits as long as the caller keeps to that limit.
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

// Reads replies, so it is the inverse of encode_agent_reply and not of encode_agent_message.
// Nothing in a payload tells its direction: one that starts with 2 is read here as a StatReply and
// by decode_agent_request as a Stat.
std::expected<AgentReply, WireError> decode_agent_message(std::span<const uint8_t> payload) {
  return decode_payload<AgentReply>(payload, read_reply_body);
}

std::expected<AgentRequest, WireError> decode_agent_request(std::span<const uint8_t> payload) {
  return decode_payload<AgentRequest>(payload, read_request_body);
}

// `payload` must not be a view into `out`, since writing the length can reallocate `out` and leave
// the view dangling. Five payload bytes are appended as 05 00 00 00 and then the five themselves.
void append_agent_frame(std::vector<uint8_t>& out, std::span<const uint8_t> payload) {
  WireWriter(out).u32(static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

// Each byte is widened to 32 bits before its shift; left as an int, a top byte of 0x80 or more
// would be shifted into the sign bit. The bytes 00 01 00 00 give 256. The result is not compared
// with kAgentMaxFrame here.
uint32_t read_frame_length(std::span<const uint8_t> b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace large
