/*
 * Gives the handlers one way to read a document, be it a plain file or an edited one.
 * open_document_source() opens the file cut to the editor's length and, if there are pieces, lays
 * a piece list over it. A read on the list is then split by piece: original ranges are passed down
 * to the file source, inserted bytes are copied from memory. Lengths are fixed when a source is
 * made and do not follow the file.
 */
#include "agent/sources.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/io.h"
#include "base/user_file.h"

namespace agent {

using large::IoErrorKind;
using large::IoResult;

namespace {

uint64_t piece_length(const large::EditedPiece& p) {
  if (const auto* r = std::get_if<large::OriginalRange>(&p)) return r->length;
  return std::get<std::vector<uint8_t>>(p).size();
}

IoResult<large::UniqueFd> open_regular(const std::string& path, uint64_t& size) {
  auto opened = base::open_user_file(path);
  if (!opened) return std::unexpected(opened.error());
  size = static_cast<uint64_t>(opened->status.st_size);
  return std::move(opened->fd);
}

}  // namespace

IoResult<std::shared_ptr<LimitedFileSource>> LimitedFileSource::open(const std::string& path, uint64_t known_size) {
  uint64_t size = 0;
  auto fd = open_regular(path, size);
  if (!fd) return std::unexpected(fd.error());
  // A longer file is accepted: with a known size of 100, one of 150 bytes reads as its first 100,
  // while one of 90 fails here.
  if (size < known_size) return large::io_fail(IoErrorKind::UnexpectedEof, std::string(kGotShorter));
  // The constructor is private, which make_shared could not reach.
  return std::shared_ptr<LimitedFileSource>(new LimitedFileSource(std::move(*fd), known_size));
}

IoResult<std::shared_ptr<LimitedFileSource>> LimitedFileSource::open_whole(const std::string& path) {
  uint64_t size = 0;
  auto fd = open_regular(path, size);
  if (!fd) return std::unexpected(fd.error());
  return std::shared_ptr<LimitedFileSource>(new LimitedFileSource(std::move(*fd), size));
}

IoResult<uint64_t> LimitedFileSource::read_at(uint64_t offset, std::span<uint8_t> buf) const {
  if (offset >= len_ || buf.empty()) return 0;
  // The check above keeps this subtraction from wrapping. With a length of 100, a 64-byte read at
  // 90 is cut to 10.
  const auto n = static_cast<size_t>(std::min<uint64_t>(buf.size(), len_ - offset));
  auto got = base::pread_full(fd_.get(), buf.first(n), offset);
  if (!got) return std::unexpected(got.error());
  return *got;
}

IoResult<std::shared_ptr<PieceListSource>> PieceListSource::build(std::shared_ptr<const large::ByteSource> original,
                                                                  std::vector<large::EditedPiece> pieces) {
  // Each piece starts where the lengths before it add up to. Ten original bytes, 3 inserted ones
  // and 5 more original ones give starts 0, 10 and 13 and a length of 18. The sums are checked for
  // overflow because the offsets and lengths come from the request.
  std::vector<uint64_t> starts;
  starts.reserve(pieces.size());
  uint64_t len = 0;
  const uint64_t original_len = original->len();
  for (const large::EditedPiece& p : pieces) {
    if (const auto* r = std::get_if<large::OriginalRange>(&p)) {
      uint64_t end = 0;
      if (__builtin_add_overflow(r->offset, r->length, &end) || end > original_len)
        return large::io_fail(IoErrorKind::InvalidData, "a part points past the end of the file");
    }
    starts.push_back(len);
    const uint64_t n = piece_length(p);
    if (__builtin_add_overflow(len, n, &len))
      return large::io_fail(IoErrorKind::InvalidData, "a part points past the end of the file");
  }
  return std::shared_ptr<PieceListSource>(
      new PieceListSource(std::move(original), std::move(pieces), std::move(starts), len));
}

IoResult<uint64_t> PieceListSource::read_at(uint64_t offset, std::span<uint8_t> buf) const {
  if (offset >= len_ || buf.empty()) return 0;
  // The last piece that starts at or before the offset; empty pieces before it are skipped
  // by the loop.
  size_t i = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
  // In that example offset 11 finds piece 1, one byte in. The index cannot fall below 0: an offset
  // under the length means there is a piece, and the first one starts at 0.
  size_t placed = 0;
  uint64_t at = offset;
  while (placed < buf.size() && i < pieces_.size()) {
    const uint64_t within = at - starts_[i];
    const uint64_t length = piece_length(pieces_[i]);
    if (within >= length) {
      ++i;
      continue;
    }
    const auto want = static_cast<size_t>(std::min<uint64_t>(length - within, buf.size() - placed));
    auto dest = buf.subspan(placed, want);
    if (const auto* r = std::get_if<large::OriginalRange>(&pieces_[i])) {
      auto n = original_->read_at(r->offset + within, dest);
      if (!n) return std::unexpected(n.error());
      // A short read is fine, as the loop asks again from the new position; an empty one would
      // repeat forever.
      if (*n == 0) return large::io_fail(IoErrorKind::UnexpectedEof, "the file got shorter");
      placed += static_cast<size_t>(*n);
      at += *n;
    } else {
      const auto& bytes = std::get<std::vector<uint8_t>>(pieces_[i]);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(within), want, dest.begin());
      placed += want;
      at += want;
    }
  }
  return placed;
}

IoResult<std::shared_ptr<const large::ByteSource>> open_document_source(const std::string& path, uint64_t known_size,
                                                                         std::optional<std::vector<large::EditedPiece>> pieces) {
  auto file = LimitedFileSource::open(path, known_size);
  if (!file) return std::unexpected(file.error());
  // No list means the file as it stands. An empty list is different: it is a document of length 0.
  if (!pieces) return std::shared_ptr<const large::ByteSource>(std::move(*file));
  auto doc = PieceListSource::build(std::move(*file), std::move(*pieces));
  if (!doc) return std::unexpected(doc.error());
  return std::shared_ptr<const large::ByteSource>(std::move(*doc));
}

}  // namespace agent
