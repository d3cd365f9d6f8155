// What the engine asks of the agent behind a remote file: building the line index on the
// server and handing back its pieces, and searching the whole file there. The agent
// connection itself lives elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "large/encoding/encoding.h"
#include "large/index/index.h"
#include "large/io.h"
#include "large/search/query.h"
#include "large/search/search_sink.h"

namespace large {

// One piece of an edited remote document: a range of the file as opened, or typed bytes.
struct OriginalRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const OriginalRange&) const = default;
};
using EditedPiece = std::variant<OriginalRange, std::vector<uint8_t>>;

struct RemoteSearchOptions {
  uint64_t block = 4'194'304;
  uint64_t chunk = 16'777'216;
  uint64_t lookahead = 1'048'576;  // what the agent makes of it is its own business
  uint64_t limit = 1'000'000;
  uint32_t threads = 0;
  DocumentEncoding encoding = DocumentEncoding::Utf8;
};

class RemoteAgent {
 public:
  virtual ~RemoteAgent() = default;
  // Builds the index on the server, delivering pieces through `merge` (which merges each
  // under the index write lock and answers the merge's result); stops when `stop` is set.
  using MergePiece = std::function<IoResult<void>(const IndexPiece&)>;
  [[nodiscard]] virtual IoResult<void> build_line_index(const IndexConfig& config, const std::atomic<bool>& stop,
                                                        const MergePiece& merge) = 0;

  // Searches the file (through `pieces` when it is edited) and reports into `sink`,
  // asking it whether to stop. An agent that cannot search answers kind unsupported.
  [[nodiscard]] virtual IoResult<void> search(const std::optional<std::vector<EditedPiece>>& pieces,
                                              const QueryDto& query, const RemoteSearchOptions& options,
                                              SearchSink& sink) {
    (void)pieces, (void)query, (void)options, (void)sink;
    return io_fail(IoErrorKind::Unsupported, "this agent cannot search");
  }

  // The first match from `from` on (forward, then wrapping) or the last before it
  // (backward, then wrapping); none without a match.
  [[nodiscard]] virtual std::expected<std::optional<SearchHit>, QueryError> find_next(
      const std::optional<std::vector<EditedPiece>>& pieces, const QueryDto& query, uint64_t from, bool forward,
      const RemoteSearchOptions& options) {
    (void)pieces, (void)query, (void)from, (void)forward, (void)options;
    return std::unexpected(QueryError{QueryErrorKind::Remote, "this agent cannot find"});
  }
  // Up to `max_hits` matches in document order.
  [[nodiscard]] virtual std::expected<std::vector<SearchHit>, QueryError> find_all(
      const std::optional<std::vector<EditedPiece>>& pieces, const QueryDto& query, uint64_t max_hits,
      const RemoteSearchOptions& options) {
    (void)pieces, (void)query, (void)max_hits, (void)options;
    return std::unexpected(QueryError{QueryErrorKind::Remote, "this agent cannot find"});
  }
};

}  // namespace large
