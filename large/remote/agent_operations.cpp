/*
 * Turns each remote operation into one request through exchange_ and gathers the replies in a
 * callback that picks out the reply type it expects and ignores others. The callbacks write to
 * locals of the calling method or pass data on to its merge function or sink, so results are
 * judged only after the exchange has returned. Index building and searching report failures as
 * IoError, the two finds as QueryError.
 */
#include "large/remote/agent_operations.h"

#include "large/search/query.h"

namespace large {

namespace {

// Compiles only to learn whether the query is acceptable; the compiled form is dropped, and the
// query itself is what gets sent. Nothing returned means it may go out.
std::optional<QueryError> refused_query(const QueryDto& query, const RemoteSearchOptions& options) {
  auto compiled = compile_search_query(query, kRegexOverlap, options.lookahead);
  if (!compiled) return compiled.error();
  return std::nullopt;
}

QueryError remote_query_error(const AgentFailure& failure) {
  return QueryError{QueryErrorKind::Remote, failure.cancelled ? std::string("cancelled") : failure.text};
}

}  // namespace

SearchConfig search_config_of(const RemoteSearchOptions& options) {
  // Filled by position, so the order must follow the fields of SearchConfig: chunk becomes
  // piece_bytes, lookahead regex_size_limit and limit max_hits.
  return SearchConfig{options.block, options.chunk, options.lookahead, options.limit, options.threads, options.encoding};
}

IoError agent_failure_into_io(const AgentFailure& failure) {
  if (failure.cancelled) return IoError::make(IoErrorKind::Interrupted, "cancelled");
  return IoError::make(IoErrorKind::Other, failure.text);
}

IoResult<void> AgentRemoteOperations::build_line_index(const IndexConfig& config, const std::atomic<bool>& stop,
                                                       const MergePiece& merge) {
  bool done = false;
  auto r = exchange_(
      wire::BuildIndex{path_, known_size_, config},
      [&](AgentReply reply) -> IoResult<void> {
        if (auto* part = std::get_if<wire::IndexPart>(&reply)) {
          // Each part overwrites the flag, so the last one received decides. An error from merge
          // ends the exchange.
          done = part->complete;
          return merge(*part);
        }
        return {};
      },
      [&] { return stop.load(); });
  if (!r) return std::unexpected(agent_failure_into_io(r.error()));
  // An exchange can end without error although no part was marked complete; that must not pass for
  // a full index.
  if (!done) return io_fail(IoErrorKind::Other, "the agent's index ended unfinished");
  return {};
}

IoResult<void> AgentRemoteOperations::search(const std::optional<std::vector<EditedPiece>>& pieces,
                                             const QueryDto& query, const RemoteSearchOptions& options,
                                             SearchSink& sink) {
  auto r = exchange_(
      wire::SearchAll{path_, known_size_, pieces, query, search_config_of(options)},
      [&](AgentReply reply) -> IoResult<void> {
        if (auto* p = std::get_if<wire::Progress>(&reply)) {
          sink.report_progress(p->done);
        } else if (auto* h = std::get_if<wire::Hits>(&reply)) {
          // The count is handed on beside the hits rather than taken from the size of the list.
          sink.add_hits(h->hits, h->count);
        }
        return {};
      },
      [&] { return sink.is_cancelled(); });
  // A search stopped by its sink is no error.
  if (!r && !r.error().cancelled) return std::unexpected(agent_failure_into_io(r.error()));
  return {};
}

// Success with an empty optional means no match was found; an error means the query was refused or
// the exchange failed.
std::expected<std::optional<SearchHit>, QueryError> AgentRemoteOperations::find_next(
    const std::optional<std::vector<EditedPiece>>& pieces, const QueryDto& query, uint64_t from, bool forward,
    const RemoteSearchOptions& options) {
  if (auto refused = refused_query(query, options)) return std::unexpected(*refused);
  std::optional<SearchHit> found;
  auto r = exchange_(
      wire::FindNext{path_, known_size_, pieces, query, from, forward, search_config_of(options)},
      [&](AgentReply reply) -> IoResult<void> {
        if (auto* f = std::get_if<wire::Found>(&reply)) found = f->hit;
        return {};
      },
      [] { return false; });
  if (!r) return std::unexpected(remote_query_error(r.error()));
  return found;
}

std::expected<std::vector<SearchHit>, QueryError> AgentRemoteOperations::find_all(
    const std::optional<std::vector<EditedPiece>>& pieces, const QueryDto& query, uint64_t max_hits,
    const RemoteSearchOptions& options) {
  if (auto refused = refused_query(query, options)) return std::unexpected(*refused);
  std::vector<SearchHit> hits;
  auto r = exchange_(
      wire::FindAll{path_, known_size_, pieces, query, max_hits, search_config_of(options)},
      [&](AgentReply reply) -> IoResult<void> {
        // Hits may be spread over several replies and are appended in order of arrival. max_hits
        // is only sent along; the list is not trimmed here.
        if (auto* h = std::get_if<wire::Hits>(&reply)) hits.insert(hits.end(), h->hits.begin(), h->hits.end());
        return {};
      },
      [] { return false; });
  if (!r) return std::unexpected(remote_query_error(r.error()));
  return hits;
}

}  // namespace large
