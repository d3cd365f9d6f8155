/*
 * Saves a finished line index to a binary file in a cache directory and reads it back when the
 * same source is opened again. Writer and reader share one layout of little-endian 64-bit numbers,
 * so the encoder and the parser must change together. The reader takes an index only if path,
 * fingerprint, spacings and internal order all hold; otherwise it deletes the file and returns
 * none. Writing is best effort: failures are silent and leave the caller's index untouched. Each
 * successful write ends by pruning the directory.
 */
#include "large/index/index_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/fnv1a.h"
#include "base/io.h"
#include "base/utf8.h"
#include "large/encoding/encoding.h"
#include "large/io.h"

namespace large {
namespace {

constexpr std::string_view kMagic = "KIVIDX01";
// Stands for a time or identity that is not known, so two fingerprints that both lack one still
// compare equal.
constexpr uint64_t kAllOnes = ~uint64_t{0};

// The file name and the path stored inside both come from this form, so writer and reader must
// both go through it.
std::string path_as_utf8(std::string_view path) {
  return decode_to_utf8(DocumentEncoding::Utf8,
                        std::span(reinterpret_cast<const uint8_t*>(path.data()), path.size()));
}

// Lowest byte first whatever the host's byte order: 0x0102 becomes 02 01 and six zero bytes.
// get_u64 starts at the highest byte to undo it.
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t get_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The modification time as nanoseconds since the epoch, low and high halves.
std::pair<uint64_t, uint64_t> time_halves(const std::optional<FileTime>& t) {
  // Times before the epoch count as unknown, since the sum below is unsigned.
  if (!t || t->seconds < 0) return {kAllOnes, kAllOnes};
  // 128 bits keep the product from overflowing. 2 s and 5 ns give 2'000'000'005 in the low half
  // and 0 in the high one.
  unsigned __int128 ns = static_cast<unsigned __int128>(t->seconds) * 1'000'000'000u + t->nanos;
  return {static_cast<uint64_t>(ns), static_cast<uint64_t>(ns >> 64)};
}

std::pair<uint64_t, uint64_t> identity_pair(const std::optional<FileIdentity>& id) {
  if (!id) return {kAllOnes, kAllOnes};
  return {id->inode, id->device};
}

// Positional reads of exactly the bytes asked for; false on any shortfall.
bool read_exact(int fd, uint64_t offset, void* out, uint64_t n) {
  return base::pread_exact(fd, std::span(static_cast<uint8_t*>(out), static_cast<size_t>(n)), offset).has_value();
}

std::string encode_cache_file(std::string_view utf8_path, const IndexFingerprint& fp, const LineIndex& index) {
  std::string out;
  // 144 is the size without path and lists: magic 8, path length 8, fourteen fields 112, and the
  // two list counts 16.
  out.reserve(144 + utf8_path.size() + 16 * index.checkpoints.size() + 24 * index.long_lines.size());
  out.append(kMagic);
  put_u64(out, utf8_path.size());
  out.append(utf8_path);
  put_u64(out, fp.size);
  auto [lo, hi] = time_halves(fp.modified);
  put_u64(out, lo);
  put_u64(out, hi);
  auto [inode, device] = identity_pair(fp.identity);
  put_u64(out, inode);
  put_u64(out, device);
  put_u64(out, fp.samples);
  put_u64(out, index.config.lines_per_checkpoint);
  put_u64(out, index.config.bytes_per_checkpoint);
  put_u64(out, index.config.long_line_bytes);
  put_u64(out, index.lines);
  put_u64(out, index.scanned);
  put_u64(out, index.total);
  put_u64(out, index.last_line_start);
  put_u64(out, index.longest);
  put_u64(out, index.checkpoints.size());
  for (const auto& c : index.checkpoints) {
    put_u64(out, c.line);
    put_u64(out, c.offset);
  }
  put_u64(out, index.long_lines.size());
  for (const auto& l : index.long_lines) {
    put_u64(out, l.line);
    put_u64(out, l.start);
    put_u64(out, l.end);
  }
  return out;
}

// Everything the acceptance rules check, with the index they yield.
std::optional<LineIndex> parse_cache_file(int fd, std::string_view utf8_path, const IndexFingerprint& fp,
                                          const IndexConfig& config) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Magic and path length take 16 bytes; this check also keeps size - 16 below from wrapping
  // around.
  if (size < 16) return std::nullopt;
  std::array<uint8_t, 16> head{};
  if (!read_exact(fd, 0, head.data(), 16)) return std::nullopt;
  if (std::memcmp(head.data(), kMagic.data(), 8) != 0) return std::nullopt;
  const uint64_t p = get_u64(head.data() + 8);
  // The stored path must equal ours, so its length is known before anything is read.
  if (p != utf8_path.size() || p > size - 16) return std::nullopt;
  std::string stored(static_cast<size_t>(p), '\0');
  if (!read_exact(fd, 16, stored.data(), p) || stored != utf8_path) return std::nullopt;

