// Find in files: the settings every job of a search receives, the matched-line record and the
// channel messages, the shared completion record through which the jobs of one search end it
// with exactly one final message, the shaping of a matched line for the interface, and the
// local job, which walks the local roots in parallel, searches each file and streams batches.
// Remote jobs build on the same pieces. Messages leave through a sending function; this file
// knows nothing of channels or windows.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_text.h"
#include "core/project/filters.h"
#include "core/search/line_matcher.h"

namespace core::search {

struct FindSettings {
  std::string pattern;
  bool regex = false;
  bool case_sensitive = false;
  bool whole_word = false;
  std::uint64_t max_results = 0;
  std::optional<std::uint64_t> max_file_size;
  std::vector<std::string> masks;
  project::PathFilters filters;
  // The two pattern lists as written, for the server's search command of remote jobs.
  std::vector<std::string> folder_excludes;
  std::vector<std::string> file_excludes;

  FindPattern find_pattern() const { return {pattern, regex, case_sensitive, whole_word}; }
};

struct FindMatch {
  std::string path;
  std::uint64_t line = 0;
  std::string text;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // UTF-16 code units into `text`
  std::uint32_t offset = 0;  // UTF-16 code units of the line before `text`
  bool operator==(const FindMatch&) const = default;
};

// The messages as JSON text. Match objects are written by hand: a search can stream millions
// of them, and the workers write them in parallel.
using base::append_json_string;  // `text` valid UTF-8
void append_find_match_json(std::string& out, const FindMatch& m);
// {"kind":"batch","matches":[…]} around comma-separated match objects. A match without "path"
// is in the file of the match before it in the same message; one without "offset" has 0.
std::string batch_message_text(std::string_view match_objects);
std::string batch_message(const std::vector<FindMatch>& matches);
nlohmann::ordered_json done_message(std::uint64_t files, std::uint64_t lines, bool truncated, bool cancelled);
nlohmann::ordered_json error_message(std::string_view message);
// The error of a search with files whose lines the expression engine gave up on: they were not
// searched, which is not "no match".
std::string not_searched_text(std::string_view first, std::uint64_t files);

// Sends one channel message given as JSON text; false when it could not be sent (ignored by
// the jobs).
using FindSend = std::function<bool(std::string json_text)>;

struct FindTotals {
  std::uint64_t files = 0;
  std::uint64_t lines = 0;
  bool truncated = false;
  bool cancelled = false;
};
using FindJobResult = std::variant<FindTotals, std::string>;  // totals, or an error message

// One per search, shared by its jobs.
struct FindTally {
  std::mutex mutex;
  std::optional<std::string> first_error;
  std::uint64_t pending = 0;
  FindTotals totals;
  // Called once, after the final message, outside the lock (the command layer forgets the
  // search there).
  std::function<void()> on_finished;
};

// Every job calls it once, as its last act. The report that brings `pending` to 0 sends the
// final "done" (or "error" with the first error) while it holds the lock.
void report_find_job(FindTally& tally, const FindSend& send, FindJobResult result);

// The `text`, `ranges` and `offset` of a matched line (UTF-8, line break included or not) and
// its match spans (bytes into the line, in order): lines over 300 characters are cut to a
// window of at most 600 bytes starting 80 bytes before the first match.
struct MatchLine {
  std::string text;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  std::uint32_t offset = 0;
};
MatchLine make_match_line(std::string_view line, const std::vector<Span>& spans);
// The same into `out`, whose buffers are reused.
void make_match_line(std::string_view line, const std::vector<Span>& spans, MatchLine& out);

// Spans recorded per matched line at most.
inline constexpr std::size_t kMaxSpansPerLine = 50;

// The `FindMatch` of one matched line as the searcher gave it (bytes; decoded here with
// U+FFFD for invalid sequences, spans found again in the decoded text). `spans`, when given,
// receives how many spans the matcher found (a remote job drops lines without any).
FindMatch match_for_line(const LineMatcher& matcher, LineMatcher::Scratch& scratch, std::string path,
                         std::uint64_t line_number, std::string_view line_bytes, std::size_t* spans = nullptr);

// The local job: searches `roots` (local paths, possibly none), streams "batch" messages (at
// most one every 100 ms, unless one holds 1 MiB of matches) and reports to the tally. Blocks
// until done; runs on the caller's thread plus one walk thread and the walker's workers.
// Workers wait while the receiver is behind. Stops early once `cancel` is set.
void run_local_find(const FindSettings& settings, const std::vector<std::string>& roots, const FindSend& send,
                    std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<FindTally> tally);

}  // namespace core::search
