// Search queries over large documents: the query as the interface sends it, compiling it
// once (literal or regular expression, case and whole-word switches) into a program that
// every search thread shares, and the per-thread matchers that run it over raw document
// bytes. Knows nothing of documents, windows or jobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "large/io.h"

namespace large {

struct QueryDto {
  std::string pattern;  // never trimmed
  bool regex = false;
  bool case_sensitive = false;
  bool whole_word = false;
  bool operator==(const QueryDto&) const = default;
};

// Remote: the remote agent's failure, its text as given.
enum class QueryErrorKind : uint8_t { EmptyPattern, InvalidRegex, MatchesEmpty, Spawn, Read, Remote };

struct QueryError {
  QueryErrorKind kind = QueryErrorKind::EmptyPattern;
  std::string detail;  // the engine's, the system's or the read error's text; empty otherwise

  // "empty search pattern", "invalid regular expression: {}", "the expression matches
  // empty text", "could not start the search: {}", "read error: {}", the remote text.
  [[nodiscard]] std::string display() const;
  // The command error code: "search.emptyPattern", "search.invalidRegex",
  // "search.matchesEmpty", "search.spawn", "io".
  [[nodiscard]] std::string_view code() const;
  bool operator==(const QueryError&) const = default;
};

// The Read variant carrying an input/output error's text.
QueryError search_io_error_to_string(const IoError& error);

inline constexpr uint64_t kRegexOverlap = 1'048'576;     // what local searches pass
inline constexpr uint64_t kMaxProgramBytes = 67'108'864;  // compiled-size limit

struct MatchSpan {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const MatchSpan&) const = default;
};

// A match, no match, or the engine giving up (a backtracking limit); the text says why.
using MatchResult = std::expected<std::optional<MatchSpan>, std::string>;

struct QueryProgram;  // the compiled program, shared and read-only

// One thread's matcher: the shared program plus its own match data and stack, so that
// matching takes no lock. Not to be used by two threads at once.
class QueryMatcher {
 public:
  explicit QueryMatcher(std::shared_ptr<const QueryProgram> program);
  ~QueryMatcher();
  QueryMatcher(const QueryMatcher&) = delete;
  QueryMatcher& operator=(const QueryMatcher&) = delete;

  // The leftmost match that starts at or after `from`; the bytes before `from` are seen by
  // look-behind assertions but no match starts there. With `text_ends` false the haystack
  // stops short of the text's end, so `$` does not match at its end. `from` must be at
  // most haystack.size().
  [[nodiscard]] MatchResult find(std::span<const uint8_t> haystack, size_t from, bool text_ends = true);

  // Like find, always through the regular expression, so that groups can be read.
  [[nodiscard]] MatchResult find_groups(std::span<const uint8_t> haystack, size_t from, bool text_ends = true);
  // After find_groups found a match: the span of group `number` (0 is the whole match) or
  // of the group called `name`; none when it does not exist or took no part.
  [[nodiscard]] std::optional<MatchSpan> group(uint32_t number) const;
  [[nodiscard]] std::optional<MatchSpan> group(std::string_view name) const;

 private:
  MatchResult find_prefiltered(std::span<const uint8_t> haystack, size_t from, bool text_ends);

  std::shared_ptr<const QueryProgram> program_;
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// A compiled query: immutable, shared by reference. A copy shares the program and has a
// pool of matchers of its own.
class CompiledQuery {
 public:
  CompiledQuery(std::shared_ptr<const QueryProgram> program, uint64_t overlap);
  CompiledQuery(const CompiledQuery& other);
  CompiledQuery& operator=(const CompiledQuery& other);
  CompiledQuery(CompiledQuery&&) noexcept;
  CompiledQuery& operator=(CompiledQuery&&) noexcept;
  ~CompiledQuery();

  // Bytes past a window's end that a read must include so that a match starting inside
  // the window is seen whole: 4 × the pattern's bytes (at least 16) for a literal, the
  // caller's value for a regular expression.
  uint64_t overlap = 0;

  // True when matching is a plain byte-string search (a case-sensitive literal without
  // whole-word), which finds exactly what the regular expression would.
  [[nodiscard]] bool is_plain_literal() const;
  // Compiled under `QueryRule::Lines`: each line is to be matched by itself.
  [[nodiscard]] bool by_lines() const;
  [[nodiscard]] const std::shared_ptr<const QueryProgram>& program() const { return program_; }

  // A matcher of this thread's own (callers that match often keep one).
  [[nodiscard]] std::unique_ptr<QueryMatcher> new_matcher() const;

  // A matcher borrowed from the pool and handed back when the lease ends.
  class Lease {
   public:
    Lease(const CompiledQuery& q, std::unique_ptr<QueryMatcher> m) : query_(&q), matcher_(std::move(m)) {}
    Lease(Lease&&) = default;
    ~Lease();
    QueryMatcher& operator*() const { return *matcher_; }
    QueryMatcher* operator->() const { return matcher_.get(); }

   private:
    const CompiledQuery* query_;
    std::unique_ptr<QueryMatcher> matcher_;
  };
  [[nodiscard]] Lease lease() const;

 private:
  std::shared_ptr<const QueryProgram> program_;
  struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<QueryMatcher>> idle;
  };
  std::unique_ptr<Pool> pool_;
};

// Whose rules a query follows. Document: the large-file view's own, over the document as one
// text. Lines: those of find in files, whose Replace all must change exactly what it listed:
// each line is matched by itself without its "\n" (the caller hands lines), "\n" is the only
// line end, whole words are matches that no word character touches, and a match may be empty.
enum class QueryRule : uint8_t { Document, Lines };

// Compiles the query: a literal is escaped, whole-word wraps it in word boundaries, case
// is folded the Unicode way unless case-sensitive; multi-line and CR LF line ends; a limit
// of 64 MiB (or `size_limit` bytes) on the compiled program; an expression that matches
// empty text is refused. Under `QueryRule::Lines`, the expression of find in files instead.
std::expected<CompiledQuery, QueryError> compile_search_query(const QueryDto& query, uint64_t regex_overlap,
                                                             uint64_t size_limit = kMaxProgramBytes,
                                                             QueryRule rule = QueryRule::Document);

// The first match at or after `start` (at most haystack.size()) with a matcher from the
// query's pool.
MatchResult regex_search_span(const CompiledQuery& query, std::span<const uint8_t> haystack, size_t start,
                              bool text_ends = true);

}  // namespace large
