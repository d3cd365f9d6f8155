// What a whole-file search reports into: its hits and the three operations through which
// a search run elsewhere (the remote agent) fills a job. Knows nothing of how searching
// is done.
#pragma once

#include <cstdint>
#include <span>

namespace large {

struct SearchHit {
  uint64_t offset = 0;  // byte offset in the document
  uint32_t len = 0;     // byte length, at most 4,294,967,295
  bool operator==(const SearchHit&) const = default;
};

class SearchSink {
 public:
  virtual ~SearchSink() = default;
  [[nodiscard]] virtual bool is_cancelled() const = 0;
  // Bytes searched so far.
  virtual void report_progress(uint64_t scanned) = 0;
  // Hits found since the last call, in document order, and the total count so far.
  virtual void add_hits(std::span<const SearchHit> hits, uint64_t total_count) = 0;
};

}  // namespace large