  uint64_t pos = 16 + p;
  std::array<uint8_t, 120> fixed{};  // 14 fields and N
  if (size - pos < fixed.size() || !read_exact(fd, pos, fixed.data(), fixed.size())) return std::nullopt;
  pos += fixed.size();
  // Fields are numbered in the order encode_cache_file writes them after the path: 0 is the size,
  // 14 the checkpoint count.
  auto field = [&](int i) { return get_u64(fixed.data() + 8 * i); };
  auto [lo, hi] = time_halves(fp.modified);
  auto [inode, device] = identity_pair(fp.identity);
  // One differing value is enough to refuse the file, as the source may then have changed since it
  // was indexed.
  if (field(0) != fp.size || field(1) != lo || field(2) != hi || field(3) != inode || field(4) != device ||
      field(5) != fp.samples)
    return std::nullopt;
  // Only these spacings are accepted, whatever the caller's config says; they then replace the
  // caller's values in the index.
  if (field(6) != 1024 || field(7) != 1'048'576 || field(8) != 1'048'576) return std::nullopt;

  // The block sizes are not stored, as they only steer how much is read at a time, so they stay
  // the caller's.
  IndexConfig cfg = config;
  cfg.lines_per_checkpoint = field(6);
  cfg.bytes_per_checkpoint = field(7);
  cfg.long_line_bytes = field(8);
  LineIndex index(cfg, field(11));
  index.lines = field(9);
  index.scanned = field(10);
  index.last_line_start = field(12);
  index.longest = field(13);

  // Counts are checked against the bytes that remain before anything is allocated.
  const uint64_t n = field(14);
  // Dividing the remaining bytes, not multiplying n, avoids overflow with a huge count. With 100
  // bytes left, at most 6 checkpoints pass.
  if (n > (size - pos) / 16) return std::nullopt;
  std::vector<uint8_t> raw(static_cast<size_t>(n * 16));
  if (!read_exact(fd, pos, raw.data(), raw.size())) return std::nullopt;
  pos += raw.size();
  // The constructor has already put in (0, 0), which the stored list contains as well.
  index.checkpoints.clear();
  index.checkpoints.reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) index.checkpoints.push_back({get_u64(&raw[16 * i]), get_u64(&raw[16 * i + 8])});

  std::array<uint8_t, 8> mbuf{};
  if (size - pos < 8 || !read_exact(fd, pos, mbuf.data(), 8)) return std::nullopt;
  pos += 8;
  const uint64_t m = get_u64(mbuf.data());
  if (m > (size - pos) / 24) return std::nullopt;
  raw.assign(static_cast<size_t>(m * 24), 0);
  if (!read_exact(fd, pos, raw.data(), raw.size())) return std::nullopt;
  index.long_lines.reserve(static_cast<size_t>(m));
  for (uint64_t i = 0; i < m; ++i)
    index.long_lines.push_back({get_u64(&raw[24 * i]), get_u64(&raw[24 * i + 8]), get_u64(&raw[24 * i + 16])});

  // Lookups binary-search the checkpoints and step back one from the result, which needs ascending
  // order and a first entry at (0, 0).
  if (index.checkpoints.empty() || index.checkpoints.front() != Checkpoint{0, 0}) return std::nullopt;
  for (size_t i = 1; i < index.checkpoints.size(); ++i)
    if (!(index.checkpoints[i].line > index.checkpoints[i - 1].line &&
          index.checkpoints[i].offset > index.checkpoints[i - 1].offset))
      return std::nullopt;
  const Checkpoint& last = index.checkpoints.back();
  if (index.lines < last.line || index.total < last.offset || index.total < index.last_line_start ||
      index.scanned != index.total)
    return std::nullopt;
  if (index.total != fp.size) return std::nullopt;
  // No flag is stored for this, because write_index_cache refuses incomplete indexes; the
  // constructor sets it only for an empty source.
  index.complete = true;
  return index;
}

}  // namespace

