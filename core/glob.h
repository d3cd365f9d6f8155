// A glob set: patterns compiled once, then matched against path texts. `*` and `?` also match
// "/", `**` next to separators spans folders, `[...]` classes, `{a,b}` alternatives and `\`
// escapes. Read-only after building, so it may be shared across threads. Knows nothing of
// walking folders.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace core {

class GlobSet {
 public:
  // True when any glob of the set matches the whole path text.
  bool matches(std::string_view path) const;
  bool empty() const { return globs_.empty(); }

  struct Token {
    enum Kind { Literal, Any, Star, RecursivePrefix, RecursiveSuffix, RecursiveMiddle, Class } kind = Literal;
    char ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };

 private:
  friend class GlobSetBuilder;
  std::vector<std::vector<Token>> globs_;  // alternatives already expanded
};

class GlobSetBuilder {
 public:
  // Fails with a text naming the pattern for an unclosed class or alternative.
  std::expected<void, std::string> add(std::string_view pattern);
  GlobSet build() const { return set_; }

 private:
  GlobSet set_;
};

// Builds a set from patterns; the first bad pattern fails the whole set.
std::expected<GlobSet, std::string> build_glob_set(const std::vector<std::string>& patterns);

}  // namespace core
