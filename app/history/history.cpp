/*
 * Stores versions of documents as plain files and rebuilds the list from file names on each
 * request. A document's path is hashed into its folder name, and a version's name carries its
 * time, text hash and kind, as in "1700000000000-0123456789ab-save.txt". Recording skips a
 * repeated text, writes the new file and then prunes; listing and reading go through the same
 * folder lookup. The root folder has to be set in History before any of these calls, or they fail
 * with "no history folder".
 */
#include "app/history/history.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>

#include "app/lib/private_files.h"
#include "base/utf8.h"

namespace app::history {

namespace {

namespace fs = std::filesystem;

CommandError no_history_folder() { return CommandError("io", "no history folder"); }

// The first `count` bytes of the SHA-256 of `bytes`, as lower-case hex.
std::string sha256_hex(std::string_view bytes, std::size_t count) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, so a count of 6 yields 12 characters.
  for (std::size_t i = 0; i < count && i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::uint64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::expected<fs::path, CommandError> folder_of(const History& history, std::string_view path) {
  auto root = history.folder.get();
  if (!root) return std::unexpected(no_history_folder());
  return fs::path(*root) / document_folder_name(path);
}

// The hash part of an id: between its first and second dash, or to its end.
std::string_view hash_part(std::string_view id) {
  // "1700-ab12-auto" gives "ab12", and so does "1700-ab12"; an id without a dash gives an empty
  // view.
  const auto first = id.find('-');
  if (first == std::string_view::npos) return {};
  const auto rest = id.substr(first + 1);
  const auto second = rest.find('-');
  return second == std::string_view::npos ? rest : rest.substr(0, second);
}

bool valid_version_id(std::string_view id) {
  // The id becomes part of a file name. With no dots or slashes allowed, "../x" is refused and the
  // name stays inside the document's folder.
  if (id.empty()) return false;
  for (unsigned char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

std::string document_folder_name(std::string_view path) { return sha256_hex(path, 10); }

std::vector<HistoryEntry> list_history_entries(const fs::path& folder) {
  std::vector<HistoryEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = base::utf8_lossy(it->path().filename().native());
    if (!name.ends_with(".txt")) continue;
    HistoryEntry entry;
    entry.id = name.substr(0, name.size() - 4);
    const auto dash = entry.id.find('-');
    // This also skips "path.txt", whose name has no dash and which is not a version.
    if (dash == std::string::npos || dash == 0) continue;
    const std::string_view digits(entry.id.data(), dash);
    // The whole part before the dash must be a number that fits 64 bits; "12x-ab" stops at the "x"
    // and is skipped.
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), entry.time);
    if (err != std::errc() || end != digits.data() + digits.size()) continue;
    const auto second = entry.id.find('-', dash + 1);
    // A name without a second dash counts as "save".
    entry.kind = second == std::string::npos ? "save" : entry.id.substr(second + 1);
    std::error_code size_ec;
    const auto size = fs::file_size(it->path(), size_ec);
    entry.size = size_ec ? 0 : size;
    out.push_back(std::move(entry));
  }
  // Newest first is relied on by the recorder: the front entry is the one compared with a new
  // text, and the index is the rank for pruning.
  std::stable_sort(out.begin(), out.end(), [](const HistoryEntry& a, const HistoryEntry& b) { return a.time > b.time; });
  return out;
}

std::expected<bool, CommandError> record_history_snapshot(const History& history, std::string_view path,
                                                          std::string_view text, std::optional<std::string_view> kind,
                                                          std::optional<std::uint32_t> days,
                                                          std::optional<std::uint64_t> now_ms) {
  auto folder = folder_of(history, path);
  if (!folder) return std::unexpected(folder.error());
  // Earlier versions of a file are private like the file's unsaved text.
  if (auto r = create_private_dirs(*folder); !r) return std::unexpected(core::io_error_to_command_error(r.error()));
  const std::string hash = sha256_hex(text, 6);
  // Only the newest version is compared, so saving A, B and then A again keeps three versions.
  if (auto newest = list_history_entries(*folder); !newest.empty() && hash_part(newest.front().id) == hash) return false;
  // Any kind other than "auto", or none, is stored as "save".
  const std::string_view stored_kind = kind && *kind == "auto" ? "auto" : "save";
  // The folder name is a hash and cannot be turned back into the path, so the path is kept beside
  // the versions.
  if (auto r = write_private_file(*folder / "path.txt", path, false); !r)
    return std::unexpected(core::io_error_to_command_error(r.error()));
  const std::uint64_t now = now_ms.value_or(system_now_ms());
  const std::string name = std::to_string(now) + "-" + hash + "-" + std::string(stored_kind) + ".txt";
  if (auto r = write_private_file(*folder / name, text, false); !r)
    return std::unexpected(core::io_error_to_command_error(r.error()));

  const std::uint64_t retention = days ? std::uint64_t(std::max<std::uint32_t>(*days, 1)) * kDayMs : kDefaultDays * kDayMs;
  // The times are unsigned: a clock value smaller than the retention would wrap around to a huge
  // cutoff and prune everything.
  const std::uint64_t cutoff = now > retention ? now - retention : 0;
  // Listed again so that the version just written counts: with 301 files, the one at index 300
  // goes.
  const auto kept = list_history_entries(*folder);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // A version has to pass both limits to stay. With `days` 2 the cutoff lies 172,800,000 ms
    // before `now`, and a version exactly that old is kept.
    if (i < kMaxVersions && kept[i].time >= cutoff) continue;
    std::error_code ec;
    // A failed removal is ignored, since the new version is already stored; the next recorded
    // version tries again.
    fs::remove(*folder / (kept[i].id + ".txt"), ec);
  }
  return true;
}

std::expected<std::vector<HistoryEntry>, CommandError> list_history(const History& history, std::string_view path) {
  auto folder = folder_of(history, path);
  if (!folder) return std::unexpected(folder.error());
  return list_history_entries(*folder);
}

std::expected<std::string, CommandError> read_history_version(const History& history, std::string_view path,
                                                              std::string_view id) {
  auto folder = folder_of(history, path);
  if (!folder) return std::unexpected(folder.error());
  if (!valid_version_id(id)) return std::unexpected(CommandError("io", "bad version id " + std::string(id)));
  auto text = read_utf8_file(*folder / (std::string(id) + ".txt"));
  if (!text) return std::unexpected(core::io_error_to_command_error(text.error()));
  return std::move(*text);
}

}  // namespace app::history
