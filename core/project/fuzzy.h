// The quick-open query: a query of space-separated atoms (fuzzy, "^" prefix, "'" substring,
// "$" suffix or exact, "!" negation; smart case; accents matched by their base letters), scored
// against file paths by an optimal-alignment matcher that rewards consecutive characters and
// segment boundaries and penalises gaps, with a greedy fallback for long texts. Positions count
// bytes for ASCII paths and grapheme clusters otherwise. Knows nothing of walking or windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::project {

struct FileHit {
  std::string path;
  std::uint32_t score = 0;
  std::vector<std::uint32_t> indices;  // matched positions, ascending, unique
  bool operator==(const FileHit&) const = default;
};

struct QueryAtom {
  enum class Kind { Fuzzy, Prefix, Suffix, Substring, Exact } kind = Kind::Fuzzy;
  bool negative = false;
  bool case_sensitive = false;
  bool normalize = true;  // letters with diacritics in the path match their base letters
  std::u32string text;
  bool operator==(const QueryAtom&) const = default;
};

// The atoms of a query; empty atoms are dropped.
std::vector<QueryAtom> parse_query(std::string_view query);

// One path against the atoms: nothing when it does not match, else its score (the sum of the
// non-negative atoms' scores) and, when `positions` is given, the matched positions.
std::optional<std::uint32_t> score_path(std::string_view path, std::span<const QueryAtom> atoms,
                                        std::vector<std::uint32_t>* positions = nullptr);

// Paths stored back to back in one block, as the ranking reads them (half a million small
// strings on the heap cost more to reach than to score).
class PathList {
 public:
  PathList() = default;
  explicit PathList(std::span<const std::string> paths);
  // The paths of a text of lines, one a line ("\n" between them; empty lines skipped),
  // taken over without a string per path.
  static PathList from_lines(std::string text);
  std::size_t size() const { return ascii_.size(); }
  bool empty() const { return ascii_.empty(); }
  std::string_view operator[](std::size_t i) const {
    return std::string_view(bytes_).substr(starts_[i], starts_[i + 1] - starts_[i]);
  }
  bool ascii(std::size_t i) const { return ascii_[i]; }
  // The characters of an ASCII path, case folded, as bits (see char_bit); every bit for the
  // others. A path lacking a bit of the query cannot match it.
  std::uint64_t chars(std::size_t i) const { return chars_[i]; }
  // The bytes before and after path `i` that may be read with it (the paths lie back to back
  // with room after the last), for scans sixteen bytes at a time.
  std::size_t room_before(std::size_t i) const { return starts_[i]; }
  std::size_t room_after(std::size_t i) const { return bytes_.size() - starts_[i + 1]; }

 private:
  static constexpr std::size_t kRoom = 16;
  std::string bytes_;  // the paths, then kRoom bytes of room
  std::vector<std::size_t> starts_{0};
  std::vector<bool> ascii_;
  std::vector<std::uint64_t> chars_;
};

// The best `limit` matches of the index, highest score first, ties in index order. A query
// without atoms answers the first `limit` paths with score 0. Large indexes are scored on
// several threads; the answer does not depend on their number.
std::vector<FileHit> fuzzy_rank_files(const PathList& index, std::string_view query, std::size_t limit);
std::vector<FileHit> fuzzy_rank_files(std::span<const std::string> index, std::string_view query, std::size_t limit);

}  // namespace core::project
