/*
 * Compares two local folder trees and reports the result as one JSON message. Each side is walked
 * into a listing of relative paths, and the two listings are merged in path order into rows. Where
 * a file on both sides has equal sizes, the merge can only assume sameness, so it notes the row's
 * index and the run then reads both files to confirm or overturn it. Cancelling keeps the rows
 * settled so far. Paths stay raw bytes until the message is built, because they are still needed
 * to open files.
 */
#include "core/compare/folder_compare.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>

#include "base/io_error.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "base/user_file.h"
#include "base/utf8.h"
#include "core/diff/token_diff.h"

namespace core::compare {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

// Fills `buffer` until it is full or the file ends: the bytes placed, or none on a read error.
std::optional<std::size_t> fill(int fd, std::vector<char>& buffer) {
  // A read may return less than asked, so it repeats until the block is full. Callers can then
  // take a short block to mean the end of the file.
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::string join_rel(const std::string& root, const std::string& rel) {
  if (root.empty()) return rel;
  return root.back() == '/' ? root + rel : root + "/" + rel;
}

}  // namespace

CompareSide parse_compare_side(std::string_view text) {
  constexpr std::string_view kPrefix = "ssh://";
  if (!text.starts_with(kPrefix)) return {false, {}, std::string(text)};
  const std::string_view rest = text.substr(kPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {true, std::string(rest), "/"};
  return {true, std::string(rest.substr(0, slash)), std::string(rest.substr(slash))};
}

// Uses a stack rather than recursion, so deep trees cost no call depth. A folder that can't be
// opened keeps its own entry but adds nothing below it. Reaching `limit` entries ends the whole
// walk with what was gathered.
FolderListing walk_folder(const std::string& root, std::span<const std::string> skip, std::size_t limit) {
  FolderListing out;
  if (!base::check_path_text(root)) return out;
  std::vector<std::string> stack{std::string()};  // relative paths of folders to read
  while (!stack.empty()) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    const std::string folder = rel.empty() ? root : join_rel(root, rel);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // On success the stream owns the descriptor and closedir closes it; on failure it must be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (out.size() >= limit) {
        ::closedir(dir);
        return out;
      }
      // Skip names are compared as cleaned-up text and apply at every depth, while the listing
      // keeps the name's raw bytes.
      const std::string shown = base::utf8_lossy(name);
      if (std::find(skip.begin(), skip.end(), shown) != skip.end()) continue;
      struct stat st {};
      // Links are not followed: a link to a folder is listed as a file with the link's own size
      // and never entered, so a link cycle can't trap the walk.
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string child = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
      if (S_ISDIR(st.st_mode)) {
        out.emplace(child, ListingFacts{true, 0});
        stack.push_back(std::move(child));
      } else {
        out.emplace(std::move(child), ListingFacts{false, static_cast<std::uint64_t>(st.st_size)});
      }
    }
    ::closedir(dir);
  }
  return out;
}

std::string_view entry_kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::Left: return "left";
    case EntryKind::Right: return "right";
    case EntryKind::Different: return "different";
    case EntryKind::Same: return "same";
  }
  return "same";
}

