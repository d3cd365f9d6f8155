// The binary protocol between the editor and the remote agent program: the greeting, the
// length-prefixed frames, every request and reply with its fields in wire order, and the
// codec both ends share (the editor encodes requests and decodes replies, the agent the
// other way round). Knows nothing of channels, files or how a request is carried out.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "large/encoding/encoding.h"
#include "large/index/index.h"
#include "large/remote/remote_agent.h"
#include "large/search/query.h"
#include "large/search/search_sink.h"

namespace large {

inline constexpr std::string_view kAgentGreeting = "KIVAGNT1";
inline constexpr uint32_t kAgentMaxFrame = 0x40000000;  // payload bytes; 1 GiB
inline constexpr uint32_t kAgentProtocolVersion = 1;
inline constexpr std::string_view kAgentVersion = "0.8.3";

// Room reserved from an announced list count before its items are there.
inline constexpr uint32_t kWireCheckpointReserve = 0x100000;
inline constexpr uint32_t kWireLongLineReserve = 0x10000;
inline constexpr uint32_t kWireHitReserve = 0x10000;
inline constexpr uint32_t kWirePieceReserve = 0x10000;

// Ranges the agent accepts in the settings of a request.
inline constexpr uint64_t kWireMaxBlockBytes = 0x10000000;
inline constexpr uint64_t kWireMaxRegexSizeLimit = 0x4000000;
inline constexpr uint64_t kWireMaxThreads = 64;

using SearchQuery = QueryDto;

struct SearchConfig {
  uint64_t block_bytes = 0x400000;
  uint64_t piece_bytes = 0x1000000;
  uint64_t regex_size_limit = 0x100000;
  uint64_t max_hits = 1'000'000;
  uint64_t threads = 0;  // 0: the agent's default
  DocumentEncoding encoding = DocumentEncoding::Utf8;
  bool operator==(const SearchConfig&) const = default;
};

// The state of a file as the agent sees it: 44 bytes on the wire.
struct FileStamp {
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds since the epoch, saturating; 0 when unknown
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t mode = 0;
  uint64_t samples = 0;  // CRC-32 in the low 32 bits
  bool operator==(const FileStamp&) const = default;
};

// The same file state: everything but the mode agrees.
bool same_file_state(const FileStamp& a, const FileStamp& b);

bool same_index_config(const IndexConfig& a, const IndexConfig& b);

namespace wire {

struct Hello {
  bool operator==(const Hello&) const = default;
};
struct Stat {
  std::string path;
  bool operator==(const Stat&) const = default;
};
struct BuildIndex {
  std::string path;
  uint64_t known_size = 0;
  IndexConfig config;
  bool operator==(const BuildIndex& o) const {
    return path == o.path && known_size == o.known_size && same_index_config(config, o.config);
  }
};
struct SearchAll {
  std::string path;
  uint64_t known_size = 0;
  std::optional<std::vector<EditedPiece>> pieces;  // none: the original's first known_size bytes
  SearchQuery query;
  SearchConfig config;
  bool operator==(const SearchAll&) const = default;
};
struct FindNext {
  std::string path;
  uint64_t known_size = 0;
  std::optional<std::vector<EditedPiece>> pieces;
  SearchQuery query;
  uint64_t from = 0;  // past the end counts as the end
  bool forward = true;
  SearchConfig config;
  bool operator==(const FindNext&) const = default;
};
struct FindAll {
  std::string path;
  uint64_t known_size = 0;
  std::optional<std::vector<EditedPiece>> pieces;
  SearchQuery query;
  uint64_t max_hits = 0;
  SearchConfig config;
  bool operator==(const FindAll&) const = default;
};
struct Replace {
  SearchQuery query;
  std::string replacement;
  bool operator==(const Replace&) const = default;
};
struct Save {
  std::string path;
  FileStamp expected;
  std::vector<EditedPiece> pieces;  // the content to write
  IndexConfig config;
  std::optional<Replace> replace;
  bool operator==(const Save& o) const {
    return path == o.path && expected == o.expected && pieces == o.pieces && same_index_config(config, o.config) &&
           replace == o.replace;
  }
};

struct HelloReply {
  uint32_t protocol = kAgentProtocolVersion;
  std::string version;
  uint64_t program_hash = 0;
  bool operator==(const HelloReply&) const = default;
};
struct StatReply {
  FileStamp stamp;
  bool operator==(const StatReply&) const = default;
};
// Only what is new since the previous part of the run, with the newest counters.
using IndexPart = IndexPiece;
struct Progress {
  uint64_t done = 0;
  uint64_t total = 0;
  bool operator==(const Progress&) const = default;
};
struct Hits {
  std::vector<SearchHit> hits;
  uint64_t count = 0;
  bool operator==(const Hits&) const = default;
};
struct Found {
  std::optional<SearchHit> hit;
  bool operator==(const Found&) const = default;
};
struct SaveResult {
  FileStamp stamp;
  uint64_t replacements = 0;
  bool operator==(const SaveResult&) const = default;
};
struct Done {
  bool operator==(const Done&) const = default;
};
struct Failure {
  std::string code;
  std::string message;
  bool operator==(const Failure&) const = default;
};

}  // namespace wire

// Tags 1 to 7, in variant order.
using AgentRequest = std::variant<wire::Hello, wire::Stat, wire::BuildIndex, wire::SearchAll, wire::FindNext,
                                  wire::FindAll, wire::Save>;
// Tags 1 to 9, in variant order.
using AgentReply = std::variant<wire::HelloReply, wire::StatReply, wire::IndexPart, wire::Progress, wire::Hits,
                                wire::Found, wire::SaveResult, wire::Done, wire::Failure>;

// A decoding or framing failure; the text is one of the protocol's fixed texts ("message
// cut short", "unknown reply", ...).
struct WireError {
  std::string text;
  bool operator==(const WireError&) const = default;
};

// The payload of a request (no length prefix). Nothing is checked; the caller keeps it
// within kAgentMaxFrame.
std::vector<uint8_t> encode_agent_message(const AgentRequest& request);
// A reply from one whole payload.
std::expected<AgentReply, WireError> decode_agent_message(std::span<const uint8_t> payload);

// The agent's side: requests with their settings checked as they are read, and replies.
std::expected<AgentRequest, WireError> decode_agent_request(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_agent_reply(const AgentReply& reply);

// Appends the u32 little-endian length of `payload` and the payload to `out`.
void append_agent_frame(std::vector<uint8_t>& out, std::span<const uint8_t> payload);
// The u32 little-endian number at the start of `bytes` (at least 4 of them).
uint32_t read_frame_length(std::span<const uint8_t> bytes);

// Field writers and readers, shared by both directions; each reader consumes from the
// cursor and fails with "message cut short" when too few bytes remain.
class WireWriter {
 public:
  explicit WireWriter(std::vector<uint8_t>& out) : out_(out) {}
  void u8(uint8_t v) { out_.push_back(v); }
  void u32(uint32_t v);
  void u64(uint64_t v);
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  void text(std::string_view s);
  void bytes(std::span<const uint8_t> b);

 private:
  std::vector<uint8_t>& out_;
};

class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> payload) : data_(payload) {}
  std::expected<uint8_t, WireError> u8();
  std::expected<uint32_t, WireError> u32();
  std::expected<uint64_t, WireError> u64();
  std::expected<bool, WireError> boolean();
  std::expected<std::string, WireError> text();  // "text is not UTF-8"
  std::expected<std::vector<uint8_t>, WireError> bytes();
  [[nodiscard]] size_t remaining() const { return data_.size() - pos_; }

 private:
  std::expected<std::span<const uint8_t>, WireError> take(size_t n);
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

void write_index_config(WireWriter& w, const IndexConfig& c);
void write_piece_list(WireWriter& w, const std::vector<EditedPiece>& pieces);
void write_search_query(WireWriter& w, const SearchQuery& q);
void write_file_stamp(WireWriter& w, const FileStamp& s);
std::expected<FileStamp, WireError> read_file_stamp(WireReader& r);

}  // namespace large