// Lower-casing uses the root locale, so the name does not vary with the user's language. Paths
// that differ only in case share a name; the path stored inside tells them apart.
std::string index_cache_name(std::string_view path) {
  std::string utf8 = path_as_utf8(path);
  std::string lower;
  icu::UnicodeString::fromUTF8(utf8).toLower(icu::Locale::getRoot()).toUTF8String(lower);
  return base::fnv1a64_hex(lower) + ".idx";
}

void write_index_cache(const std::optional<std::filesystem::path>& cache_dir, std::string_view path,
                       const IndexFingerprint& fp, const LineIndex& index) {
  if (!index.complete || fp.size < kIndexCacheMinSize || index.total != fp.size || !cache_dir) return;
  std::error_code ec;
  std::filesystem::create_directories(*cache_dir, ec);
  if (ec) return;
  // The index tells where every line of the user's file starts: keep it private.
  ::chmod(cache_dir->c_str(), 0700);
  const std::string name = index_cache_name(path);
  const auto final_path = *cache_dir / name;
  // The temporary file sits in the same directory so that the rename stays within one file system
  // and replaces the old cache in one step: a reader opens either the old file or the finished new
  // one. The process id keeps two processes from writing to the same temporary file.
  const auto temp_path = *cache_dir / fmt::format("{}.tmp{}", name.substr(0, 16), ::getpid());
  const std::string data = encode_cache_file(path_as_utf8(path), fp, index);
  {
    UniqueFd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return;
    if (!base::write_all(fd.get(), base::as_bytes(data))) {
      fd.reset();
      ::unlink(temp_path.c_str());
      return;
    }
  }
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    ::unlink(temp_path.c_str());
    return;
  }
  // Runs after the rename, so the new file counts towards the limit.
  prune_index_cache(*cache_dir);
}

std::optional<LineIndex> read_index_cache(const std::optional<std::filesystem::path>& cache_dir,
                                          std::string_view path, const IndexFingerprint& fp,
                                          const IndexConfig& config) {
  if (!cache_dir) return std::nullopt;
  const auto file = *cache_dir / index_cache_name(path);
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto index = parse_cache_file(fd.get(), path_as_utf8(path), fp, config);
  // A refused file is removed at once, whatever the reason, so it is not parsed again on the next
  // open.
  if (!index) {
    fd.reset();
    ::unlink(file.c_str());
    return std::nullopt;
  }
  // Recently used files survive the pruning; the access time is left alone.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::futimens(fd.get(), times);
  // Having an origin is what makes the index check line breaks in the source before it answers a
  // lookup; a freshly scanned index has none and skips that.
  index->cache_origin = std::make_shared<IndexCacheOrigin>();
  index->cache_origin->file = file;
  return index;
}

void prune_index_cache(const std::filesystem::path& cache_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(cache_dir, ec);
  if (ec) return;
  struct Entry {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Entry> indexes;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : it) {
    const fs::path& p = entry.path();
    std::string ext = p.extension().string();
    // extension() keeps the dot, so ".idx" becomes "idx" and ".tmp123" becomes "tmp123".
    if (!ext.empty()) ext.erase(0, 1);
    std::error_code tec;
    auto modified = fs::last_write_time(p, tec);
    if (ext == "idx") {
      // A file whose time cannot be read sorts as the oldest and is among the first to go.
      indexes.push_back({p, tec ? fs::file_time_type::min() : modified});
    } else if (ext.size() >= 3 && ext.compare(0, 3, "tmp") == 0) {
      // The hour's grace spares a temporary file that another process may still be writing.
      if (!tec && now - modified > std::chrono::seconds(3600)) fs::remove(p, tec);
    }
  }
  if (indexes.size() <= kIndexCacheMaxFiles) return;
  std::stable_sort(indexes.begin(), indexes.end(),
                   [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
  // Newest come first after the sort, so everything from this position on is the surplus.
  for (size_t i = kIndexCacheMaxFiles; i < indexes.size(); ++i) {
    // Errors are dropped: a file that another process has already removed must not stop the loop.
    std::error_code rec;
    fs::remove(indexes[i].path, rec);
  }
}

}  // namespace large