// Steps through both listings at once, which relies on both being sorted by path. A folder found
// on one side only gets a single row that stands for everything below it.
MergeResult merge_listings(const FolderListing& left, const FolderListing& right, const std::atomic<bool>& cancel) {
  MergeResult out;
  std::set<std::string> left_dirs, right_dirs;  // folders on one side only
  const auto inside = [](const std::set<std::string>& dirs, const std::string& path) {
    // Tests each parent in turn: for "a/b/c", first "a", then "a/b". Remembering just the latest
    // folder would not do, since "a-x" sorts between "a" and "a/b".
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      if (dirs.contains(path.substr(0, slash))) return true;
    return false;
  };
  auto l = left.begin();
  auto r = right.begin();
  while (l != left.end() || r != right.end()) {
    if (cancel.load()) break;
    const bool take_left = r == right.end() || (l != left.end() && l->first < r->first);
    const bool take_right = l == left.end() || (r != right.end() && r->first < l->first);
    if (take_left) {
      const auto& [path, facts] = *l++;
      if (inside(left_dirs, path)) continue;
      if (facts.is_dir) {
        left_dirs.insert(path);
        out.rows.push_back({path, true, EntryKind::Left, std::nullopt, std::nullopt});
      } else {
        out.rows.push_back({path, false, EntryKind::Left, facts.size, std::nullopt});
      }
      continue;
    }
    if (take_right) {
      const auto& [path, facts] = *r++;
      if (inside(right_dirs, path)) continue;
      if (facts.is_dir) {
        right_dirs.insert(path);
        out.rows.push_back({path, true, EntryKind::Right, std::nullopt, std::nullopt});
      } else {
        out.rows.push_back({path, false, EntryKind::Right, std::nullopt, facts.size});
      }
      continue;
    }
    // Neither path is smaller here, so both sides hold the same one and both advance.
    const auto& [path, lf] = *l++;
    const ListingFacts& rf = (r++)->second;
    if (lf.is_dir || rf.is_dir) continue;
    // Different sizes settle the matter without reading either file.
    if (lf.size != rf.size) {
      out.rows.push_back({path, false, EntryKind::Different, lf.size, rf.size});
    } else {
      // Taken before the push, the count is the index of the row about to be added. Its Same is
      // provisional until the contents are read.
      out.content_checks.push_back(out.rows.size());
      out.rows.push_back({path, false, EntryKind::Same, lf.size, rf.size});
    }
  }
  return out;
}

// A file that can't be opened or read counts as different.
bool same_contents(const std::string& left, const std::string& right) {
  // Opening a named pipe would wait for a writer and a device may never end: only regular
  // files (links followed) are read.
  auto a = base::open_user_file(left);
  if (!a) return false;
  auto b = base::open_user_file(right);
  if (!b) return false;
  std::vector<char> ba(kBlock), bb(kBlock);
  for (;;) {
    const auto na = fill(a->fd.get(), ba);
    const auto nb = fill(b->fd.get(), bb);
    // Blocks are filled completely, so unequal counts mean that one file ended earlier.
    if (!na || !nb || *na != *nb) return false;
    // Both files ended together with no difference found; two empty files get here on the first
    // round.
    if (*na == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), *na) != 0) return false;
  }
}

// Sends one message at the end, whether the run finished, was cancelled or ran out of memory.
void run_local_folder_compare(const std::string& left, const std::string& right, std::span<const std::string> skip,
                              const std::atomic<bool>& cancel, const MessageSink& send,
                              const std::function<void(std::size_t row)>& before_check) {
  std::string message;
  try {
    const FolderListing a = walk_folder(left, skip);
    const FolderListing b = walk_folder(right, skip);
    MergeResult merged = merge_listings(a, b, cancel);
    for (const std::size_t row : merged.content_checks) {
      // Called ahead of the cancel test, so a cancel set inside it already stops this row.
      if (before_check) before_check(row);
      if (cancel.load()) {
        // Drops this row and all after it, so that no unconfirmed Same is reported: stopping at
        // row 7 keeps rows 0 to 6.
        merged.rows.resize(row);
        break;
      }
      FolderEntry& e = merged.rows[row];
      if (!same_contents(join_rel(left, e.rel), join_rel(right, e.rel))) e.kind = EntryKind::Different;
    }
    message = folders_message(merged.rows, cancel.load());
  } catch (const std::bad_alloc&) {
    // Out of memory ends the job with a failure the page shows, not the editor.
    message = error_message(base::IoError::from_errno(ENOMEM).display());
  }
  send(std::move(message));
}

std::string folders_message(std::span<const FolderEntry> rows, bool cancelled) {
  std::string out = "{\"kind\":\"folders\",\"entries\":[";
  // A side without a size, as for a folder or a file missing there, is written as null.
  const auto size = [&](const std::optional<std::uint64_t>& s) { out += s ? std::to_string(*s) : "null"; };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FolderEntry& e = rows[i];
    if (i) out += ',';
    out += "{\"rel\":";
    // JSON text must be valid UTF-8, which a file name's raw bytes need not be.
    core::diff::append_json_string(out, base::utf8_lossy(e.rel));
    out += ",\"isDir\":";
    out += e.is_dir ? "true" : "false";
    out += ",\"kind\":\"";
    out += entry_kind_name(e.kind);
    out += "\",\"leftSize\":";
    size(e.left_size);
    out += ",\"rightSize\":";
    size(e.right_size);
    out += '}';
  }
  out += "],\"cancelled\":";
  out += cancelled ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace core::compare
