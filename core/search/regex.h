// A PCRE2 expression compiled once (with JIT where available) and matched from any number of
// threads, each with its own scratch space. Subjects are bytes: invalid UTF-8 never matches a
// character but does not fail the match. Knows nothing of files or lines.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::search {

struct Span {
  std::size_t start = 0, end = 0;
  bool operator==(const Span&) const = default;
};

struct RegexOptions {
  bool caseless = false;   // Unicode case folding
  bool multiline = true;   // "^" and "$" at every line; LF is the only line terminator
  bool caret_after_last_newline = false;  // "^" also matches after a "\n" that ends the subject
  // \w, \d, \s, \b and the POSIX classes of ASCII alone: the same answers on ASCII subjects,
  // found faster.
  bool ascii_classes = false;
};

class Regex {
 public:
  // Per-thread match state; reuse it across matches.
  class Scratch {
   public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Whether a match made with this scratch since the last `clear_limit` stopped at a limit of
    // the engine (its match, depth or heap limit, or the JIT stack) rather than ending: "no
    // match" from such a search is "not searched".
    bool limited() const { return limited_; }
    void clear_limit() { limited_ = false; }

   private:
    friend class Regex;
    bool limited_ = false;
    void* data_ = nullptr;   // pcre2_match_data, sized for the largest expression seen
    std::size_t pairs_ = 0;
    void* context_ = nullptr;  // pcre2_match_context with a JIT stack
    void* jit_stack_ = nullptr;
  };

  // Unicode classes and word boundaries, "." not matching LF. Fails with the engine's
  // description of the error and where it is.
  static std::expected<Regex, std::string> compile(std::string_view pattern, RegexOptions options);

  // The leftmost match starting at or after `from`; look-behind sees the bytes before it.
  std::optional<Span> find(std::string_view subject, std::size_t from, Scratch& scratch) const;
  // Like `find`, and fills `groups` (index 0 the whole match) with the capture groups; a group
  // that did not take part is none.
  std::optional<Span> find_groups(std::string_view subject, std::size_t from, Scratch& scratch,
                                  std::vector<std::optional<Span>>& groups) const;
  // The number of capture groups (without the whole match).
  std::size_t group_count() const;
  // The number of a named group, or none.
  std::optional<std::size_t> group_number(std::string_view name) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
};

// Every character that has a meaning in an expression escaped, so the text matches itself.
std::string escape_regex(std::string_view text);

}  // namespace core::search
