/*
 * Turns buffer ids and window keys into paths under the hot-exit root and keeps the files there,
 * beside the bookkeeping of locks and buffer writers. An id or key goes into a path only after
 * valid_name has passed it. A buffer's text is a numbered snapshot, and its journal bears the same
 * number, so take_snapshot starts a fresh journal by moving to the next number. The file functions
 * take no lock themselves: the caller holds the mutex from lock_for around them.
 */
#include "app/hot_exit/store.h"

#include <cerrno>
#include <charconv>
#include <system_error>

#include "app/lib/private_files.h"
#include "base/utf8.h"

namespace app::hot_exit {

namespace fs = std::filesystem;

std::shared_ptr<std::mutex> HotExit::lock_for(const std::string& path) {
  std::lock_guard lock(mutex_);
  // The map holds weak pointers: a mutex lives as long as some caller keeps the returned pointer,
  // and callers that overlap on one path share it. The pointer must outlive the lock taken on it.
  auto& slot = locks_[path];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  // The slot just used survives the sweep, because `held` still owns its mutex.
  if (locks_.size() > 256) std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  return held;
}

void HotExit::note_written(const std::string& id, const std::string& window) {
  std::lock_guard lock(mutex_);
  // The last writer takes over: an id written by window A and then by B is listed by
  // written_by_others(A).
  writers_[id] = window;
}

void HotExit::note_removed(const std::string& id) {
  std::lock_guard lock(mutex_);
  writers_.erase(id);
}

std::set<std::string> HotExit::written_by_others(const std::string& window) const {
  std::lock_guard lock(mutex_);
  std::set<std::string> out;
  for (const auto& [id, writer] : writers_)
    if (writer != window) out.insert(id);
  return out;
}

namespace {

CommandError no_session_folder() { return CommandError("io", std::string(kNoSessionFolder)); }

CommandError io_error(const base::IoError& e) { return core::io_error_to_command_error(e); }

// The dot and the slash are left out, so a name such as ".." cannot lead out of the folder it is
// joined to.
bool name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool valid_name(std::string_view name, std::size_t max) {
  if (name.empty() || name.size() > max) return false;
  for (unsigned char c : name)
    if (!name_byte(c)) return false;
  return true;
}

StoreResult<fs::path> root_of(const HotExit& state) {
  auto root = state.folder.get();
  if (!root) return std::unexpected(no_session_folder());
  return fs::path(*root);
}

StoreResult<fs::path> buffer_folder(const HotExit& state, std::string_view id) {
  if (!valid_name(id, kMaxBufferId)) return std::unexpected(CommandError("io", "bad buffer id " + std::string(id)));
  auto root = root_of(state);
  if (!root) return std::unexpected(root.error());
  return *root / "buffers" / std::string(id);
}

StoreResult<fs::path> session_file(const HotExit& state, const std::optional<std::string>& key) {
  auto root = root_of(state);
  if (!root) return std::unexpected(root.error());
  if (!key || key->empty() || *key == "main") return *root / "session.json";
  if (!valid_name(*key, kMaxSessionKey)) return std::unexpected(CommandError("io", "bad window key " + *key));
  return *root / "sessions" / (*key + ".json");
}

fs::path temp_sibling(const fs::path& target) {
  fs::path temp = target;
  // snapshot-3.txt gives snapshot-3.tmp, a name that snapshot_number refuses, so a half-written
  // file is not taken for a snapshot.
  temp.replace_extension("tmp");
  return temp;
}

StoreResult<void> write_through_temp(const fs::path& target, std::span<const uint8_t> bytes) {
  if (target.has_parent_path())
    if (auto r = create_private_dirs(target.parent_path()); !r) return std::unexpected(io_error(r.error()));
  const fs::path temp = temp_sibling(target);
  if (auto r = write_private_file(temp, bytes, true); !r) return std::unexpected(io_error(r.error()));
  std::error_code ec;
  // Both names lie in one folder, so the rename replaces the target in one step: a reader finds
  // the old content or the new.
  fs::rename(temp, target, ec);
  if (ec) return std::unexpected(core::io_error_to_command_error(ec));
  return {};
}

std::optional<std::uint64_t> snapshot_number(std::string_view name) {
  constexpr std::string_view prefix = "snapshot-", suffix = ".txt";
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Digits alone can still overflow: twenty nines do not fit in 64 bits, from_chars reports it,
  // and the name counts as no snapshot.
  if (err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> latest_snapshot_number(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<std::uint64_t> best;
  // A listing that fails midway ends the loop and keeps the best number found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = base::utf8_lossy(it->path().filename().native());
    // Compared as numbers, so 10 beats 9.
    if (auto n = snapshot_number(name); n && (!best || *n > *best)) best = n;
  }
  return best;
}

fs::path snapshot_path(const fs::path& folder, std::uint64_t n) {
  return folder / ("snapshot-" + std::to_string(n) + ".txt");
}

fs::path journal_path(const fs::path& folder, std::uint64_t n) {
  return folder / ("journal-" + std::to_string(n) + ".jsonl");
}

StoreResult<void> take_snapshot(const fs::path& folder, std::span<const uint8_t> text) {
  if (auto r = create_private_dirs(folder); !r) return std::unexpected(io_error(r.error()));
  const auto previous = latest_snapshot_number(folder);
  const std::uint64_t next = previous ? *previous + 1 : 1;
  // The old pair goes only after the new snapshot is in place. With snapshot 4 present,
  // snapshot-5.txt is written first, then snapshot-4.txt and journal-4.jsonl are removed.
  if (auto r = write_through_temp(snapshot_path(folder, next), text); !r) return r;
  if (previous) {
    std::error_code ec;
    // Removal errors are dropped: an older snapshot left behind loses to the higher number in
    // latest_snapshot_number.
    fs::remove(snapshot_path(folder, *previous), ec);
    fs::remove(journal_path(folder, *previous), ec);
  }
  return {};
}

StoreResult<void> append_journal(const fs::path& folder, std::uint64_t latest, std::span<const std::string> entries) {
  std::string block;
  for (const auto& entry : entries) {
    // Checked while the block is still being built, so a refused call has written nothing.
    if (entry.find('\n') != std::string::npos) return std::unexpected(CommandError("io", "an entry must be one line"));
    block += entry;
    block += '\n';
  }
  auto r = append_private_file(journal_path(folder, latest),
                               std::span(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
  if (!r) return std::unexpected(io_error(r.error()));
  return {};
}

std::vector<std::string> journal_entries(std::string_view text) {
  std::vector<std::string> out;
  const auto last = text.rfind('\n');
  if (last == std::string_view::npos) return out;
  // Text after the last LF is an append that was cut short: "a\n\nb\nc" gives "a" and "b".
  text = text.substr(0, last);
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void collect_buffer_refs(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_array()) {
    for (const auto& item : value) collect_buffer_refs(item, out);
  } else if (value.is_object()) {
    // nlohmann::json keeps object members in ascending key order.
    for (const auto& [key, member] : value.items()) {
      // An array or object under one of these keys is searched like any other member. An id named
      // twice is listed twice.
      if ((key == "buffer" || key == "history") && member.is_string()) out.push_back(member.get<std::string>());
      else collect_buffer_refs(member, out);
    }
  }
}

}  // namespace app::hot_exit
