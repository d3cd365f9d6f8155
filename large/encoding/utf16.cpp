/*
 * Converts whole files between UTF-8 and UTF-16, and judges from a file's first bytes whether it
 * is UTF-16. Both converters read a block, feed it to a stateful coder, write the result, then
 * sync and close the target. The coders carry whatever a block edge cuts in two, so pieces must
 * arrive in order and the end must be announced, by `last` in one direction and finish() in the
 * other.
 */
#include "large/encoding/utf16.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/io.h"
#include "base/utf16.h"
#include "base/utf8.h"

namespace fs = std::filesystem;

namespace large {

void Utf8ToUtf16::feed(std::span<const uint8_t> bytes, bool last, std::vector<uint8_t>& out) {
  // Tested before the input is looked at, so an empty file still yields its byte-order mark.
  if (bom_due_) {
    base::append_utf16_unit(out, 0xFEFF, big_endian_);
    bom_due_ = false;
  }
  // Declared outside the branch because `rest` may view it for the whole loop.
  std::vector<uint8_t> joined;
  std::span<const uint8_t> rest = bytes;
  if (!pending_.empty()) {
    joined = std::move(pending_);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    pending_.clear();
    rest = joined;
  }
  while (!rest.empty()) {
    const base::Utf8Check check = base::check_utf8(rest);
    for (size_t i = 0; i < check.valid_up_to;) {
      const base::Utf8Step step = base::decode_utf8(rest.subspan(i));
      base::append_utf16(out, step.code_point, big_endian_);
      i += step.length;
    }
    rest = rest.subspan(check.valid_up_to);
    if (rest.empty()) break;
    // With E2 82 in one piece and AC in the next, the first call stores two bytes and the second
    // decodes E2 82 AC as U+20AC. On the last piece nothing can complete them, so they fall
    // through to the replacement below.
    if (check.cut_off && !last) {
      pending_.assign(rest.begin(), rest.end());  // completed by the next piece
      break;
    }
    // A real fault (or a character cut off by the end): one U+FFFD for its maximal invalid
    // part, then go on with what follows.
    const base::Utf8Step bad = base::decode_utf8(rest);
    base::append_utf16(out, 0xFFFD, big_endian_);
    rest = rest.subspan(bad.length);
  }
}

IoResult<void> transcode_file_to_utf16(const fs::path& from, const fs::path& to, bool big_endian, bool with_bom) {
  constexpr size_t kBlock = 1'048'576;
  UniqueFd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src) return last_os_fail();
  // O_EXCL turns an existing target into an error instead of overwriting it.
  UniqueFd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!dst) return last_os_fail();

  Utf8ToUtf16 encoder(big_endian, with_bom);
  std::vector<uint8_t> out;
  out.reserve(2 * kBlock + 16);
  std::vector<uint8_t> in(kBlock);
  bool at_end = false;
  while (!at_end) {
    ssize_t n;
    do n = ::read(src.get(), in.data(), kBlock);
    while (n < 0 && errno == EINTR);
    if (n < 0) return last_os_fail();
    // A short read is not the end; a read of zero bytes is. That empty block is still fed, so that
    // a waiting cut-off character comes out.
    at_end = n == 0;
    encoder.feed(std::span(in).first(static_cast<size_t>(n)), at_end, out);
    // Small results gather here until 1 MiB is due, and the end writes what remains.
    if (out.size() >= kBlock || at_end) {
      if (auto w = base::write_all(dst.get(), out); !w) return w;
      out.clear();
    }
  }
  while (::fsync(dst.get()) != 0) {
    if (errno != EINTR) return last_os_fail();
  }
  return base::close_fd(dst);
}

std::optional<Utf16Kind> sniff_utf16_bytes(std::span<const uint8_t> head) {
  const size_t n = head.size();
  if (n < 2) return std::nullopt;
  if (head[0] == 0xFF && head[1] == 0xFE) return Utf16Kind{false, true};
  if (head[0] == 0xFE && head[1] == 0xFF) return Utf16Kind{true, true};
  // Without a mark the verdict rests on counting zero bytes, which a shorter sample does not
  // support.
  if (n < 64) return std::nullopt;
  const size_t units = n / 2;
  size_t first_zero = 0, second_zero = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    first_zero += head[i] == 0;
    second_zero += head[i + 1] == 0;
  }
  // Integer form of the 70 % and 10 % limits. In 64 bytes (32 units) at least 23 second bytes must
  // be zero (230 >= 224) and at most 3 first bytes (30 < 32). An all-zero sample fails the second
  // test in both orders.
  if (10 * second_zero >= 7 * units && 10 * first_zero < units) return Utf16Kind{false, false};
  if (10 * first_zero >= 7 * units && 10 * second_zero < units) return Utf16Kind{true, false};
  return std::nullopt;
}

