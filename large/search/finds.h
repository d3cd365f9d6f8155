// Finding text in a large document: one-step finds over the document (the window scans are
// range_find.h's), the shortcut that answers from the hit list of a finished whole-file
// search, the byte source and version stamp a find reads, the edited document as pieces for
// the remote agent, and the status and hit pages of the current search. The search job
// itself is search.h's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "large/encoding/encoding.h"
#include "large/io.h"
#include "large/remote/remote_agent.h"
#include "large/search/query.h"
#include "large/search/range_find.h"
#include "large/search/search.h"
#include "large/session/session.h"
#include "large/storage/storage.h"

namespace large {

// The finished, complete (not capped), error-free whole-file search answers a find from its
// hits: the first hit at or after the position going forward, the last one before it going
// backward, each wrapping around; otherwise it cannot be used.
enum class HitAnswer : uint8_t { Unusable, NoMatch, Match };
struct HitFind {
  HitAnswer answer = HitAnswer::Unusable;
  FindMatch match;
};
HitFind find_via_search_hits(const SearchJob& job, uint64_t position, bool forward);

// The version stamp of the edited document; none while it has no edits.
std::optional<uint64_t> document_version(const LargeSession& session);
// A source over the document as it is now (later edits do not change it).
std::shared_ptr<const ByteSource> document_byte_source(const LargeSession& session);
// The session's current whole-file search, if any.
std::shared_ptr<SearchHandle> current_search(const LargeSession& session);

// One find of a local document: from the current search's hits when it ran the same query
// on the same version, else by scanning from `from` to the end (forward) or the start
// (backward) and then wrapping. Read errors are QueryError Read.
// A set `cancel` stops the scan at its next window, answering no match.
std::expected<std::optional<FindMatch>, QueryError> find_in_document(const LargeSession& session,
                                                                     const QueryDto& query, uint64_t from,
                                                                     bool forward,
                                                                     const std::atomic<bool>* cancel = nullptr);

struct SearchStatus {
  uint64_t scanned_bytes = 0;
  uint64_t total_bytes = 0;
  uint64_t count = 0;
  uint64_t stored = 0;
  bool done = false;
  bool cancelled = false;
  std::optional<std::string> error;
  uint64_t elapsed_ms = 0;
  bool operator==(const SearchStatus&) const = default;
};
SearchStatus search_status(const SearchJob& job);

struct HitItem {
  uint64_t offset = 0;
  uint32_t len = 0;
  std::optional<uint64_t> line;  // none while the line index cannot tell
  std::string preview;           // the hit with up to 60 bytes before and 120 after, on its line
  std::array<uint32_t, 2> preview_match{};  // start and length of the hit in characters
  bool operator==(const HitItem&) const = default;
};
// Up to `max` hits of the current search from hit `from` on, each with its line and a
// preview; empty without a search.
IoResult<std::vector<HitItem>> search_hits_page(const LargeSession& session, uint64_t from, uint64_t max);

// The edited document as original ranges and typed bytes in order, neighbours merged; none
// while the document has no edits. "typed bytes missing" when the added bytes end early.
IoResult<std::optional<std::vector<EditedPiece>>> collect_edited_text_pieces(const LargeSession& session);

}  // namespace large
