// Folder compare: the listing of a local folder, the merge of two listings into rows (one side
// only, different, same) and the local folder job that checks the contents of same-size files.
// Knows nothing of commands, channels or SSH: a remote side lists itself elsewhere and merges
// here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/compare/large_compare.h"

namespace core::compare {

// One side as the command reads it: "ssh://" + connection + path ("/" when none follows), or a
// local path as it stands.
struct CompareSide {
  bool remote = false;
  std::string connection;
  std::string path;
  bool operator==(const CompareSide&) const = default;
};
CompareSide parse_compare_side(std::string_view text);

struct ListingFacts {
  bool is_dir = false;
  std::uint64_t size = 0;  // the entry's own (a link's own size); 0 for folders
  bool operator==(const ListingFacts&) const = default;
};

// Relative paths ("a/b", no leading "/") in byte order. A local path keeps its bytes as the
// system gives them (a backslash or a byte that is not UTF-8 is part of a name), so that no two
// names merge and the content check opens the very entry listed; rows show them as text.
using FolderListing = std::map<std::string, ListingFacts>;

inline constexpr std::size_t kMaxListing = 300000;

// Depth first, links not followed, entries whose name equals a skip name (at any depth) left
// out, folders that cannot be read passed over; stops at `limit` entries.
FolderListing walk_folder(const std::string& root, std::span<const std::string> skip, std::size_t limit = kMaxListing);

enum class EntryKind : std::uint8_t { Left, Right, Different, Same };
std::string_view entry_kind_name(EntryKind kind);

struct FolderEntry {
  std::string rel;  // as listed (bytes)
  bool is_dir = false;
  EntryKind kind = EntryKind::Same;
  std::optional<std::uint64_t> left_size;
  std::optional<std::uint64_t> right_size;
  bool operator==(const FolderEntry&) const = default;
};

struct MergeResult {
  std::vector<FolderEntry> rows;
  std::vector<std::size_t> content_checks;  // rows of equal-size files on both sides, ascending
};

// Rows in byte order of `rel`; the contents of a folder on one side only get no rows; two
// folders get no row (their contents do). Stops, keeping the rows made, when `cancel` is set.
MergeResult merge_listings(const FolderListing& left, const FolderListing& right, const std::atomic<bool>& cancel);

// Both walks, the merge, the content checks of same-size files (an entry that is no regular
// file, once links are followed, is "different" unopened), then one {"kind":"folders",...}
// ({"kind":"error",...} only when memory runs out).
// `before_check` is told the row of each content check before the flag is read (tests).
void run_local_folder_compare(const std::string& left, const std::string& right, std::span<const std::string> skip,
                              const std::atomic<bool>& cancel, const MessageSink& send,
                              const std::function<void(std::size_t row)>& before_check = {});

// {"kind":"folders","entries":[...],"cancelled":…}; paths shown as text (U+FFFD for bytes
// that are not UTF-8).
std::string folders_message(std::span<const FolderEntry> rows, bool cancelled);

// Whether two regular files hold the same bytes; false when either is no regular file or
// cannot be read.
bool same_contents(const std::string& left, const std::string& right);

}  // namespace core::compare
