// Glob sets: patterns compiled once, then matched against path texts. Two dialects share the
// syntax (`*`, `?`, `[...]` classes with a leading `!` or `^` negating, `{a,b}` alternatives,
// `\` escapes, `**` next to separators spanning folders): by default `*`, `?` and classes also
// match "/" (name filters, remote globs); with `literal_separator` they stop at "/" (Git's
// ignore-file dialect, used by ignore files and search masks). The snapshot dialect (rule
// packages' file patterns) also stops `*`, `?` and classes at "/", and nests `{a,{b,c}}`
// groups; its patterns are compiled, not expanded, so matching costs the pattern's length
// times the path's, however many groups stand in a row. Matching is case-sensitive and
// byte-exact. Read-only after building, so a set may be shared across threads. Knows nothing of
// walking folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace core {

struct GlobOptions {
  bool literal_separator = false;
  bool snapshot = false;  // the snapshot dialect (implies literal_separator)
};

// One pattern of the snapshot dialect, compiled.
struct GlobProgram {
  struct Inst {
    enum Op : uint8_t { Byte, AnyChar, AnyAll, Class, Split, Jump, Match } op = Match;
    char ch = 0;
    bool negated = false;
    uint32_t x = 0, y = 0;  // Split: both targets; Jump: x
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  std::vector<Inst> insts;
  std::string prefix;  // the bytes every match starts with
  // Common shapes answered without the program: "P*S" (Flat) and "P**/*S" (Deep), with P
  // and S literal and S free of "/".
  enum Shape : uint8_t { General, Flat, Deep } shape = General;
  std::string suffix;
  bool matches(std::string_view path) const;
};

// "error parsing glob '{pattern}': {reason}" for a malformed pattern.
std::expected<GlobProgram, std::string> compile_snapshot_glob(std::string_view pattern);

class GlobSet {
 public:
  // True when any glob of the set matches the whole path text.
  bool matches(std::string_view path) const;
  // Appends the indices (order of `add`) of every matching glob; unsorted, may repeat.
  void matching(std::string_view path, std::vector<std::size_t>& out) const;
  bool empty() const { return count_ == 0; }
  // Number of patterns added.
  std::size_t size() const { return count_; }

  struct Token {
    enum Kind {
      Literal,
      Any,              // one character
      Star,             // any run of characters
      StarAll,          // a lone "**": any run, "/" included, in both dialects
      RecursivePrefix,  // leading "**/": nothing, or anything ending in "/"
      RecursiveSuffix,  // trailing "/**": "/" and anything
      RecursiveMiddle,  // "/**/": "/", or "/" anything "/"
      Class
    } kind = Literal;
    char ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };

 private:
  friend class GlobSetBuilder;
  // How one expanded alternative is matched; the simple shapes avoid the general matcher.
  struct Compiled {
    enum Kind { Exact, Suffix, Prefix, BasenameExact, BasenameSuffix, Everything, General } kind = General;
    std::size_t index = 0;
    std::string literal;
    std::vector<Token> tokens;
  };
  bool match_one(const Compiled& c, std::string_view path) const;

  // Looked up by views, without building a string per test.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>>;

  GlobOptions options_;
  std::size_t count_ = 0;
  Index exact_;     // whole path
  Index basename_;  // last component
  // Extension (".php") of the path; with literal_separator "*.php" also needs a path without "/".
  Index extension_any_;
  Index extension_no_slash_;
  std::vector<Compiled> others_;
  std::vector<std::pair<std::size_t, GlobProgram>> programs_;
};

class GlobSetBuilder {
 public:
  explicit GlobSetBuilder(GlobOptions options = {}) { set_.options_ = options; }
  // Fails with a text naming the pattern for an unclosed class or alternative; the set is then
  // unchanged and the index is not used.
  std::expected<void, std::string> add(std::string_view pattern);
  // The index the next successful `add` gets.
  std::size_t next_index() const { return set_.count_; }
  GlobSet build() const { return set_; }

 private:
  GlobSet set_;
};

// Builds a set from patterns; the first bad pattern fails the whole set.
std::expected<GlobSet, std::string> build_glob_set(const std::vector<std::string>& patterns);

// Builds a set from the patterns that compile; the others are dropped without a report.
// Indices count the kept patterns only.
GlobSet build_glob_set_skipping_bad(const std::vector<std::string>& patterns, GlobOptions options = {});

}  // namespace core
