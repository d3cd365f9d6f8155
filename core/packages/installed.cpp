/*
 * Turns ids and relative paths into locations below the packages folder and reads, lists, writes
 * or removes what lies there. Nothing is cached: each listing or record is rebuilt from the files
 * on disk, and a package counts as installed when its ".kiv-package.json" parses. Ids and inner
 * paths are checked before reading a package's file or removing a package, since they are joined
 * to the root as they stand. The sweep repairs the folder after an interrupted install and relies
 * on the same id check before it renames anything.
 */
#include "core/packages/installed.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/io.h"
#include "base/user_file.h"
#include "base/utf8.h"

namespace core::packages {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Parses without exceptions. A missing, oversized or malformed file all give none, so callers
// cannot tell them apart.
std::optional<Json> read_json(const fs::path& path) {
  auto text = read_whole(path, kMaxPackageFileBytes);
  if (!text) return std::nullopt;
  auto value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

std::string path_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

std::optional<CommandError> validate_package_id(std::string_view id) {
  // Without a slash or a leading dot, an id is exactly one path component: it can be neither "."
  // nor "..", nor collide with the ".tmp-" and ".old-" scratch folders.
  const bool ok = !id.empty() && id.front() != '.' && std::all_of(id.begin(), id.end(), id_char);
  if (ok) return std::nullopt;
  return CommandError("packages.invalid", "bad package id: " + std::string(id));
}

std::optional<CommandError> validate_writable_package_id(std::string_view id) {
  if (auto bad = validate_package_id(id)) return bad;
  if (id == kRuntimeFolder || id == kStorageFolder)
    return CommandError("packages.invalid", "bad package id: " + std::string(id));
  return std::nullopt;
}

std::expected<fs::path, CommandError> validate_package_relpath(std::string_view path) {
  auto bad = [&] { return std::unexpected(CommandError("packages.invalid", "bad path in package: " + std::string(path))); };
  // A NUL is refused because system calls would end the path there and open a different file from
  // the one checked.
  if (path.empty() || path.find_first_of("\\:") != std::string_view::npos || path.front() == '/' ||
      path.find('\0') != std::string_view::npos)
    return bad();
  fs::path out;
  size_t start = 0;
  bool first = true;
  // Empty and later "." components are dropped: "a//./b/" becomes "a/b". After the final slash
  // start equals the size, which yields one empty part and then ends the loop. "./a" is refused,
  // because no component came before the dot.
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") return bad();
    if (part == "." && first) return bad();
    if (!part.empty() && part != ".") out /= std::string(part);
    if (!part.empty()) first = false;
    start = slash + 1;
  }
  if (out.empty()) return bad();
  return out;
}

// Only exact multiples move to a larger unit: 65536 gives "64 KiB", but 1536 stays "1536 bytes".
// Zero divides evenly by everything, so it is kept out of the larger units and gives "0 bytes".
std::string size_text(uint64_t bytes) {
  if (bytes != 0 && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % (1ull << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::expected<std::string, CommandError> read_whole(const fs::path& path, uint64_t limit) {
  auto opened = base::open_user_file(path);
  if (!opened) return std::unexpected(io_error_to_command_error(opened.error()));
  auto bytes = base::read_fd_limited(opened->fd.get(), limit);
  if (!bytes) return std::unexpected(io_error_to_command_error(bytes.error()));
  // A file of exactly the limit passes; one byte more is refused rather than returned cut short.
  if (bytes->size() > limit) return std::unexpected(io_error_text("the file is larger than " + size_text(limit)));
  return std::string(bytes->begin(), bytes->end());
}

std::expected<void, CommandError> write_whole(const fs::path& path, std::string_view bytes) {
  // O_TRUNC empties an existing file before the first byte is written, so a failure further down
  // leaves it empty or partial. O_NOFOLLOW covers only the last component; links among the parent
  // folders are still followed.
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return io_failure(errno);
  auto wrote = base::write_all(fd.get(), base::as_bytes(bytes));
  if (!wrote) return io_failure(wrote.error());
  // Some file systems report a delayed write error only at close, so its result decides success
  // too.
  if (const int err = fd.close()) return io_failure(err);
  return {};
}

std::optional<Json> read_installed_package(const fs::path& packages, const std::string& id) {
  const fs::path dir = packages / id;
  auto entry = read_json(dir / ".kiv-package.json");
  if (!entry) return std::nullopt;
  // The manifest is optional: without a readable package.json the package is still listed, with a
  // null manifest.
  Json manifest = read_json(dir / "package.json").value_or(Json(nullptr));
  Json record;
  record["id"] = id;
  // Copied out here because the entry is moved into the record below.
  record["version"] = entry->is_object() && entry->contains("version") ? (*entry)["version"] : Json(nullptr);
  record["dir"] = path_text(dir);
  record["runtime"] = path_text(packages / kRuntimeFolder / id);
  record["storage"] = path_text(packages / kStorageFolder / id);
  record["entry"] = std::move(*entry);
  record["manifest"] = std::move(manifest);
  return record;
}

Json list_installed(const fs::path& packages) {
  std::vector<Json> found;
  std::error_code ec;
  fs::directory_iterator it(packages, ec);
  if (!ec) {
    // An error part-way ends the listing but keeps the packages found so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = base::utf8_lossy(it->path().filename().native());
      if (name.empty() || name.front() == '.' || name == kRuntimeFolder || name == kStorageFolder) continue;
      std::error_code st;
      // Follows links, so a package folder that is a link to a directory is listed as well.
      if (!fs::is_directory(packages / name, st)) continue;
      if (auto record = read_installed_package(packages, name)) found.push_back(std::move(*record));
    }
  }
  // Compares bytes, so "Zeta" comes before "alpha". The string access cannot throw, since
  // read_installed_package sets "id" from a string.
  std::stable_sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
    return a["id"].get_ref<const std::string&>() < b["id"].get_ref<const std::string&>();
  });
  Json out = Json::array();
  for (auto& r : found) out.push_back(std::move(r));
  return out;
}

std::expected<std::string, CommandError> read_package_file(const fs::path& packages, std::string_view id,
                                                           std::string_view path) {
  if (auto bad = validate_package_id(id)) return std::unexpected(*bad);
  auto rel = validate_package_relpath(path);
  if (!rel) return std::unexpected(rel.error());
  auto text = read_whole(packages / std::string(id) / *rel, kMaxPackageFileBytes);
  if (!text) return text;
  if (!base::is_valid_utf8(*text)) return std::unexpected(io_error_text("stream did not contain valid UTF-8"));
  return text;
}

std::expected<void, CommandError> remove_package(const fs::path& packages, std::string_view id) {
  if (auto bad = validate_writable_package_id(id)) return std::unexpected(*bad);
  const std::string name(id);
  // The first failure stops the loop with later folders untouched. Calling again is fine, as
  // folders already gone are skipped.
  for (const fs::path& folder : {packages / name, packages / kRuntimeFolder / name, packages / kStorageFolder / name}) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
      struct stat link;
      // A dangling link is still ours to remove.
      if (::lstat(folder.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) continue;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(io_error_to_command_error(ec.value()));
  }
  return {};
}

// Cannot tell the scratch folder of a running install from an abandoned one, so it has to run
// before any install starts.
void sweep_scratch(const fs::path& packages) {
  for (const fs::path& root : {packages, packages / kRuntimeFolder}) {
    // Collected first, because renaming or removing entries during the iteration would leave it
    // unspecified which ones the iterator still visits.
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".tmp-") || name.starts_with(".old-")) found.push_back(it->path());
    }
    for (const fs::path& folder : found) {
      const std::string name = folder.filename().string();
      // Both prefixes are five characters long, so ".old-foo" gives "foo".
      const std::string id = name.substr(5);
      // A switch cut off between its two renames left the earlier version aside: it goes back.
      struct stat st;
      // The id check stops ".old-runtime" from becoming the root of all runtime folders. lstat
      // counts even a dangling link as occupying the place, so the old version is not moved over
      // it.
      if (name.starts_with(".old-") && !validate_writable_package_id(id) && ::lstat((root / id).c_str(), &st) != 0 &&
          ::rename(folder.c_str(), (root / id).c_str()) == 0)
        continue;
      fs::remove_all(folder, ec);
    }
  }
}

}  // namespace core::packages
