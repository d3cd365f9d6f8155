// Fuzzy matching's shared pieces: a path's loaded text and what the ranking asks of the
// matcher. Private to core/project/fuzzy*.cpp; no API.
#pragma once

#include "core/project/fuzzy.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/utf8.h"

namespace core::project::fuzzy_match {

// No bound: every candidate is scored in full.
constexpr long kNoNeed = std::numeric_limits<long>::min() / 4;

// A path as the matcher sees it: bytes for ASCII, else the first code point of each grapheme.
struct PathText {
  std::string_view bytes;
  bool ascii = true;
  std::vector<char32_t> chars;
  // How many bytes around the path may be read (their matches masked off): a path of a
  // PathList sits in one block with room after it, so its scans need no byte-wise tail.
  std::size_t before = 0, after = 0;

  std::size_t size() const { return ascii ? bytes.size() : chars.size(); }
  char32_t at(std::size_t i) const { return ascii ? static_cast<unsigned char>(bytes[i]) : chars[i]; }
};

// What one thread's alignments reuse from path to path.
struct Scratch {
  struct Cell {
    int x, h, run, from;  // position, score, bonus of the consecutive run, cell of the row above
  };
  std::vector<std::size_t> lo, hi, row_start;
  // At most one cell per row and place of the window, which the alignment bounds: written
  // by index into storage grown to the most a path has needed (kMaxCells at most).
  std::vector<Cell> cells;
};

// fuzzy_match.cpp
long atom_bound(const QueryAtom& a);
std::uint64_t ascii_chars(std::string_view s);
// The bits a matching ASCII path must hold: the ASCII characters of the positive atoms (an
// ASCII path matches a query character only by that character, case folded or not).
std::uint64_t required_chars(std::span<const QueryAtom> atoms);
bool is_ascii(std::string_view s);
void load_path(PathText& t, std::string_view path, bool ascii);
Scratch& thread_scratch();
// The path's score against every atom, or nothing when it does not match; with a `need`,
// also nothing once the total can no longer reach it.
std::optional<std::uint32_t> score_loaded(const PathText& t, std::span<const QueryAtom> atoms,
                                          std::vector<std::uint32_t>* positions, long need, Scratch& scratch);

}  // namespace core::project::fuzzy_match
