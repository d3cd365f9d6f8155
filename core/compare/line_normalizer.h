// Line digests of the large-file compare: each line of a byte stream becomes the SipHash-1-3
// (keys zero) of its content under the compare options, so that two files of any size are
// compared line by line without holding their text. Streams: one piece of a line at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/compare/siphash.h"
#include "core/diff/line_diff.h"

namespace core::compare {

using core::diff::DiffOptions;

// The state of the line being read.
class LineNormalizer {
 public:
  explicit LineNormalizer(const DiffOptions& options) : options_(options) {}

  // Adds a piece of the current line; a piece holds no line feed and may be empty.
  void feed(std::span<const std::uint8_t> piece);
  // The digest of the current line; starts a new one.
  std::uint64_t finish();

 private:
  void process(std::span<const std::uint8_t> bytes);
  void unit(const std::uint8_t* bytes, std::size_t n, bool white);

  DiffOptions options_;
  std::string pending_;  // white space held back (ignore_trim)
  std::string carry_;    // an unfinished UTF-8 sequence at the end of the last piece
  std::string kept_;
  std::string joined_;
  bool seen_text_ = false;
  SipHasher13 hasher_;
};

// Cuts a stream into lines at line feeds (a carriage return before one is dropped, also when
// the two arrive in different chunks) and appends one digest per line; an unterminated last
// line counts, an empty stream has none.
class LineDigests {
 public:
  explicit LineDigests(const DiffOptions& options) : normalizer_(options) {}

  void feed(std::span<const std::uint8_t> chunk);
  // The end of the stream.
  void finish();

  std::vector<std::uint64_t>& digests() { return digests_; }

 private:
  void piece(std::span<const std::uint8_t> bytes);

  LineNormalizer normalizer_;
  std::vector<std::uint64_t> digests_;
  bool held_cr_ = false;
  bool open_line_ = false;  // bytes since the last line feed
};

}  // namespace core::compare
