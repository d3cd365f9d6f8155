// Project snapshots: the files of a project that a rule package can use, keyed by their path
// relative to the root, each with its text when read. Taken once on the caller's thread,
// then only read. Walks are one thread in listing order, bounded in depth, entries, matches
// and bytes; no ignore file is consulted and symbolic links are never followed by a walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/glob.h"

namespace core::analysis {

struct ProjectSnapshot {
  // Path to text; no text when the file was too large, not asked for or unreadable.
  std::map<std::string, std::optional<std::string>, std::less<>> files;
  bool truncated = false;
};

struct SnapshotGlob {
  std::string pattern;
  bool read = true;
};

struct SnapshotRequest {
  std::vector<std::string> literals;
  std::vector<SnapshotGlob> globs;
};

struct GlobWalkRoot {
  std::string base;  // "." for the root
  size_t depth = 1;
};

inline constexpr std::string_view kSkippedFolders[] = {"vendor", "node_modules", ".git", ".svn", ".hg", ".idea"};
inline constexpr uint64_t kLiteralReadLimit = 8388608;
inline constexpr uint64_t kGlobReadLimit = 1048576;
inline constexpr size_t kGlobMatchLimit = 100;
inline constexpr size_t kGlobVisitLimit = 2000;
inline constexpr size_t kWalkFileLimit = 20000;
inline constexpr size_t kDoubleStarDepth = 4;

// A pattern holding "*", "?", "[" or "{".
bool is_glob_pattern(std::string_view pattern);

// Files the pattern under `globs` (and `read_globs` when read) or, plain, under `literals`.
void sort_pattern_literal_or_glob(std::string_view pattern, bool read, std::vector<std::string>& literals,
                                  std::vector<std::string>& globs, std::vector<std::string>& read_globs);

// One matcher for all the patterns, or the first bad one's "error parsing glob" text.
std::expected<GlobSet, std::string> compile_glob_patterns(const std::vector<std::string>& patterns);
inline bool glob_set_matches(const GlobSet& set, std::string_view path) { return set.matches(path); }

GlobWalkRoot glob_walk_root(std::string_view pattern);

// The targeted collection: each literal looked up, each glob walked from its base.
ProjectSnapshot collect_local_snapshot(const std::string& root, const SnapshotRequest& request);

// The full walk: appends (relative path, size) for every regular file below `folder`;
// sets `truncated` when the list reaches the file limit.
void walk_local_project_files(const std::string& folder, std::string_view prefix, size_t depth,
                              std::vector<std::pair<std::string, uint64_t>>& list, bool& truncated);

// The full listing of a request: every file under its globs' walk roots is listed, those
// its read globs select (and every literal) read within the size limits.
ProjectSnapshot collect_local_listing(const std::string& root, const SnapshotRequest& request);

// The snapshot's paths that could match one of the patterns (those under the literal text
// each begins with), in path order: a superset of the matches, cheap to narrow.
std::vector<std::string_view> snapshot_candidates(const ProjectSnapshot& snapshot, const std::vector<std::string>& patterns);

// Paths a file pattern selects (plain: looked up exactly; glob: every match in path order;
// a malformed glob selects nothing).
std::vector<std::string_view> match_snapshot_paths(const ProjectSnapshot& snapshot, std::string_view pattern);
bool snapshot_has_match(const ProjectSnapshot& snapshot, std::string_view pattern);

}  // namespace core::analysis
