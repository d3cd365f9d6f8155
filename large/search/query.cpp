#include "large/search/query.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "base/find_expression.h"
#include "base/substring.h"

namespace large {

// A literal query's longest piece that every match holds byte for byte (or, without case,
// with its ASCII letters in either case): candidates are the piece's places, each confirmed
// by the anchored expression at the starts a match around it can have.
struct LiteralPrefilter {
  base::SubstringSearcher piece;
  size_t piece_len = 0;
  uint64_t before_min = 0;  // bytes a match has before the piece
  uint64_t before_max = 0;
  bool whole = false;  // the piece is the match: nothing to confirm
};

struct QueryProgram {
  pcre2_code* code = nullptr;
  pcre2_code* anchored = nullptr;            // the same expression, anchored; with a prefilter
  std::optional<base::SubstringSearcher> literal;  // set for plain literals
  std::optional<LiteralPrefilter> prefilter;
  bool lines = false;  // QueryRule::Lines
  ~QueryProgram() {
    pcre2_code_free(code);
    pcre2_code_free(anchored);
  }
};

namespace {

constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 4 * 1024 * 1024;

std::string pcre2_message(int code) {
  std::vector<PCRE2_UCHAR> buf(256);
  int n = pcre2_get_error_message(code, buf.data(), buf.size());
  if (n < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
}

std::string size_limit_text(uint64_t limit) {
  return fmt::format("Compiled regex exceeds size limit of {} bytes.", limit);
}

// Every ASCII punctuation byte is escaped: a backslash before one always stands for the
// character itself. Everything else (letters, digits, blanks, control and UTF-8 bytes)
// is already literal outside extended mode.
std::string escape_literal(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  for (char c : pattern) {
    const auto b = static_cast<unsigned char>(c);
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    if (b >= 0x21 && b <= 0x7E && !alnum) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// What a literal query's matches must hold. Case-sensitive, every character is its own bytes.
// Without case, an ASCII character other than k and s matches only itself in either case (the
// engine's Unicode folding adds the Kelvin sign to k and the long s to s, and who knows what
// to other letters), so the piece is the longest run of such characters; the others ahead of
// it take 1 to 3 bytes (k), 1 to 2 (s) or 1 to 4 (any other) in a match.
std::optional<LiteralPrefilter> literal_prefilter(const QueryDto& query) {
  const std::string& p = query.pattern;
  struct Char {
    size_t at, len;
    bool plain;
    uint64_t min, max;
  };
  std::vector<Char> chars;
  for (size_t i = 0; i < p.size();) {
    const auto b = static_cast<unsigned char>(p[i]);
    const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + len > p.size()) return std::nullopt;
    Char c{i, len, true, len, len};
    if (!query.case_sensitive) {
      const unsigned lower = b | 0x20u;
      if (b >= 0x80) c = {i, len, false, 1, 4};
      else if (lower == 'k') c = {i, len, false, 1, 3};
      else if (lower == 's') c = {i, len, false, 1, 2};
    }
    chars.push_back(c);
    i += len;
  }
  size_t best_from = 0, best_len = 0;
  for (size_t i = 0; i < chars.size();) {
    if (!chars[i].plain) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < chars.size() && chars[j].plain) ++j;
    const size_t bytes = chars[j - 1].at + chars[j - 1].len - chars[i].at;
    if (bytes > best_len) {
      best_len = bytes;
      best_from = i;
    }
    i = j;
  }
  if (best_len == 0) return std::nullopt;
  LiteralPrefilter pf{base::SubstringSearcher(std::span(reinterpret_cast<const uint8_t*>(p.data()) + chars[best_from].at,
                                                  best_len),
                                        !query.case_sensitive),
                      best_len};
  for (size_t i = 0; i < best_from; ++i) {
    pf.before_min += chars[i].min;
    pf.before_max += chars[i].max;
  }
  pf.whole = best_len == p.size() && !query.whole_word;
  return pf;
}

}  // namespace

std::string QueryError::display() const {
  switch (kind) {
    case QueryErrorKind::EmptyPattern:
      return "empty search pattern";
    case QueryErrorKind::InvalidRegex:
      return "invalid regular expression: " + detail;
    case QueryErrorKind::MatchesEmpty:
      return "the expression matches empty text";
    case QueryErrorKind::Spawn:
      return "could not start the search: " + detail;
    case QueryErrorKind::Read:
      return "read error: " + detail;
    case QueryErrorKind::Remote:
      return detail;
  }
  return {};
}

std::string_view QueryError::code() const {
  switch (kind) {
    case QueryErrorKind::EmptyPattern:
      return "search.emptyPattern";
    case QueryErrorKind::InvalidRegex:
      return "search.invalidRegex";
    case QueryErrorKind::MatchesEmpty:
      return "search.matchesEmpty";
    case QueryErrorKind::Spawn:
      return "search.spawn";
    case QueryErrorKind::Read:
    case QueryErrorKind::Remote:
      return "io";
  }
  return "io";
}

QueryError search_io_error_to_string(const IoError& error) { return QueryError{QueryErrorKind::Read, error.display()}; }

struct QueryMatcher::Engine {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  bool has_groups = false;  // the last find_groups matched
  std::span<const uint8_t> subject;
  ~Engine() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(stack);
  }
};

QueryMatcher::QueryMatcher(std::shared_ptr<const QueryProgram> program)
    : program_(std::move(program)), engine_(std::make_unique<Engine>()) {
  engine_->data = pcre2_match_data_create_from_pattern(program_->code, nullptr);
  engine_->context = pcre2_match_context_create(nullptr);
  engine_->stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
  if (engine_->context && engine_->stack) pcre2_jit_stack_assign(engine_->context, nullptr, engine_->stack);
}

QueryMatcher::~QueryMatcher() = default;

MatchResult QueryMatcher::find(std::span<const uint8_t> haystack, size_t from, bool text_ends) {
  if (program_->literal) {
    auto at = program_->literal->find(haystack, from);
    if (!at) return std::optional<MatchSpan>{};
    return std::optional<MatchSpan>(MatchSpan{*at, *at + program_->literal->needle_size()});
  }
  if (program_->prefilter) return find_prefiltered(haystack, from, text_ends);
  return find_groups(haystack, from, text_ends);
}

// The leftmost match holds the piece at its start plus before_min to before_max bytes, so the
// piece's first place at or after from + before_min bounds it: a match that started earlier
// would hold an earlier place. Each candidate start is tried in order; a match found at the
// first start that has one is the leftmost (any earlier start was tried before).
MatchResult QueryMatcher::find_prefiltered(std::span<const uint8_t> haystack, size_t from, bool text_ends) {
  const LiteralPrefilter& pf = *program_->prefilter;
  Engine& e = *engine_;
  e.has_groups = false;
  if (!e.data) return std::unexpected(std::string("out of memory for the match data"));
  const uint32_t options = text_ends ? 0 : PCRE2_NOTEOL;
  for (size_t pos = from + pf.before_min; pos <= haystack.size();) {
    const auto q = pf.piece.find(haystack, pos);
    if (!q) break;
    if (pf.whole) return std::optional<MatchSpan>(MatchSpan{*q, *q + pf.piece_len});
    const size_t lo = std::max<size_t>(from, *q >= pf.before_max ? *q - pf.before_max : 0);
    for (size_t start = lo; start + pf.before_min <= *q; ++start) {
      const int rc = pcre2_match(program_->anchored, haystack.data(), haystack.size(), start, options, e.data,
                                 e.context);
      if (rc == PCRE2_ERROR_NOMATCH) continue;
      if (rc < 0) return std::unexpected(pcre2_message(rc));
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(e.data);
      return std::optional<MatchSpan>(MatchSpan{std::min<size_t>(ov[0], ov[1]), ov[1]});
    }
    pos = *q + 1;
  }
  return std::optional<MatchSpan>{};
}

MatchResult QueryMatcher::find_groups(std::span<const uint8_t> haystack, size_t from, bool text_ends) {
  Engine& e = *engine_;
  e.has_groups = false;
  if (!e.data) return std::unexpected(std::string("out of memory for the match data"));
  // A span's data may be null when it is empty; the engine wants a real pointer.
  static const uint8_t kEmpty = 0;
  const uint8_t* subject = haystack.empty() ? &kEmpty : haystack.data();
  const uint32_t options = text_ends ? 0 : PCRE2_NOTEOL;
  const int rc = pcre2_match(program_->code, subject, haystack.size(), from, options, e.data, e.context);
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<MatchSpan>{};
  if (rc < 0) return std::unexpected(pcre2_message(rc));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(e.data);
  e.has_groups = true;
  e.subject = haystack;
  // \K can put the start after the end; such a match is taken as empty at its end.
  const size_t end = ov[1];
  return std::optional<MatchSpan>(MatchSpan{std::min<size_t>(ov[0], end), end});
}

std::optional<MatchSpan> QueryMatcher::group(uint32_t number) const {
  const Engine& e = *engine_;
  if (!e.has_groups || number >= pcre2_get_ovector_count(e.data)) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(e.data);
  const PCRE2_SIZE a = ov[2 * number], b = ov[2 * number + 1];
  if (a == PCRE2_UNSET || b == PCRE2_UNSET || a > b) return std::nullopt;
  return MatchSpan{a, b};
}

std::optional<MatchSpan> QueryMatcher::group(std::string_view name) const {
  std::string n(name);
  const int number = pcre2_substring_number_from_name(program_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  if (number < 0) return std::nullopt;
  return group(static_cast<uint32_t>(number));
}

CompiledQuery::CompiledQuery(std::shared_ptr<const QueryProgram> program, uint64_t overlap_bytes)
    : overlap(overlap_bytes), program_(std::move(program)), pool_(std::make_unique<Pool>()) {}
CompiledQuery::CompiledQuery(const CompiledQuery& other)
    : overlap(other.overlap), program_(other.program_), pool_(std::make_unique<Pool>()) {}
CompiledQuery& CompiledQuery::operator=(const CompiledQuery& other) {
  if (this != &other) {
    overlap = other.overlap;
    program_ = other.program_;
    pool_ = std::make_unique<Pool>();
  }
  return *this;
}
CompiledQuery::CompiledQuery(CompiledQuery&&) noexcept = default;
CompiledQuery& CompiledQuery::operator=(CompiledQuery&&) noexcept = default;
CompiledQuery::~CompiledQuery() = default;

bool CompiledQuery::is_plain_literal() const { return program_->literal.has_value(); }

bool CompiledQuery::by_lines() const { return program_->lines; }

std::unique_ptr<QueryMatcher> CompiledQuery::new_matcher() const { return std::make_unique<QueryMatcher>(program_); }

CompiledQuery::Lease CompiledQuery::lease() const {
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      auto m = std::move(pool_->idle.back());
      pool_->idle.pop_back();
      return Lease(*this, std::move(m));
    }
  }
  return Lease(*this, new_matcher());
}

