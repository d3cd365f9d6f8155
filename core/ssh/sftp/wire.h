// SFTP version 3 on the wire: packet types, big-endian writing and reading, attributes and
// the names of the status codes. Knows nothing of channels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core::ssh::sftp {

enum : std::uint8_t {
  kInit = 1, kVersion = 2, kOpen = 3, kClose = 4, kRead = 5, kWrite = 6, kLstat = 7, kFstat = 8, kSetstat = 9,
  kFsetstat = 10, kOpendir = 11, kReaddir = 12, kRemove = 13, kMkdir = 14, kRmdir = 15, kRealpath = 16, kStat = 17,
  kRename = 18, kReadlink = 19, kSymlink = 20,
  kStatus = 101, kHandle = 102, kData = 103, kName = 104, kAttrs = 105, kExtended = 200, kExtendedReply = 201,
};

enum : std::uint32_t {
  kOk = 0, kEof = 1, kNoSuchFile = 2, kPermissionDenied = 3, kFailure = 4, kBadMessage = 5, kNoConnection = 6,
  kConnectionLost = 7, kOpUnsupported = 8,
};

// Open flags.
enum : std::uint32_t { kOpenRead = 1, kOpenWrite = 2, kOpenAppend = 4, kOpenCreate = 8, kOpenTruncate = 16, kOpenExclusive = 32 };

// "Ok", "Eof", "No such file", … "Operation unsupported"; "Unknown" past those.
std::string_view status_name(std::uint32_t code);

struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid, gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime, mtime;
};

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void string(std::string_view s);
  // Only what is present; times go as a pair, the modification time standing in for a
  // missing access time.
  void attrs(const Attrs& a);
  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads from a view; every read fails once past the end, and `ok` stays false from then on.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  std::optional<std::uint8_t> u8();
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();
  std::optional<std::string_view> string();
  std::optional<Attrs> attrs();
  bool at_end() const { return data_.empty(); }
  std::string_view rest() const { return data_; }

 private:
  std::string_view data_;
};

}  // namespace core::ssh::sftp
