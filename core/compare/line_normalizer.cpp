/*
 * Turns a byte stream into one digest per line. LineDigests cuts at line feeds and passes the
 * pieces to LineNormalizer, which hashes them directly when no option is set; otherwise process
 * splits them into characters, unit decides what is kept, and feed hashes that at once. A held
 * carriage return, an unfinished character and pending white space survive from piece to piece,
 * and finish clears them for the next line.
 */
#include "core/compare/line_normalizer.h"

#include <cstring>

#include "base/utf8.h"
#include "core/strings.h"

namespace core::compare {

namespace {

bool ascii_white(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

}  // namespace

// Under ignore_trim, leading white space is dropped and later white space waits in pending_ until
// more text shows that it lies inside the line: "  a b  " is hashed as "a b".
void LineNormalizer::unit(const std::uint8_t* bytes, std::size_t n, bool white) {
  const auto text = reinterpret_cast<const char*>(bytes);
  if (white) {
    if (options_.ignore_all_space) return;
    if (options_.ignore_trim) {
      if (seen_text_) pending_.append(text, n);
      return;
    }
    kept_.append(text, n);
    return;
  }
  seen_text_ = true;
  if (!pending_.empty()) {
    kept_ += pending_;
    pending_.clear();
  }
  kept_.append(text, n);
}

void LineNormalizer::process(std::span<const std::uint8_t> bytes) {
  const base::Utf8Check check = base::check_utf8(bytes);
  if (!check.valid() && !check.cut_off) {
    // Not UTF-8: every byte is a unit under ASCII rules.
    for (std::uint8_t b : bytes) {
      std::uint8_t c = b;
      if (options_.ignore_case && c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + 32);
      unit(&c, 1, ascii_white(b));
    }
    return;
  }
  const std::string_view text = base::as_chars(bytes.first(check.valid_up_to));
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i;
    const char32_t c = base::next_code_point(text, j);
    if (!options_.ignore_case || c < 0x80) {
      std::uint8_t lowered = static_cast<std::uint8_t>(text[i]);
      if (options_.ignore_case && c >= 'A' && c <= 'Z') lowered = static_cast<std::uint8_t>(c + 32);
      if (j - i == 1) unit(&lowered, 1, base::is_unicode_white_space(c));
      else unit(bytes.data() + i, j - i, base::is_unicode_white_space(c));
    } else {
      // Lower casing can yield several characters for one, so each is encoded and tested for white
      // space by itself.
      for (char32_t l : core::lower_full(c)) {
        std::string enc;
        base::append_utf8(enc, l);
        unit(reinterpret_cast<const std::uint8_t*>(enc.data()), enc.size(), base::is_unicode_white_space(l));
      }
    }
    i = j;
  }
  if (check.cut_off) carry_.assign(base::as_chars(bytes.subspan(check.valid_up_to)));
}

void LineNormalizer::feed(std::span<const std::uint8_t> piece) {
  if (!options_.any()) {
    hasher_.write(piece.data(), piece.size());
    return;
  }
  if (carry_.empty()) {
    process(piece);
  } else {
    // Joins the halves of a split character: E2 82 carried over meets AC in the next piece. carry_
    // is emptied first because process may fill it again.
    joined_ = std::move(carry_);
    carry_.clear();
    joined_.append(base::as_chars(piece));
    process(base::as_bytes(joined_));
  }
  hasher_.write(kept_.data(), kept_.size());
  kept_.clear();
}

std::uint64_t LineNormalizer::finish() {
  if (!carry_.empty()) {
    for (char c : carry_) {
      const auto b = static_cast<std::uint8_t>(c);
      unit(&b, 1, false);
    }
    carry_.clear();
    hasher_.write(kept_.data(), kept_.size());
    kept_.clear();
  }
  // White space still waiting here is trailing, so it is never hashed.
  pending_.clear();
  const std::uint64_t digest = hasher_.finish();
  hasher_.reset();
  seen_text_ = false;
  return digest;
}

void LineDigests::piece(std::span<const std::uint8_t> bytes) {
  // An empty piece must not release a held carriage return: the line feed that follows is what
  // drops it.
  if (bytes.empty()) return;
  if (held_cr_) {
    static constexpr std::uint8_t kCr = '\r';
    normalizer_.feed({&kCr, 1});
    held_cr_ = false;
  }
  if (bytes.back() == '\r') {
    held_cr_ = true;
    bytes = bytes.first(bytes.size() - 1);
  }
  normalizer_.feed(bytes);
}

void LineDigests::feed(std::span<const std::uint8_t> chunk) {
  const std::uint8_t* p = chunk.data();
  const std::uint8_t* end = p + chunk.size();
  while (p < end) {
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lf) {
      piece({p, end});
      open_line_ = true;
      return;
    }
    piece({p, lf});
    held_cr_ = false;
    digests_.push_back(normalizer_.finish());
    open_line_ = false;
    p = lf + 1;
  }
}

void LineDigests::finish() {
  if (open_line_) {
    // At the end of the stream too, a last "a\r" counts as "a".
    held_cr_ = false;
    digests_.push_back(normalizer_.finish());
    open_line_ = false;
  }
}

}  // namespace core::compare
