// Finding text in a large document: one-step finds forward and backward that read the
// document in overlapping 4 MiB windows (memory stays bounded whatever the size), the
// shortcut that answers from the hit list of a finished whole-file search, the byte source
// and version stamp a find reads, the edited document as pieces for the remote agent, and
// the status and hit pages of the current search. The search job itself is search.h's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "large/encoding.h"
#include "large/io_error.h"
#include "large/query.h"
#include "large/remote_agent.h"
#include "large/search.h"
#include "large/session.h"
#include "large/storage.h"

namespace large {

inline constexpr uint64_t kFindWindow = 4'194'304;
inline constexpr uint64_t kFindLookBehind = 4;

struct FindMatch {
  uint64_t offset = 0;
  uint32_t length = 0;  // capped at 4,294,967,295
  bool operator==(const FindMatch&) const = default;
};

// What one find reads with; the scratch buffer is reused from window to window.
struct RangeFind {
  const ByteSource& source;
  const CompiledQuery& query;
  uint64_t window = kFindWindow;
  DocumentEncoding encoding = DocumentEncoding::Utf8;
  const std::atomic<bool>* cancel = nullptr;  // checked before each read; none is never set
  std::vector<uint8_t> scratch;
  std::string converted;  // UTF-8 form of a single-byte window
};

// The first match that starts inside [from, to); none when there is none or the find was
// cancelled. A window is read with 4 bytes before it (for assertions such as word
// boundaries) and the query's overlap after it (for matches that run past it).
IoResult<std::optional<FindMatch>> find_first_in_range(RangeFind& find, uint64_t from, uint64_t to);
// The last match that starts inside [from, to), windows taken backwards from `to`.
IoResult<std::optional<FindMatch>> find_last_in_range(RangeFind& find, uint64_t from, uint64_t to);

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
std::expected<std::optional<FindMatch>, QueryError> find_in_document(const LargeSession& session,
                                                                     const QueryDto& query, uint64_t from,
                                                                     bool forward);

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
