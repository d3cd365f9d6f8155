// The local history of saved versions: the state (its root folder) and the store, one
// folder per document path with a "path.txt" and one file per kept version. No index and no
// lock: every answer comes from the folder's listing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/error_json.h"
#include "app/lib/set_once.h"

namespace app::history {

class History {
 public:
  SetOnce<std::string> folder;  // "History" in the data folder
};

inline constexpr std::size_t kMaxVersions = 300;
inline constexpr std::uint64_t kDayMs = 86'400'000;
inline constexpr std::uint32_t kDefaultDays = 30;

struct HistoryEntry {
  std::string id;  // the file name without ".txt"
  std::uint64_t time = 0;
  std::uint64_t size = 0;
  std::string kind;
  bool operator==(const HistoryEntry&) const = default;
};

// The folder of a document: 20 hex digits of the SHA-256 of the path's bytes, as given.
std::string document_folder_name(std::string_view path);

// Writes a version unless the text equals the newest one (then false), and prunes to 300
// versions within the retention (`days` 0 counts as 1; none keeps 30 days). `now_ms` is the
// clock, for tests; none reads the system clock.
std::expected<bool, CommandError> record_history_snapshot(const History& history, std::string_view path,
                                                          std::string_view text, std::optional<std::string_view> kind,
                                                          std::optional<std::uint32_t> days,
                                                          std::optional<std::uint64_t> now_ms = std::nullopt);

// The versions in a document folder, newest first; an unreadable folder lists nothing.
std::vector<HistoryEntry> list_history_entries(const std::filesystem::path& folder);

std::expected<std::vector<HistoryEntry>, CommandError> list_history(const History& history, std::string_view path);
std::expected<std::string, CommandError> read_history_version(const History& history, std::string_view path,
                                                              std::string_view id);

}  // namespace app::history
