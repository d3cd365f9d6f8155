// The commands that read a large document without changing it: the text of a range, its
// line spans, the text of a multi-range selection (to the clipboard or to the caller), every
// match of a query, and the position lookups (word, line of a byte, line and column, line
// start).
#include "app/large/text_commands.h"

#include <algorithm>

#include "app/clipboard.h"
#include "app/large/frame.h"
#include "large/edit/document.h"
#include "large/edit/document_lines.h"
#include "large/search/finds.h"
#include "large/session/status.h"
#include "large/view/cursors.h"

namespace app::large {

namespace {

using json = nlohmann::ordered_json;

// The most bytes one `large_text` call reads: 1 MiB.
constexpr std::uint64_t kTextWindow = 1'048'576;
// 256 MiB, counted over all ranges of one copy; the error text of `build_ranges_text` names the
// same limit and must change with it.
constexpr std::uint64_t kCopyLimit = 268'435'456;
constexpr std::uint64_t kFindAllLimit = 10'000;

// Stops at the largest value instead of wrapping, so a huge offset or sum still compares as huge:
// UINT64_MAX - 5 plus 10 gives UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

using U64 = Req<std::uint64_t>;

Result large_text(CommandContext& c, Sessions& sessions) {
  auto args = session_args(c, sessions, U64{"start"}, U64{"end"});
  if (!args) return std::unexpected(args.error());
  auto& [session, start, end] = *args;
  // A longer range is cut without notice: start 100 and end 5,000,000 read up to 1,048,676. A
  // caller that wants the rest has to ask again from there. A plain sum would wrap for a start
  // near the maximum and put the end before the start.
  auto bytes = ::large::read_range_bytes(*session, start, std::min(end, saturating_add(start, kTextWindow)));
  if (!bytes) return std::unexpected(core::io_error_to_command_error(bytes.error()));
  return json(::large::decode_in_document_encoding(*session, *bytes));
}

Result large_split_lines(CommandContext& c, Sessions& sessions) {
  auto args = session_args(c, sessions, U64{"start"}, U64{"end"});
  if (!args) return std::unexpected(args.error());
  auto& [session, start, end] = *args;
  auto spans = ::large::lines_in_range(*session, start, end);
  if (!spans) return std::unexpected(core::io_error_to_command_error(spans.error()));
  // A missing value is not a failure: the caller gets null, which it must tell apart from an empty
  // list.
  if (!*spans) return null_result();
  return pairs_json(**spans);
}

// The text of the ranges in the given order, joined by the document's line break.
std::expected<std::string, CommandError> build_ranges_text(Sessions& sessions, std::uint64_t id,
                                                           const std::vector<RangePair>& ranges) {
  // Adds up what was asked for, before the document is even looked up, so an oversized request is
  // refused without reading anything. Empty and reversed ranges count as zero, and the separators
  // are not counted.
  std::uint64_t total = 0;
  for (const auto& r : ranges) total = saturating_add(total, r.end > r.start ? r.end - r.start : 0);
  if (total > kCopyLimit) return std::unexpected(CommandError("copy.tooLarge", "the selection is too large to copy", "256 MB"));
  auto session = lookup_large_document(sessions, id);
  if (!session) return std::unexpected(session.error());
  auto crlf = ::large::detect_document_line_ending(**session);
  if (!crlf) return std::unexpected(core::io_error_to_command_error(crlf.error()));
  const std::string_view separator = *crlf ? "\r\n" : "\n";
  // Room for what the document holds of the ranges, which may be far less than was asked.
  const std::uint64_t len = (*session)->original ? ::large::read_document_snapshot(**session).len() : 0;
  std::uint64_t held = 0;
  // Both ends are clipped to the document's length. With a length of 1,000, the range 900 to 5,000
  // asks for 4,100 bytes but holds 100, and only those are reserved. A session without an original
  // has length 0 here, so just the separators get room; the buffer then grows as needed.
  for (const auto& r : ranges) held += std::min(r.end, len) > std::min(r.start, len) ? std::min(r.end, len) - std::min(r.start, len) : 0;
  std::vector<std::uint8_t> buf;
  buf.reserve(static_cast<std::size_t>(std::min(held, total)) + ranges.size() * separator.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // One separator stands between neighbours and none at the ends, so three ranges get two. An
    // empty range still gets its separators and shows as an empty line in the result.
    if (i > 0) buf.insert(buf.end(), separator.begin(), separator.end());
    auto bytes = ::large::read_range_bytes(**session, ranges[i].start, ranges[i].end);
    if (!bytes) return std::unexpected(core::io_error_to_command_error(bytes.error()));
    buf.insert(buf.end(), bytes->begin(), bytes->end());
  }
  // Decoding runs once over the joined bytes, separators included.
  return ::large::decode_in_document_encoding(**session, buf);
}

// The text of the `ranges` of document `id`, read from the call.
std::expected<std::string, Failure> ranges_text(CommandContext& c, Sessions& sessions) {
  // Reads the plain id instead of a session, because `build_ranges_text` does the lookup itself
  // after its size check. Both copy commands go through here and so share the limit and the
  // errors.
  auto args = read_args(c.args, U64{"id"}, Req<std::vector<RangePair>>{"ranges"});
  if (!args) return std::unexpected(args.error());
  auto& [id, ranges] = *args;
  auto text = build_ranges_text(sessions, id, ranges);
  if (!text) return std::unexpected(text.error());
  return std::move(*text);
}

Result large_copy_text(CommandContext& c, Sessions& sessions) {
  auto text = ranges_text(c, sessions);
  if (!text) return std::unexpected(text.error());
  return json(std::move(*text));
}

Result large_copy(CommandContext& c, Sessions& sessions, Clipboard& clipboard) {
  auto text = ranges_text(c, sessions);
  if (!text) return std::unexpected(text.error());
  // The clipboard is touched only once the whole text has been built, so a failed read leaves its
  // content alone.
  if (auto r = clipboard::set_text(clipboard, *text); !r) return std::unexpected(r.error());
  return null_result();
}

// Takes one of two routes: a document with an agent is searched by that agent, the others by a
// local scan. Both answer with the same list of offset and length pairs, at most `kFindAllLimit`
// of them. Nothing in the answer tells whether the limit cut the list short.
Result large_find_all(CommandContext& c, Sessions& sessions) {
  auto args = document_args(c, sessions, Req<::large::QueryDto>{"query"});
  if (!args) return std::unexpected(args.error());
  auto& [doc, session, query] = *args;
  // Compiled before the routes part, so a bad query gives the same error on both. The agent route
  // then sends the query itself and does not use the compiled form.
  auto compiled = ::large::compile_search_query(query, ::large::kRegexOverlap);
  if (!compiled) return std::unexpected(query_error_to_command_error(compiled.error()));
  if (auto agent = session->original->remote_agent()) {
    // The edited pieces are gathered before the job starts and moved into it, so the job does not
    // read the session again.
    auto pieces = ::large::collect_edited_text_pieces(*session);
    if (!pieces) return std::unexpected(query_error_to_command_error(::large::search_io_error_to_string(pieces.error())));
    ::large::RemoteSearchOptions options;
    options.encoding = ::large::document_encoding(*session);
    return run_job("kiv-code-findall", [doc = doc, agent = std::move(agent), pieces = std::move(*pieces),
                                             query = std::move(query), options]() -> Result {
      auto hits = agent->find_all(pieces, query, kFindAllLimit, options);
      // This route has no stop flag, hence the null. The check comes before the hits are looked
      // at, so work that has ended is reported as such and not as a search error.
      if (auto ended = scan_ended(*doc, nullptr)) return std::unexpected(std::move(*ended));
      if (!hits) return std::unexpected(query_error_to_command_error(hits.error()));
      json out = json::array();
      for (const auto& h : *hits) out.push_back({{"offset", h.offset}, {"len", h.len}});
      return out;
    });
  }
  auto source = ::large::document_byte_source(*session);
  const auto encoding = ::large::document_encoding(*session);
  // The member pointer picks the find-all slot, which is separate from `find_stop`, so a find-all
  // and a single find do not share a flag.
  auto stop = start_scan(*doc, &Document::find_all_stop);
  // The scan runs on the blocking pool, off the short commands' workers; a newer scan of the
  // document, or its close, stops it.
  return run_job("kiv-code-findall", [doc = doc, source = std::move(source), compiled = std::move(*compiled),
                                           encoding, stop]() mutable -> Result {
    // An empty document is answered at once with an empty list, before a scan over the range 0 to
    // 0 is set up.
    if (source->len() == 0) return json::array();
    ::large::RangeFind find{*source, compiled, ::large::kFindWindow, encoding, stop.get(), {}, {}};
    auto hits = ::large::find_all_in_range(find, 0, source->len(), kFindAllLimit);
    // Asked before the hits are used, so whatever a stopped scan returned is not passed on as a
    // full result.
    if (auto ended = scan_ended(*doc, stop.get())) return std::unexpected(std::move(*ended));
    if (!hits) return std::unexpected(query_error_to_command_error(::large::search_io_error_to_string(hits.error())));
    json out = json::array();
    for (const auto& h : *hits) out.push_back({{"offset", h.offset}, {"len", h.length}});
    return out;
  });
}

Result large_word_at(CommandContext& c, Sessions& sessions) {
  auto args = session_args(c, sessions, U64{"offset"});
  if (!args) return std::unexpected(args.error());
  auto& [session, offset] = *args;
  auto word = ::large::word_at(*session, offset);
  if (!word) return std::unexpected(core::io_error_to_command_error(word.error()));
  return json::array({word->first, word->second});
}

Result large_locate_byte(CommandContext& c, Sessions& sessions) {
  auto args = session_args(c, sessions, U64{"offset"});
  if (!args) return std::unexpected(args.error());
  auto& [session, offset] = *args;
  // The lookup works on one snapshot of the document, so the line number belongs to a single state
  // of the text.
  auto snapshot = ::large::read_document_snapshot(*session);
  auto line = ::large::line_of_offset(snapshot, offset);
  if (!line) return std::unexpected(core::io_error_to_command_error(line.error()));
  // Two layers are unwrapped: the outer one is a read failure and becomes an error, the inner one
  // is a lookup without a result and becomes null.
  if (!*line) return null_result();
  return json((*line)->value);
}

Result large_position_of_offset(CommandContext& c, Sessions& sessions) {
  auto args = session_args(c, sessions, U64{"offset"}, Opt<std::uint32_t>{"tabWidth"});
  if (!args) return std::unexpected(args.error());
  auto& [session, offset, tab] = *args;
  // `tabWidth` may be left out, and `clamp_tab_width` settles the width used in either case. Line
  // and column come from one call, so they describe the same position.
  auto p = ::large::position_of_offset(*session, offset, clamp_tab_width(tab));
  if (!p) return std::unexpected(core::io_error_to_command_error(p.error()));
  if (!*p) return null_result();
  return json{{"line", (*p)->line.value}, {"col", (*p)->col}};
}

Result large_line_start(CommandContext& c, Sessions& sessions) {
  auto args = session_args(c, sessions, U64{"line"});
  if (!args) return std::unexpected(args.error());
  auto& [session, line] = *args;
  // The reverse of `large_locate_byte`: from a line number to the offset where it starts, again on
  // one snapshot, with null when the lookup has no result.
  auto snapshot = ::large::read_document_snapshot(*session);
  auto start = ::large::line_start_of(snapshot, ::large::Line(line));
  if (!start) return std::unexpected(core::io_error_to_command_error(start.error()));
  if (!*start) return null_result();
  return json(**start);
}

}  // namespace

// `with` fits handlers that need only the registry. `large_copy` also needs the clipboard and so
// has its own lambda. Both objects are held by reference and must outlive the returned commands.
std::vector<Command> text_commands(Sessions& sessions, Clipboard& clipboard) {
  auto with = [&sessions](Result (*f)(CommandContext&, Sessions&)) { return with_sessions(sessions, f); };
  return {
      {"large_text", CommandKind::Async, with(large_text)},
      {"large_split_lines", CommandKind::Async, with(large_split_lines)},
      {"large_copy", CommandKind::Async,
       [&sessions, &clipboard](CommandContext& c) { return large_copy(c, sessions, clipboard); }},
      {"large_copy_text", CommandKind::Async, with(large_copy_text)},
      {"large_find_all", CommandKind::Async, with(large_find_all), WorkPool::Blocking},
      {"large_word_at", CommandKind::Async, with(large_word_at)},
      {"large_locate_byte", CommandKind::Async, with(large_locate_byte)},
      {"large_position_of_offset", CommandKind::Async, with(large_position_of_offset)},
      {"large_line_start", CommandKind::Async, with(large_line_start)},
  };
}

}  // namespace app::large
