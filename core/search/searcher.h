// The grep-style line searcher: reads one input in blocks into a buffer it keeps across
// inputs, finds candidate matches over whole blocks, confirms them line by line and hands each
// matched line (with its "\n") and its number to a callback that can stop the search. "\n"
// ends lines; a NUL byte makes the input binary and ends the search at the block that holds
// it; a UTF-8 byte-order mark is dropped and UTF-16 with its mark is converted to UTF-8; any
// other input is searched as raw bytes. At most 16 MiB of one input is held at once. Knows
// nothing of walking or of the interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/search/line_matcher.h"

namespace core::search {

enum class SearchEnd {
  Done,      // the whole input was searched
  Stopped,   // the callback or the cancel flag stopped it
  Binary,    // a NUL byte ended it
  TooLong,   // a line did not fit the memory limit
  ReadError  // a read failed
};

// Answers false to stop the search of this input.
using MatchedLine = std::function<bool(std::uint64_t line_number, std::string_view line)>;

class LineSearcher {
 public:
  static constexpr std::size_t kBlock = 64 * 1024;
  static constexpr std::size_t kMaxBuffer = 16 * 1024 * 1024;

  explicit LineSearcher(std::size_t max_buffer = kMaxBuffer) : max_buffer_(max_buffer) {}

  // Reads `fd` to its end. `cancel`, when given, is looked at before every block.
  SearchEnd search_fd(int fd, const LineMatcher& matcher, const MatchedLine& on_line,
                      const std::atomic<bool>* cancel = nullptr);
  // The same over bytes in memory (searched as one block; no memory limit).
  SearchEnd search_bytes(std::string_view bytes, const LineMatcher& matcher, const MatchedLine& on_line,
                         const std::atomic<bool>* cancel = nullptr);
  // Inside the callback: the first match of its line (bytes into the line), as
  // `LineMatcher::line_first` gives it, so that the line's spans need not search it again.
  const Span& line_first() const { return first_; }
  // After a search: the lines of the input the expression engine gave up on (its match or
  // depth limit); they were not searched, so an input with any is "not searched", never
  // "no match".
  std::uint64_t unsearched_lines() const { return unsearched_lines_; }

 private:
  enum class Mode { Raw, Utf16Le, Utf16Be };
  // Searches the whole lines of buf_[0, end) (all of it when `last`); false to stop.
  bool search_region(std::size_t end, const LineMatcher& matcher, const MatchedLine& on_line, SearchEnd& why);
  void transcode(const char* data, std::size_t n, bool last);

  std::size_t max_buffer_;
  std::vector<char> buf_;   // searched bytes (UTF-8 for UTF-16 input)
  std::vector<char> raw_;   // UTF-16 input before conversion
  std::size_t len_ = 0;
  Mode mode_ = Mode::Raw;
  std::uint64_t line_ = 1;  // number of the line at buf_[0]
  std::uint32_t pending_high_ = 0;  // a high surrogate waiting for its pair
  bool odd_ = false;
  unsigned char odd_byte_ = 0;
  LineMatcher::Scratch scratch_;
  Span first_{};
  std::uint64_t unsearched_lines_ = 0;
};

// Number of "\n" bytes.
std::size_t count_newlines(const char* p, std::size_t n);

}  // namespace core::search
