// The search commands of a large document: the background search with its status, pages of
// hits and the position of an offset among them, clearing it, and the single find step.
#include "app/large/search_commands.h"

#include <algorithm>

#include "app/large/frame.h"
#include "large/search/finds.h"
#include "large/search/search.h"
#include "large/session/lifetime.h"
#include "large/session/status.h"

namespace app::large {

namespace {

using json = nlohmann::ordered_json;

using U64 = Req<std::uint64_t>;

// The query is compiled and the scan thread started before the session's current search is
// touched, so a bad query or a failed thread start returns an error and leaves the previous search
// in place with its hits. The reply is the number of the new search; its progress is read through
// large_search_status.
Result large_search_start(CommandContext& c, Sessions& sessions) {
  auto args = document_args(c, sessions, Req<::large::QueryDto>{"query"});
  if (!args) return std::unexpected(args.error());
  auto& [doc, session, query] = *args;
  // Read before the source: an edit that lands between the two makes the search count as stale.
  // The other order could pair older text with a newer version and report its hits as current.
  const auto version = ::large::document_version(*session);
  const auto source = ::large::document_byte_source(*session);
  const auto encoding = ::large::document_encoding(*session);
  auto compiled = ::large::compile_search_query(query, ::large::kRegexOverlap);
  if (!compiled) return std::unexpected(query_error_to_command_error(compiled.error()));
  // Shared by the scan thread and the handle stored below. The thread reports into it, while
  // status, hits and cancel reach it through the handle.
  auto job = std::make_shared<::large::SearchJob>(source->len());
  // When the original is read through an agent, the scan is delegated to it. The pieces of edited
  // text are collected here and go along with the query; if they cannot be read, no search starts.
  if (auto agent = session->original->remote_agent()) {
    auto pieces = ::large::collect_edited_text_pieces(*session);
    if (!pieces) return std::unexpected(query_error_to_command_error(::large::search_io_error_to_string(pieces.error())));
    ::large::DelegatedSearch search{std::move(agent), std::move(*pieces), query, {}, job};
    search.options.encoding = encoding;
    if (auto s = ::large::spawn_search_thread(std::move(search)); !s)
      return std::unexpected(query_error_to_command_error(s.error()));
  } else {
    ::large::SearchTask task{*compiled, source, compiled->overlap, job};
    task.encoding = encoding;
    if (auto s = ::large::spawn_search_thread(std::move(task)); !s)
      return std::unexpected(query_error_to_command_error(s.error()));
  }
  // fetch_add returns the value before the addition, so a counter at 4 gives this search the id 5
  // and leaves 5 behind. Two starts at once still get different ids.
  const std::uint64_t search_id = doc->search_counter.fetch_add(1) + 1;
  auto handle = std::make_shared<::large::SearchHandle>(job, query, version);
  // Moved only now, because the local branch above still reads the compiled query and its overlap.
  handle->compiled = std::make_shared<const ::large::CompiledQuery>(std::move(*compiled));
  handle->id = search_id;
  std::shared_ptr<::large::SearchHandle> old;
  {
    // The lock covers just the exchange. Two starts at the same time each take out a different old
    // handle, so no replaced search is left running without its cancel.
    std::lock_guard lock(session->search_lock);
    old = std::exchange(session->search, handle);
  }
  if (old) old->job->cancelled.store(true);
  // If this was the last reference, the handle is destroyed here, with the search lock already
  // free.
  old.reset();
  return json(search_id);
}

// Answers null when the document has no search. The stale flag compares the document's version now
// with the one noted at the start, so hits found before an edit can still be shown but are marked
// as out of date.
Result large_search_status(CommandContext& c, Sessions& sessions) {
  auto session = session_arg(c, sessions);
  if (!session) return std::unexpected(session.error());
  const auto now = ::large::document_version(**session);
  auto handle = ::large::current_search(**session);
  if (!handle) return null_result();
  const auto st = ::large::search_status(*handle->job);
  return json{{"id", handle->id},
              {"scannedBytes", st.scanned_bytes},
              {"totalBytes", st.total_bytes},
              {"count", st.count},
              {"stored", st.stored},
              {"done", st.done},
              {"cancelled", st.cancelled},
              {"error", st.error ? json(*st.error) : json(nullptr)},
              {"elapsedMs", st.elapsed_ms},
              {"stale", now != handle->version}};
}

Result large_search_hits(CommandContext& c, Sessions& sessions) {
  auto args = session_args(c, sessions, U64{"from"}, U64{"max"});
  if (!args) return std::unexpected(args.error());
  auto& [session, from, max] = *args;
  // A page holds at most 1000 hits whatever the caller asks for: a max of 5000 is cut to 1000, and
  // the rest needs further calls with a higher from.
  auto page = ::large::search_hits_page(*session, from, std::min<std::uint64_t>(max, 1000));
  if (!page) return std::unexpected(core::io_error_to_command_error(page.error()));
  json out = json::array();
  for (const auto& h : *page) {
    out.push_back({{"offset", h.offset},
                   {"len", h.len},
                   {"line", h.line ? json(*h.line) : json(nullptr)},
                   {"preview", h.preview},
                   {"previewMatch", {h.preview_match[0], h.preview_match[1]}}});
  }
  return out;
}

// Gives the number of stored hits that start before the offset, which is also the index of the
// first hit at or after it. With hits at 10, 20 and 30, offset 20 gives 1, 25 gives 2 and 31 gives
// 3, one past the last index. The binary search relies on the hits being ordered by offset.
Result large_search_index_at(CommandContext& c, Sessions& sessions) {
  auto args = session_args(c, sessions, U64{"offset"});
  if (!args) return std::unexpected(args.error());
  auto& [session, offset] = *args;
  auto handle = ::large::current_search(*session);
  if (!handle) return null_result();
  auto hits = handle->job->hits.read();
  const auto at = std::lower_bound(hits->begin(), hits->end(), offset,
                                   [](const ::large::SearchHit& h, std::uint64_t o) { return h.offset < o; });
  return json(static_cast<std::uint64_t>(at - hits->begin()));
}

Result large_search_clear(CommandContext& c, Sessions& sessions) {
  auto session = session_arg(c, sessions);
  if (!session) return std::unexpected(session.error());
  ::large::clear_search(**session);
  return null_result();
}

// Scans by itself from the given offset in the given direction and neither uses nor changes the
// background search. No match answers null; a bad query comes back as an error from the job.
Result large_find(CommandContext& c, Sessions& sessions) {
  auto args = document_args(c, sessions, Req<::large::QueryDto>{"query"}, U64{"from"}, Req<bool>{"forward"});
  if (!args) return std::unexpected(args.error());
  auto& [doc, session, query, from, forward] = *args;
  // A newer find of the document, or its close, stops this one at its next window.
  auto stop = start_scan(*doc, &Document::find_stop);
  // The job holds its own references to the document and the session, so a close or a save that
  // swaps the session does not free them under the scan.
  return run_job("kiv-code-find", [doc = doc, session = std::move(session), query = std::move(query),
                                        from = from, forward = forward, stop]() -> Result {
    auto hit = ::large::find_in_document(*session, query, from, forward, stop.get());
    // Checked before the hit is looked at: a find that was stopped early may have nothing to show,
    // and that must not be reported as no match.
    if (auto ended = scan_ended(*doc, stop.get())) return std::unexpected(std::move(*ended));
    if (!hit) return std::unexpected(query_error_to_command_error(hit.error()));
    if (!*hit) return null_result();
    return json{{"offset", (*hit)->offset}, {"len", (*hit)->length}};
  });
}

}  // namespace

// Only large_find names the blocking pool, since its scan runs within the command.
// large_search_start hands its scan to a thread and returns at once.
std::vector<Command> search_commands(Sessions& sessions) {
  auto with = [&sessions](Result (*f)(CommandContext&, Sessions&)) { return with_sessions(sessions, f); };
  return {
      {"large_search_start", CommandKind::Async, with(large_search_start)},
      {"large_search_status", CommandKind::Async, with(large_search_status)},
      {"large_search_hits", CommandKind::Async, with(large_search_hits)},
      {"large_search_index_at", CommandKind::Async, with(large_search_index_at)},
      {"large_search_clear", CommandKind::Async, with(large_search_clear)},
      {"large_find", CommandKind::Async, with(large_find), WorkPool::Blocking},
  };
}

}  // namespace app::large
