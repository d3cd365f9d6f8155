#include "core/ssh/sftp/wire.h"

namespace core::ssh::sftp {

namespace {

enum : std::uint32_t { kAttrSize = 1, kAttrUidGid = 2, kAttrPermissions = 4, kAttrTimes = 8, kAttrExtended = 0x80000000u };

}  // namespace

std::string_view status_name(std::uint32_t code) {
  switch (code) {
    case kOk: return "Ok";
    case kEof: return "Eof";
    case kNoSuchFile: return "No such file";
    case kPermissionDenied: return "Permission denied";
    case kFailure: return "Failure";
    case kBadMessage: return "Bad message";
    case kNoConnection: return "No connection";
    case kConnectionLost: return "Connection lost";
    case kOpUnsupported: return "Operation unsupported";
  }
  return "Unknown";
}

void Writer::u32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((v >> shift) & 0xff));
}

void Writer::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v >> 32));
  u32(static_cast<std::uint32_t>(v));
}

void Writer::string(std::string_view s) {
  u32(static_cast<std::uint32_t>(s.size()));
  out_.append(s);
}

void Writer::attrs(const Attrs& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  if (a.uid && a.gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.mtime) flags |= kAttrTimes;
  u32(flags);
  if (a.size) u64(*a.size);
  if (a.uid && a.gid) {
    u32(*a.uid);
    u32(*a.gid);
  }
  if (a.permissions) u32(*a.permissions);
  if (a.mtime) {
    u32(a.atime.value_or(*a.mtime));
    u32(*a.mtime);
  }
}

std::optional<std::uint8_t> Reader::u8() {
  if (data_.empty()) return std::nullopt;
  const auto v = static_cast<std::uint8_t>(data_[0]);
  data_.remove_prefix(1);
  return v;
}

std::optional<std::uint32_t> Reader::u32() {
  if (data_.size() < 4) {
    data_ = {};
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(data_[i]);
  data_.remove_prefix(4);
  return v;
}

std::optional<std::uint64_t> Reader::u64() {
  auto hi = u32();
  auto lo = u32();
  if (!hi || !lo) return std::nullopt;
  return (std::uint64_t(*hi) << 32) | *lo;
}

std::optional<std::string_view> Reader::string() {
  auto n = u32();
  if (!n || *n > data_.size()) {
    data_ = {};
    return std::nullopt;
  }
  std::string_view s = data_.substr(0, *n);
  data_.remove_prefix(*n);
  return s;
}

std::optional<Attrs> Reader::attrs() {
  auto flags = u32();
  if (!flags) return std::nullopt;
  Attrs a;
  if (*flags & kAttrSize) {
    a.size = u64();
    if (!a.size) return std::nullopt;
  }
  if (*flags & kAttrUidGid) {
    a.uid = u32();
    a.gid = u32();
    if (!a.gid) return std::nullopt;
  }
  if (*flags & kAttrPermissions) {
    a.permissions = u32();
    if (!a.permissions) return std::nullopt;
  }
  if (*flags & kAttrTimes) {
    a.atime = u32();
    a.mtime = u32();
    if (!a.mtime) return std::nullopt;
  }
  if (*flags & kAttrExtended) {
    auto count = u32();
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
      if (!string() || !string()) return std::nullopt;
    }
  }
  return a;
}

}  // namespace core::ssh::sftp
