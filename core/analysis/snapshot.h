// Project snapshots: the files of a project that a rule package can use, keyed by their path
// relative to the root, each with its text when read. Taken once on the caller's thread,
// then only read. Walks are one thread in listing order, bounded in depth, entries, matches
// and bytes; no ignore file is consulted and symbolic links are never followed by a walk.
#pragma once

#include <atomic>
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
  // Listed paths reached through links: the path from the root of the file they name (what
  // decides, for one, whether its text is masked like an environment file's).
  std::map<std::string, std::string, std::less<>> link_targets;
  // Paths the request named that are there but lead out of the root through a link: neither
  // listed nor read.
  std::vector<std::string> outside;
  // For a workspace member, its path from the workspace's root, whose files it also holds.
  std::string workspace_member;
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

// The analysis run's listing of a request: the folders its globs point into, each walked to
// the depth its globs need; its exact paths; and what is read: the read globs, then every
// exact path.
struct ListingWalk {
  std::string folder;  // "." for the root
  size_t depth = 1;
  friend bool operator==(const ListingWalk&, const ListingWalk&) = default;
};
struct ListingRequest {
  std::vector<ListingWalk> walks;  // in the order their globs were gathered
  std::vector<std::string> exact;  // sorted, unique
  std::vector<std::string> read;
};

inline constexpr size_t kListingDoubleStarDepth = 12;
inline constexpr uint64_t kListingReadTotal = 100663296;

// Whether a rule pattern can name a file outside the project: absolute, or with a ".."
// component.
bool pattern_leaves_root(std::string_view pattern);

// The listing of a request: a glob's walk starts at its components before the first that
// holds a wildcard and reaches as many levels as it has components from there (12 with a
// "**"); walks of one folder merge at the first one's place, and a walk inside another's
// folder of 12 levels (other than the root) is dropped. Fails with the text of a pattern
// outside the project ("pattern outside the project: ...") or of the first read pattern that
// does not compile ("error parsing glob ...").
std::expected<ListingRequest, std::string> listing_request(const SnapshotRequest& request);

// The local listing: every exact path that is a regular file (links followed, as long as
// they stay inside the root; where one leads, in `link_targets`), then every regular file of
// the walks (links never followed), at most 20,000 (`truncated` past them); sorted by path.
// An exact path or a walk's folder that leads out of the root goes to `outside`. Texts of the read paths within
// 8 MiB (exact paths) or 1 MiB each and 96 MiB in all, in path order. Nothing outside the
// root is listed or read. Stops, leaving what it had, once `cancelled` is set.
ProjectSnapshot collect_local_listing(const std::string& root, const ListingRequest& request,
                                      const std::atomic<bool>* cancelled = nullptr);

// The snapshot's paths that could match one of the patterns (those under the literal text
// each begins with), in path order: a superset of the matches, cheap to narrow.
std::vector<std::string_view> snapshot_candidates(const ProjectSnapshot& snapshot, const std::vector<std::string>& patterns);

// Paths a file pattern selects (plain: looked up exactly; glob: every match in path order;
// a malformed glob selects nothing).
std::vector<std::string_view> match_snapshot_paths(const ProjectSnapshot& snapshot, std::string_view pattern);
bool snapshot_has_match(const ProjectSnapshot& snapshot, std::string_view pattern);

}  // namespace core::analysis
