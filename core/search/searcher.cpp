/*
 * Turns a descriptor or a byte string into numbered matching lines. Input goes block by block into
 * one buffer, converted to UTF-8 first when its mark says UTF-16; the part up to the last "\n" is
 * searched as a region, and the unfinished tail moves to the front for the next block. The line
 * number and a split UTF-16 unit or surrogate pair carry over between blocks, so each search
 * starts by resetting them. The line given to the callback is a view into that buffer and must be
 * copied to outlive the call.
 */
#include "core/search/searcher.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/newlines.h"

namespace core::search {

std::size_t count_newlines(const char* p, std::size_t n) {
  // The engine's kernel, chosen for the processor (the build's baseline has no popcount).
  return static_cast<std::size_t>(base::count_newlines(std::span(reinterpret_cast<const std::uint8_t*>(p), n)));
}

namespace {

// Writes one to four bytes at `out` and moves it past them without checking for room, which the
// caller reserves. U+20AC, for instance, takes the third form and gives E2 82 AC.
void put_utf8(char*& out, std::uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

void LineSearcher::transcode(const char* data, std::size_t n, bool last) {
  // Room for the worst case: a unit gives at most three bytes (a surrogate pair four for its two
  // units), and the extra covers a byte or high surrogate carried in from the block before. The
  // resize comes before `out` is taken, since it may move the buffer.
  const std::size_t need = len_ + (n / 2 + 2) * 3 + 8;
  if (buf_.size() < need) buf_.resize(need);
  char* out = buf_.data() + len_;
  auto unit_at = [&](unsigned char a, unsigned char b) -> std::uint32_t {
    return mode_ == Mode::Utf16Le ? (a | (b << 8)) : ((a << 8) | b);
  };
  auto take = [&](std::uint32_t u) {
    if (pending_high_) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        put_utf8(out, 0x10000 + ((pending_high_ - 0xD800) << 10) + (u - 0xDC00));
        pending_high_ = 0;
        return;
      }
      // The high surrogate got no partner: it becomes U+FFFD, and `u` is still handled below,
      // where it may itself be a new high surrogate.
      put_utf8(out, kReplacement);
      pending_high_ = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) pending_high_ = u;
    else if (u >= 0xDC00 && u <= 0xDFFF) put_utf8(out, kReplacement);
    else put_utf8(out, u);
  };
  std::size_t i = 0;
  // The block before ended in the middle of a unit; its kept first half is joined to the first
  // byte of this one.
  if (odd_ && n > 0) {
    take(unit_at(odd_byte_, static_cast<unsigned char>(data[0])));
    odd_ = false;
    i = 1;
  }
  for (; i + 1 < n; i += 2) take(unit_at(static_cast<unsigned char>(data[i]), static_cast<unsigned char>(data[i + 1])));
  if (i < n) {
    odd_ = true;
    odd_byte_ = static_cast<unsigned char>(data[i]);
  }
  // Nothing more can complete a waiting surrogate or half unit, so each becomes one U+FFFD.
  if (last) {
    if (pending_high_) put_utf8(out, kReplacement);
    if (odd_) put_utf8(out, kReplacement);
    pending_high_ = 0;
    odd_ = false;
  }
  len_ = static_cast<std::size_t>(out - buf_.data());
}

// `pos` is at a line's start on each turn, and `counted` is how far newlines were added to
// `line_`, so none is counted twice. When the callback stops the search, `line_` stays at that
// line, not at the region's end.
bool LineSearcher::search_region(std::size_t end, const LineMatcher& matcher, const MatchedLine& on_line,
                                 SearchEnd& why) {
  const char* data = buf_.data();
  const std::string_view block(data, end);
  std::size_t pos = 0, counted = 0;
  while (pos < end) {
    auto m = matcher.find(block, pos, scratch_);
    if (!m && scratch_.limited()) {
      // The engine gave up on the block: each line of the rest by itself, a line it gives up
      // on too counted as not searched.
      scratch_.clear_limit();
      while (pos < end) {
        const void* e = ::memchr(data + pos, '\n', end - pos);
        const std::size_t le = e ? static_cast<std::size_t>(static_cast<const char*>(e) - data) + 1 : end;
        const std::string_view line = block.substr(pos, le - pos);
        const auto first = matcher.line_first(line, scratch_);
        if (scratch_.limited()) {
          ++unsearched_lines_;
          scratch_.clear_limit();
        }
        if (first) {
          first_ = *first;
          line_ += count_newlines(data + counted, pos - counted);
          counted = pos;
          if (!on_line(line_, line)) {
            why = SearchEnd::Stopped;
            return false;
          }
        }
        pos = le;
      }
      break;
    }
    // An empty match at the region's end belongs to a last line without its "\n" ("$" on
    // "foo" at the end of a file); after a "\n" it is the next region's, or no line at all.
    if (!m || m->start > end || (m->start == end && (end == 0 || data[end - 1] == '\n'))) break;
    // The line around the match: back to the last "\n" before `s`, forward to the next one. In
    // "ab\ncd\n" a match at 4 gives ls 3, content_end 5 and le 6. A match at a "\n" belongs to the
    // line it ends, as the backward scan leaves out byte `s`.
    const std::size_t s = m->start;
    std::size_t ls = pos;
    if (s > pos)
      if (const void* nl = ::memrchr(data + pos, '\n', s - pos)) ls = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
    const void* e = ::memchr(data + s, '\n', end - s);
    const std::size_t content_end = e ? static_cast<std::size_t>(static_cast<const char*>(e) - data) : end;
    const std::size_t le = e ? content_end + 1 : end;
    const std::string_view line = block.substr(ls, le - ls);
    if (matcher.must_confirm(block, *m, content_end)) {
      const auto first = matcher.line_first(line, scratch_);
      if (scratch_.limited()) {
        ++unsearched_lines_;
        scratch_.clear_limit();
      }
      // line_first looked at the whole line, so all of it is passed over; its newline is counted
      // with a later line or at the region's end.
      if (!first) {
        pos = le;
        continue;
      }
      first_ = *first;
    } else {
      // The candidate is the line's first match: no earlier one lies between its line's
      // start and it.
      first_ = Span{m->start - ls, m->end - ls};
    }
    line_ += count_newlines(data + counted, ls - counted);
    counted = ls;
    if (!on_line(line_, line)) {
      why = SearchEnd::Stopped;
      return false;
    }
    pos = le;
  }
  // Leaves `line_` at the line after the region, the first one of the next.
  line_ += count_newlines(data + counted, end - counted);
  return true;
}

namespace {

struct FdReader {
  int fd;
  // Bytes read, 0 at the end, -1 with errno on failure.
  ssize_t read(char* p, std::size_t n) {
    for (;;) {
      const ssize_t r = ::read(fd, p, n);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }
};

}  // namespace

SearchEnd LineSearcher::search_fd(int fd, const LineMatcher& matcher, const MatchedLine& on_line,
                                  const std::atomic<bool>* cancel) {
  FdReader r{fd};
  unsearched_lines_ = 0;
  len_ = 0;
  line_ = 1;
  mode_ = Mode::Raw;
  pending_high_ = 0;
  odd_ = false;
  // Keeps a buffer of 64 to 256 KiB for the next input; one that grew past this is cut back.
  if (buf_.size() < kBlock || buf_.size() > 4 * kBlock) {
    buf_.resize(kBlock);
    buf_.shrink_to_fit();
  }
  bool first = true;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return SearchEnd::Stopped;
    const std::size_t old_len = len_;
    ssize_t n;
    if (mode_ == Mode::Raw) {
      // Grows when under 16 KiB are free. At the limit, reading goes on into the room that is
      // left, and only a full buffer without a whole line is too long. Asking for zero bytes would
      // answer 0 and look like the end of the input.
      if (buf_.size() - len_ < kBlock / 4) {
        if (buf_.size() >= max_buffer_) {
          if (len_ >= max_buffer_) return SearchEnd::TooLong;
        } else {
          buf_.resize(std::min(buf_.size() * 2, max_buffer_));
        }
      }
      n = r.read(buf_.data() + len_, buf_.size() - len_);
      if (n < 0) return SearchEnd::ReadError;
      len_ += static_cast<std::size_t>(n);
      if (first) {
        first = false;
        // Enough bytes to see a byte-order mark.
        while (n > 0 && len_ < 3) {
          n = r.read(buf_.data() + len_, buf_.size() - len_);
          if (n < 0) return SearchEnd::ReadError;
          len_ += static_cast<std::size_t>(n);
        }
        const auto* b = reinterpret_cast<const unsigned char*>(buf_.data());
        if (len_ >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
          std::memmove(buf_.data(), buf_.data() + 3, len_ - 3);
          len_ -= 3;
        } else if (len_ >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
          mode_ = b[0] == 0xFF ? Mode::Utf16Le : Mode::Utf16Be;
          raw_.assign(buf_.begin() + 2, buf_.begin() + static_cast<std::ptrdiff_t>(len_));
          len_ = 0;
          transcode(raw_.data(), raw_.size(), n == 0);
        }
        if (n == 0 && len_ == 0) return SearchEnd::Done;
      }
    } else {
      raw_.resize(kBlock);
      n = r.read(raw_.data(), raw_.size());
      if (n < 0) return SearchEnd::ReadError;
      if (len_ >= max_buffer_) return SearchEnd::TooLong;
      transcode(raw_.data(), static_cast<std::size_t>(n), n == 0);
    }
    const bool eof = n == 0;
    // Only the new bytes are looked at; the tail passed earlier. For UTF-16 these are converted
    // bytes, so the zero halves of ASCII units do not count, only U+0000 does.
    if (len_ > old_len && std::memchr(buf_.data() + old_len, 0, len_ - old_len)) return SearchEnd::Binary;
    std::size_t end = len_;
    if (!eof) {
      const void* nl = len_ ? ::memrchr(buf_.data(), '\n', len_) : nullptr;
      if (!nl) continue;  // no whole line yet: read more (the buffer grows above)
      end = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
    }
    SearchEnd why = SearchEnd::Done;
    if (end > 0 && !search_region(end, matcher, on_line, why)) return why;
    std::memmove(buf_.data(), buf_.data() + end, len_ - end);
    len_ -= end;
    if (eof) return SearchEnd::Done;
  }
}

SearchEnd LineSearcher::search_bytes(std::string_view bytes, const LineMatcher& matcher, const MatchedLine& on_line,
                                     const std::atomic<bool>* cancel) {
  unsearched_lines_ = 0;
  if (cancel && cancel->load(std::memory_order_relaxed)) return SearchEnd::Stopped;
  len_ = 0;
  line_ = 1;
  pending_high_ = 0;
  odd_ = false;
  mode_ = Mode::Raw;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    bytes.remove_prefix(3);
  } else if (bytes.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    mode_ = b[0] == 0xFF ? Mode::Utf16Le : Mode::Utf16Be;
    transcode(bytes.data() + 2, bytes.size() - 2, true);
  }
  if (mode_ == Mode::Raw) {
    buf_.assign(bytes.begin(), bytes.end());
    len_ = bytes.size();
  }
  if (std::memchr(buf_.data(), 0, len_)) return SearchEnd::Binary;
  SearchEnd why = SearchEnd::Done;
  // The answer can be ignored: `why` already says Stopped when the callback ended the search.
  if (len_ > 0) search_region(len_, matcher, on_line, why);
  len_ = 0;
  return why;
}

}  // namespace core::search
