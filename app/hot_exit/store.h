// The hot-exit store under its root: the names and their rules, the whole-file write through a
// temporary sibling, numbered snapshots with append-only journals, and the scan of sessions for
// the buffers they name. Knows nothing of commands; every failure is a CommandError.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/hot_exit/hot_exit.h"
#include "app/lib/error_json.h"

namespace app::hot_exit {

inline constexpr std::string_view kNoSessionFolder = "no session folder";
inline constexpr std::size_t kMaxBufferId = 64;
inline constexpr std::size_t kMaxSessionKey = 80;

template <typename T>
using StoreResult = std::expected<T, CommandError>;

// 1 to `max` bytes of ASCII letters, digits, "-" and "_".
bool valid_name(std::string_view name, std::size_t max);

// ROOT/buffers/ID; the id is checked before the root.
StoreResult<std::filesystem::path> buffer_folder(const HotExit& state, std::string_view id);
// ROOT/session.json for none, "" and "main", else ROOT/sessions/KEY.json; the root first.
StoreResult<std::filesystem::path> session_file(const HotExit& state, const std::optional<std::string>& key);
StoreResult<std::filesystem::path> root_of(const HotExit& state);

// The temporary sibling of a whole-file write: the extension replaced by "tmp".
std::filesystem::path temp_sibling(const std::filesystem::path& target);
// Replaces the file's content whole: the parent folders made (0700), the temporary sibling
// written (0600) and flushed, then renamed over the target. A failure keeps the old content.
// Callers hold the target's lock (`HotExit::lock_for`).
StoreResult<void> write_through_temp(const std::filesystem::path& target, std::span<const uint8_t> bytes);
inline StoreResult<void> write_through_temp(const std::filesystem::path& target, std::string_view text) {
  return write_through_temp(target, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The number of a "snapshot-N.txt" name ("+" allowed once before the digits), else none.
std::optional<std::uint64_t> snapshot_number(std::string_view name);
// The largest snapshot number in the folder; none when it has none or cannot be listed.
std::optional<std::uint64_t> latest_snapshot_number(const std::filesystem::path& folder);

std::filesystem::path snapshot_path(const std::filesystem::path& folder, std::uint64_t n);
std::filesystem::path journal_path(const std::filesystem::path& folder, std::uint64_t n);

// Writes the next snapshot, then removes the previous snapshot and its journal.
StoreResult<void> take_snapshot(const std::filesystem::path& folder, std::span<const uint8_t> text);
// Appends the entries, each with a LF, to the latest snapshot's journal in one write and a
// data flush; an entry holding a LF refuses the whole call. `latest` is the snapshot number.
StoreResult<void> append_journal(const std::filesystem::path& folder, std::uint64_t latest,
                                 std::span<const std::string> entries);
// The entries of a journal's text: cut at its last LF, empty lines dropped.
std::vector<std::string> journal_entries(std::string_view text);

// Appends every string value of a "buffer" or "history" member, depth first, members in
// ascending key order.
void collect_buffer_refs(const nlohmann::json& value, std::vector<std::string>& out);

}  // namespace app::hot_exit
