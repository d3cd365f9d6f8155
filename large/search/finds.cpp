/*
 * Answers single finds and pages of hits for a session. find_in_document tries the current
 * search's hit list first, then the remote agent if the original has one, and otherwise scans the
 * document locally and wraps around. search_hits_page gives stored hits their lines and previews,
 * while collect_edited_text_pieces flattens the edits for the agent. The session's document and
 * search locks are held here only to copy out state or a pointer, so scans and reads run without
 * them.
 */
#include "large/search/finds.h"

#include <algorithm>
#include <limits>

#include "large/edit/document.h"
#include "large/edit/piece_tree.h"

namespace large {
namespace {

// Stops at the maximum instead of wrapping, which would put the end of a preview before its start.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Counts the bytes that are not UTF-8 continuation bytes: C3 A9 is one character. The text must be
// valid UTF-8.
size_t count_chars(std::string_view utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

SearchStatus search_status(const SearchJob& job) {
  SearchStatus s;
  // Loaded first, with acquire: whatever the job wrote before a release store of `done` is visible
  // to the reads that follow.
  s.done = job.done.load(std::memory_order_acquire);
  s.cancelled = job.cancelled.load();
  s.scanned_bytes = job.scanned.load();
  s.count = job.count.load();
  s.total_bytes = job.total;
  s.stored = job.hits.read()->size();
  s.error = job.error();
  s.elapsed_ms = s.done ? job.elapsed_ms.load() : job.elapsed_since_start();
  return s;
}

HitFind find_via_search_hits(const SearchJob& job, uint64_t position, bool forward) {
  const SearchStatus st = search_status(job);
  if (!st.done || st.cancelled || st.error) return {};
  if (st.stored != st.count) return {};  // the list was capped
  auto hits = job.hits.read();
  if (hits->empty()) return {HitAnswer::NoMatch, {}};
  // Needs the hits in ascending order of offset. With hits at 10, 20 and 30 and position 20, `l`
  // is 1: forward answers 20, backward 10. Position 35 forward wraps to 10, and position 5
  // backward wraps to 30.
  const auto l = static_cast<size_t>(
      std::lower_bound(hits->begin(), hits->end(), position,
                       [](const SearchHit& h, uint64_t p) { return h.offset < p; }) -
      hits->begin());
  const SearchHit& h = forward ? (*hits)[l == hits->size() ? 0 : l] : (*hits)[l == 0 ? hits->size() - 1 : l - 1];
  return {HitAnswer::Match, FindMatch{h.offset, h.len}};
}

std::optional<uint64_t> document_version(const LargeSession& session) {
  std::shared_lock lock(session.document_lock);
  if (session.document) return session.document->version;
  return std::nullopt;
}

// The edited state is copied while the lock is held; without edits the original itself is shared.
std::shared_ptr<const ByteSource> document_byte_source(const LargeSession& session) {
  std::shared_lock lock(session.document_lock);
  if (session.document) return std::make_shared<EditedDocument>(*session.document);
  return session.original;
}

// The returned pointer keeps the search alive for the caller even if the session moves on to
// another.
std::shared_ptr<SearchHandle> current_search(const LargeSession& session) {
  std::lock_guard lock(session.search_lock);
  return session.search;
}

std::expected<std::optional<FindMatch>, QueryError> find_in_document(const LargeSession& session,
                                                                     const QueryDto& query, uint64_t from,
                                                                     bool forward, const std::atomic<bool>* cancel) {
  if (auto handle = current_search(session); handle && handle->query == query) {
    // Two absent versions compare equal, so a search of the unedited document serves as long as
    // there are no edits. An Unusable answer falls through to the ways below.
    if (handle->version == document_version(session)) {
      const HitFind hit = find_via_search_hits(*handle->job, from, forward);
      if (hit.answer == HitAnswer::Match) return std::optional<FindMatch>(hit.match);
      if (hit.answer == HitAnswer::NoMatch) return std::optional<FindMatch>{};
    }
  }
  if (auto agent = session.original->remote_agent()) {
    // The server finds; only the hit crosses the connection.
    auto pieces = collect_edited_text_pieces(session);
    if (!pieces) return std::unexpected(search_io_error_to_string(pieces.error()));
    RemoteSearchOptions options;
    options.encoding = session.current_encoding();
    auto hit = agent->find_next(*pieces, query, from, forward, options);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return std::optional<FindMatch>{};
    return std::optional<FindMatch>(FindMatch{(*hit)->offset, (*hit)->len});
  }
  auto compiled = compile_search_query(query, kRegexOverlap);
  if (!compiled) return std::unexpected(compiled.error());
  const auto source = document_byte_source(session);
  RangeFind f{*source, *compiled, kFindWindow, session.current_encoding(), cancel, {}, {}};
  const uint64_t len = source->len();
  // A start past the end is moved to the end. With 100 bytes and `from` 40, forward scans 40 to
  // 100 and then 0 to 40; backward scans 0 to 40 and then 40 to 100.
  const uint64_t start = std::min(from, len);
  auto first = forward ? find_first_in_range(f, start, len) : find_last_in_range(f, 0, start);
  if (!first) return std::unexpected(search_io_error_to_string(first.error()));
  if (*first) return *first;
  auto wrapped = forward ? find_first_in_range(f, 0, start) : find_last_in_range(f, start, len);
  if (!wrapped) return std::unexpected(search_io_error_to_string(wrapped.error()));
  return *wrapped;
}

IoResult<std::vector<HitItem>> search_hits_page(const LargeSession& session, uint64_t from, uint64_t max) {
  std::vector<HitItem> out;
  auto handle = current_search(session);
  if (!handle) return out;
  DocumentSnapshot snapshot = read_document_snapshot(session);
  std::vector<SearchHit> page;
  {
    // The page is copied out so that the hit list is not held locked during the file reads below.
    auto hits = handle->job->hits.read();
    // Also keeps the subtraction on the next line from wrapping when `from` lies past the last
    // hit.
    if (max == 0 || from >= hits->size()) return out;
    const uint64_t n = std::min<uint64_t>(max, hits->size() - from);
    page.assign(hits->begin() + static_cast<ptrdiff_t>(from), hits->begin() + static_cast<ptrdiff_t>(from + n));
  }
  const ByteSource& source = snapshot.source();
  const uint64_t len = source.len();
  std::vector<uint8_t> buf;
  for (const SearchHit& hit : page) {
    const DocumentEncoding encoding = session.current_encoding();
    const uint64_t lo = hit.offset >= 60 ? hit.offset - 60 : 0;
    const uint64_t hi = std::min(len, saturating_add(saturating_add(hit.offset, hit.len), 120));
    // Empty when the hit starts past the end of the document as it is now. A hit at 100 of length
    // 5 in a long document reads bytes 40 to 225 and lies at 60 to 65 in the buffer.
    buf.assign(static_cast<size_t>(hi > lo ? hi - lo : 0), 0);
    auto n = read_full(source, lo, buf);
    if (!n) return std::unexpected(n.error());
    if (*n < buf.size()) return io_fail(IoErrorKind::UnexpectedEof, "the original is shorter");
    const size_t size = buf.size();
    // Both ends are held inside the buffer, because the hit may reach past the end of the
    // document.
    const size_t hs = static_cast<size_t>(std::min<uint64_t>(hit.offset - lo, size));
    const size_t he = static_cast<size_t>(std::min<uint64_t>(hs + uint64_t{hit.len}, size));
    size_t ps = hs;
    while (ps > 0 && buf[ps - 1] != '\n') --ps;
    // Sixty bytes back can land inside a character; its leftover continuation bytes are skipped so
    // that the preview starts with a whole one.
    if (encoding == DocumentEncoding::Utf8)
      while (ps < hs && (buf[ps] & 0xC0) == 0x80) ++ps;
    size_t se = he;
    while (se < size && buf[se] != '\n' && buf[se] != '\r') ++se;
    auto part = [&](size_t a, size_t b) {
      return decode_to_utf8(encoding, std::span<const uint8_t>(buf.data() + a, b - a));
    };
    // Decoded in three parts so that the hit's place can be counted in characters of the decoded
    // text, whose byte lengths may differ from the document's.
    const std::string prefix = part(ps, hs), match = part(hs, he), suffix = part(he, se);
    auto line = line_of_offset(snapshot, hit.offset);
    if (!line) return std::unexpected(line.error());
    HitItem item;
    item.offset = hit.offset;
    item.len = hit.len;
    if (*line) item.line = (*line)->value;
    item.preview = prefix + match + suffix;
    item.preview_match = {static_cast<uint32_t>(count_chars(prefix)), static_cast<uint32_t>(count_chars(match))};
    out.push_back(std::move(item));
  }
  return out;
}

IoResult<std::optional<std::vector<EditedPiece>>> collect_edited_text_pieces(const LargeSession& session) {
  using Result = IoResult<std::optional<std::vector<EditedPiece>>>;
  // The state is copied under the lock and walked without it.
  std::optional<DocumentState> state;
  {
    std::shared_lock lock(session.document_lock);
    state = session.document;
  }
  if (!state) return Result(std::nullopt);
  std::vector<PieceRun> runs;
  collect_piece_runs(state->root, runs);
  std::vector<EditedPiece> out;
  for (const PieceRun& run : runs) {
    if (run.kind == PieceSource::Original) {
      // Ranges join only when they touch in the original: 100 bytes from 0 and 50 from 100 become
      // 150 from 0, but a run starting at 120 stays separate, since the bytes between were
      // removed.
      auto* prev = out.empty() ? nullptr : std::get_if<OriginalRange>(&out.back());
      if (prev && prev->offset + prev->length == run.start)
        prev->length += run.length;
      else
        out.emplace_back(OriginalRange{run.start, run.length});
      continue;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(run.length));
    {
      auto store = state->parts.added->read();
      // One read may bring fewer bytes than asked, so the loop goes on from `done`; a read of zero
      // is an error, as it would repeat forever.
      for (uint64_t done = 0; done < run.length;) {
        auto n = read_added_bytes(*store, run.start + done, std::span(bytes).subspan(static_cast<size_t>(done)));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return io_fail(IoErrorKind::UnexpectedEof, "typed bytes missing");
        done += *n;
      }
    }
    // Typed neighbours join wherever they lie in the store, because the piece carries the bytes
    // themselves.
    if (auto* prev = out.empty() ? nullptr : std::get_if<std::vector<uint8_t>>(&out.back()))
      prev->insert(prev->end(), bytes.begin(), bytes.end());
    else
      out.emplace_back(std::move(bytes));
  }
  return Result(std::move(out));
}

}  // namespace large