CompiledQuery::Lease::~Lease() {
  if (!matcher_ || !query_->pool_) return;
  std::lock_guard lock(query_->pool_->mutex);
  query_->pool_->idle.push_back(std::move(matcher_));
}

std::expected<CompiledQuery, QueryError> compile_search_query(const QueryDto& query, uint64_t regex_overlap,
                                                             uint64_t size_limit, QueryRule rule) {
  if (query.pattern.empty()) return std::unexpected(QueryError{QueryErrorKind::EmptyPattern, {}});
  const bool lines = rule == QueryRule::Lines;
  std::string expression;
  if (lines) {
    expression = base::find_expression(query.pattern, query.regex, query.whole_word);
  } else {
    expression = query.regex ? query.pattern : escape_literal(query.pattern);
    if (query.whole_word) expression = "\\b(?:" + expression + ")\\b";
  }
  // Lines: "\n" alone ends a line ("\r" is a character of its line), as find in files has it.
  const uint32_t newline = lines ? PCRE2_NEWLINE_LF : PCRE2_NEWLINE_ANYCRLF;

  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_MULTILINE;
  if (!query.case_sensitive) options |= PCRE2_CASELESS;
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  if (!cctx) return std::unexpected(QueryError{QueryErrorKind::InvalidRegex, "out of memory"});
  // CR, LF and CR LF end lines for ^ and $; the dot matches neither CR nor LF.
  pcre2_set_newline(cctx, newline);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(), options,
                                   &error, &error_offset, cctx);
  pcre2_compile_context_free(cctx);
  if (!code) {
    if (error == PCRE2_ERROR_PATTERN_TOO_LARGE)
      return std::unexpected(QueryError{QueryErrorKind::InvalidRegex, size_limit_text(size_limit)});
    return std::unexpected(
        QueryError{QueryErrorKind::InvalidRegex, fmt::format("{} at offset {}", pcre2_message(error), error_offset)});
  }
  auto program = std::make_shared<QueryProgram>();
  program->code = code;
  program->lines = lines;
  size_t size = 0;
  pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
  if (size > size_limit) return std::unexpected(QueryError{QueryErrorKind::InvalidRegex, size_limit_text(size_limit)});
  // Without JIT support the interpreter runs the same program.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);

  // Find in files lists empty matches ("^" on every line): its rule keeps them.
  if (!lines) {
    QueryMatcher probe(program);
    auto empty = probe.find_groups({}, 0, true);
    if (empty && *empty) return std::unexpected(QueryError{QueryErrorKind::MatchesEmpty, {}});
  }
  if (!query.regex && query.case_sensitive && !query.whole_word) {
    program->literal.emplace(std::span(reinterpret_cast<const uint8_t*>(query.pattern.data()), query.pattern.size()));
  } else if (!query.regex) {
    if (auto pf = literal_prefilter(query)) {
      pcre2_compile_context* actx = pcre2_compile_context_create(nullptr);
      if (actx) pcre2_set_newline(actx, newline);
      program->anchored = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                                        options | PCRE2_ANCHORED, &error, &error_offset, actx);
      pcre2_compile_context_free(actx);
      if (program->anchored) {
        pcre2_jit_compile(program->anchored, PCRE2_JIT_COMPLETE);
        program->prefilter = std::move(pf);
      }
    }
  }

  const uint64_t overlap = query.regex ? regex_overlap : std::max<uint64_t>(16, 4 * query.pattern.size());
  return CompiledQuery(std::move(program), overlap);
}

MatchResult regex_search_span(const CompiledQuery& query, std::span<const uint8_t> haystack, size_t start,
                              bool text_ends) {
  auto m = query.lease();
  return m->find(haystack, start, text_ends);
}

}  // namespace large