std::optional<Utf16Kind> sniff_utf16(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::vector<uint8_t> head(65'536);
  auto n = base::read_fully(std::span(head), [&](uint8_t* p, size_t size, size_t) { return ::read(fd.get(), p, size); });
  if (!n) return std::nullopt;
  // Cuts the buffer to the bytes read, or its zero filling would count as evidence in a short
  // file.
  return sniff_utf16_bytes(std::span(head).first(*n));
}

namespace {

// A UTF-16 decoder that carries a cut unit or a high surrogate from one block to the next.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool big_endian) : big_endian_(big_endian) {}

  void feed(std::span<const uint8_t> bytes, std::string& out) {
    size_t i = 0;
    // The byte left by the last block is the first half of a unit, so pairing shifts by one: 41,
    // then 00 42 00 in little endian gives 0041 and 0042. An empty block leaves it waiting.
    if (odd_ && !bytes.empty()) {
      unit(pair_with(*odd_, bytes[0]), out);
      odd_.reset();
      i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2) unit(pair_with(bytes[i], bytes[i + 1]), out);
    if (i < bytes.size()) odd_ = bytes[i];
  }

  // The end of the input: a waiting high surrogate or a last odd byte is U+FFFD.
  void finish(std::string& out) {
    // The surrogate arrived before the odd byte, so it is replaced first; both waiting gives two
    // U+FFFD.
    if (high_) base::append_utf8(out, 0xFFFD);
    high_.reset();
    if (odd_) base::append_utf8(out, 0xFFFD);
    odd_.reset();
  }

 private:
  char16_t pair_with(uint8_t a, uint8_t b) const {
    return big_endian_ ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
  }
  void unit(char16_t u, std::string& out) {
    if (high_) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        base::append_utf8(out, 0x10000 + ((static_cast<char32_t>(*high_) - 0xD800) << 10) + (u - 0xDC00));
        high_.reset();
        return;
      }
      // The replacement stands for the waiting surrogate alone; `u` is still handled below, so
      // D83D 0041 gives U+FFFD and then "A".
      base::append_utf8(out, 0xFFFD);
      high_.reset();
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high_ = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      base::append_utf8(out, 0xFFFD);
    } else {
      base::append_utf8(out, u);
    }
  }

  bool big_endian_;
  std::optional<uint8_t> odd_;
  std::optional<char16_t> high_;
};

}  // namespace

IoResult<void> transcode_utf16_file_to_utf8(const fs::path& from, const fs::path& to, bool big_endian, bool bom) {
  constexpr size_t kBlock = 1'048'576;
  UniqueFd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src) return last_os_fail();
  UniqueFd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!dst) return last_os_fail();
  Utf16Decoder decoder(big_endian);
  std::vector<uint8_t> in(kBlock);
  std::string out;
  // A block holds 524,288 units of at most 3 UTF-8 bytes each, about 1.5 MiB, so the buffer need
  // not grow.
  out.reserve(2 * kBlock);
  bool first = true;
  for (;;) {
    auto n = base::read_fully(std::span(in), [&](uint8_t* p, size_t size, size_t) { return ::read(src.get(), p, size); });
    if (!n) return std::unexpected(n.error());
    std::span<const uint8_t> block(in.data(), *n);
    // Relies on the caller's `bom` without checking the bytes; a U+FEFF later in the file is kept
    // as text.
    if (first && bom && block.size() >= 2) block = block.subspan(2);
    first = false;
    out.clear();
    decoder.feed(block, out);
    // The decoder is finished on the empty read, before the write below, so that its last
    // replacements reach the file.
    if (*n == 0) decoder.finish(out);
    if (auto w = base::write_all(dst.get(), std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size())); !w)
      return w;
    if (*n == 0) break;
  }
  // Syncing comes before the close because it needs the open descriptor; an interrupted call is
  // repeated, and another error fails the conversion.
  while (::fsync(dst.get()) != 0) {
    if (errno != EINTR) return last_os_fail();
  }
  return base::close_fd(dst);
}

}  // namespace large
