// Wraps PCRE2 for 8-bit code units, which the macro below must select before the library's header
// is included. `compile` turns a pattern into a `Code` that copies of a `Regex` share and that
// matching does not modify. `find` and `find_groups` both go through `match_into`, which creates
// or enlarges the buffers in the caller's `Scratch` as needed, so threads can share an expression
// but not a scratch. An engine error comes back as no match and is told apart by the scratch's
// `limited_` flag.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/search/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <vector>

#include "base/find_expression.h"

namespace core::search {

// Owns the compiled expression and frees it with the last `Regex` that refers to it. `pairs`
// counts the whole match as well: "(a)(b)" has 2 captures and 3 pairs.
struct Regex::Code {
  pcre2_code* code = nullptr;
  std::size_t pairs = 1;
  ~Code() { pcre2_code_free(code); }
};

Regex::Scratch::Scratch() = default;

// A scratch that was not used yet holds null pointers here, which the PCRE2 free functions accept.
Regex::Scratch::~Scratch() {
  pcre2_match_data_free(static_cast<pcre2_match_data*>(data_));
  pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
  pcre2_jit_stack_free(static_cast<pcre2_jit_stack*>(jit_stack_));
}

std::expected<Regex, std::string> Regex::compile(std::string_view pattern, RegexOptions options) {
  uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (!options.ascii_classes) flags |= PCRE2_UCP;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.caret_after_last_newline) flags |= PCRE2_ALT_CIRCUMFLEX;
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  // Set explicitly because PCRE2's default newline is a build option. With LF alone, a "\r" is an
  // ordinary character: "." matches it, and "$" does not match in front of the "\r" of a "\r\n".
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &err,
                                   &offset, cc);
  pcre2_compile_context_free(cc);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    return std::unexpected(std::string(reinterpret_cast<const char*>(buf)) + " at offset " + std::to_string(offset));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
  auto c = std::make_shared<Code>();
  c->code = code;
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  c->pairs = captures + 1;
  Regex r;
  r.code_ = std::move(c);
  return r;
}

std::size_t Regex::group_count() const { return code_->pairs - 1; }

std::optional<std::size_t> Regex::group_number(std::string_view name) const {
  // The copy supplies the terminating zero that PCRE2 needs and a `string_view` does not promise.
  std::string n(name);
  const int k = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  if (k < 0) return std::nullopt;
  return static_cast<std::size_t>(k);
}

namespace {

int run(const pcre2_code* code, std::string_view subject, std::size_t from, pcre2_match_data* data,
        pcre2_match_context* context) {
  // `from` is passed as a start offset instead of cutting the subject, so look-behind, "\b" and
  // "^" still see what precedes it.
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, data, context);
}

}  // namespace

namespace {

// Makes the scratch fit `pairs` groups and runs one match; the result code of the engine.
int match_into(const pcre2_code* code, std::size_t pairs, std::string_view subject, std::size_t from, void*& data,
               std::size_t& have, void*& context, void*& jit_stack) {
  // The buffer grows and is not shrunk, so a scratch can alternate between expressions. One with 3
  // pairs gets room for 16; a later one with 20 replaces it. Callers read no further than their
  // own `pairs`.
  if (!data || have < pairs) {
    pcre2_match_data_free(static_cast<pcre2_match_data*>(data));
    have = std::max<std::size_t>(pairs, 16);
    data = pcre2_match_data_create(static_cast<uint32_t>(have), nullptr);
  }
  if (!context) {
    jit_stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    context = pcre2_match_context_create(nullptr);
    // If the stack could not be created, none is assigned and JIT matching uses its small default
    // stack.
    if (jit_stack) pcre2_jit_stack_assign(static_cast<pcre2_match_context*>(context), nullptr, jit_stack);
  }
  return run(code, subject, from, static_cast<pcre2_match_data*>(data), static_cast<pcre2_match_context*>(context));
}

}  // namespace

std::optional<Span> Regex::find_groups(std::string_view subject, std::size_t from, Scratch& s,
                                       std::vector<std::optional<Span>>& groups) const {
  groups.clear();
  if (from > subject.size()) return std::nullopt;
  const int rc = match_into(code_->code, code_->pairs, subject, from, s.data_, s.pairs_, s.context_, s.jit_stack_);
  if (rc < 0) {
    // The flag is sticky: a later successful match does not reset it, so a caller can run many
    // searches and test once, after calling `clear_limit` beforehand.
    if (rc != PCRE2_ERROR_NOMATCH) s.limited_ = true;
    return std::nullopt;
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(static_cast<pcre2_match_data*>(s.data_));
  for (std::size_t g = 0; g < code_->pairs; ++g) {
    // `rc` is one more than the highest group that took part. For "(a)(b)?" on "a" it is 2, so
    // group 2 is none by the first test; for "(a)|(b)" on "b" it is 3, and group 1 is none by the
    // second.
    if (g >= static_cast<std::size_t>(rc) || ov[2 * g] == PCRE2_UNSET) groups.emplace_back();
    else groups.push_back(Span{ov[2 * g], ov[2 * g + 1]});
  }
  Span whole{ov[0], ov[1]};
  if (whole.end < whole.start) whole.end = whole.start;  // \K can end a match before its start
  return whole;
}

std::optional<Span> Regex::find(std::string_view subject, std::size_t from, Scratch& s) const {
  // PCRE2 reports an offset past the end as an error, which would set `limited_`; here it is
  // plainly no match. `from` equal to the size is allowed, since an empty match can stand at the
  // end.
  if (from > subject.size()) return std::nullopt;
  const int rc = match_into(code_->code, code_->pairs, subject, from, s.data_, s.pairs_, s.context_, s.jit_stack_);
  if (rc < 0) {
    if (rc != PCRE2_ERROR_NOMATCH) s.limited_ = true;
    return std::nullopt;
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(static_cast<pcre2_match_data*>(s.data_));
  Span whole{ov[0], ov[1]};
  if (whole.end < whole.start) whole.end = whole.start;
  return whole;
}

std::string escape_regex(std::string_view text) { return base::escape_expression(text); }

}  // namespace core::search
