/*
 * Lets UTF-16 files be edited through UTF-8 working copies and writes saved text back to them.
 * Each copy has a JSON stamp beside it that names the source, its size and its modification time;
 * an open reuses a copy only if the stamp matches the source as it is now. Owners are counted in
 * `Sessions::working_copies` under `working_mutex`, so each acquire or hold needs one release, and
 * the last release may delete the files. Saving back replaces the source only if it still matches
 * the document's record or is gone; otherwise the record is marked unsynced and the copy outlives
 * its owners.
 */
#include "app/large/utf16.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/durable_write.h"
#include "base/fnv1a.h"
#include "base/io.h"
#include "base/paths.h"
#include "large/encoding/utf16.h"

namespace fs = std::filesystem;

namespace app::large {

namespace {

// Documents open at once on older states of one file, each reading a copy of its own.
constexpr unsigned kMaxWorkingCopies = 64;

std::string u128_digits(unsigned __int128 v) {
  // Zero needs its own case, since the loop would give an empty string. Other values are built
  // from the last digit forward: 120 grows as "0", "20", "120".
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

fs::path with_extension(const fs::path& p, std::string_view ext) {
  fs::path out = p;
  out.replace_extension(ext);
  return out;
}

// The stamp file says the working copy was made from this very state of the source.
bool stamp_matches(const fs::path& stamp, const std::string& source, const SourceStamp& now) {
  // Any doubt counts as no match: a missing, unreadable or malformed stamp only means that the
  // copy is made again.
  std::ifstream in(stamp, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto src = j.find("source");
  auto size = j.find("size");
  auto mtime = j.find("mtime");
  // The full path is compared because the file name holds only a hash of it, which two paths could
  // share.
  if (src == j.end() || !src->is_string() || src->get<std::string>() != source) return false;
  if (size == j.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() != now.size) return false;
  // The time is kept as decimal text, since the nanosecond count is wider than the JSON library's
  // integers.
  return mtime != j.end() && mtime->is_string() && mtime->get<std::string>() == u128_digits(now.mtime);
}

// A name for a new temporary in `folder` that nothing uses yet.
::large::IoResult<fs::path> unique_temporary(const fs::path& folder, const std::string& stem) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint32_t salt = 0;
    {
      base::UniqueFd r(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
      // A failed read leaves the salt at zero; the process id and the attempt number still vary
      // the name.
      if (r) (void)!::read(r.get(), &salt, sizeof salt);
    }
    salt ^= static_cast<std::uint32_t>(::getpid()) * 2654435761u + static_cast<std::uint32_t>(attempt);
    fs::path p = folder / fmt::format("{}-{:08x}.tmp", stem, salt);
    struct stat st {};
    // `lstat` also sees a dangling link, so such a name counts as taken. Errors other than ENOENT
    // lead to the next attempt too.
    if (::lstat(p.c_str(), &st) != 0 && errno == ENOENT) return p;
  }
  return ::large::os_fail(EEXIST);
}

}  // namespace

std::optional<SourceStamp> file_size_and_mtime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The count is unsigned, so times before 1970 give no stamp. Otherwise 5 s and 20 ns become
  // 5,000,000,020.
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
  const unsigned __int128 ns =
      static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  return SourceStamp{static_cast<std::uint64_t>(st.st_size), ns};
}

fs::path working_copy_folder(const std::string& session_root) {
  fs::path root(session_root);
  fs::path parent = root.parent_path();
  // A root of "/a/sessions" gives "/a/utf16", beside the session folders. A root without a parent,
  // such as "sessions", gives "sessions/utf16".
  return (parent.empty() ? root : parent) / "utf16";
}

std::string working_copy_stem(std::string_view source) {
  return base::fnv1a64_hex(source);
}

::large::IoResult<void> source_stamp_json(const fs::path& stamp, const std::string& source, std::uint64_t size,
                                          unsigned __int128 mtime) {
  nlohmann::ordered_json j{{"mtime", u128_digits(mtime)}, {"size", size}, {"source", source}};
  const std::string text = j.dump(2);
  // The stamp is overwritten in place. If writing breaks off, the cut JSON does not parse, and
  // `stamp_matches` then rejects it.
  base::UniqueFd fd(::open(stamp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return ::large::last_os_fail();
  return base::write_all(fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

fs::path working_copy_path(const fs::path& folder, const std::string& stem, unsigned index) {
  // Index 0 has no suffix and index 2 gives "stem-2.txt". The search for a copy relies on these
  // names staying the same between runs.
  return folder / (index == 0 ? stem + ".txt" : fmt::format("{}-{}.txt", stem, index));
}

::large::IoResult<LargeFileRecord> make_utf16_working_copy(const std::string& source, const fs::path& folder,
                                                           bool big_endian, bool bom, const WorkingCopyHeld& held) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ::large::os_fail(ec.value());
  (void)::chmod(folder.c_str(), 0700);
  const std::string stem = working_copy_stem(source);
  // Taken before the conversion: if the source changes meanwhile, the stamp describes the older
  // state and the next open converts again.
  const SourceStamp now = file_size_and_mtime(source).value_or(SourceStamp{});
  const auto record_of = [&](const fs::path& working) {
    return LargeFileRecord{now.size, now.mtime, source, working.string(), big_endian, bom, false};
  };

  // A copy made from the file as it is now serves one more document as it is.
  std::optional<fs::path> free;
  for (unsigned index = 0; index < kMaxWorkingCopies; ++index) {
    const fs::path working = working_copy_path(folder, stem, index);
    struct stat st {};
    if (stamp_matches(with_extension(working, ".json"), source, now) && ::stat(working.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      return record_of(working);
    // The first name nobody holds is remembered, but the search goes on, since a later one may
    // match. With 0 held and outdated, 1 unused and 2 matching, 2 is returned. An empty `held`
    // means that no name is in use.
    if (!free && !(held && held(working))) free = working;
  }
  // Every name is read by a document of an older state of the file.
  if (!free) return ::large::io_fail(::large::IoErrorKind::Other, "too many working copies of this file are in use");

  const fs::path& working = *free;
  struct stat src {};
  if (::stat(source.c_str(), &src) != 0) return ::large::last_os_fail();
  auto temporary = unique_temporary(folder, stem);
  if (!temporary) return std::unexpected(temporary.error());
  base::TempFileGuard guard(*temporary);
  if (auto r = ::large::transcode_utf16_file_to_utf8(source, *temporary, big_endian, bom); !r)
    return std::unexpected(r.error());
  // The finished copy replaces the old one in one step, so a half-converted file never stands
  // under the working name.
  if (::rename(temporary->c_str(), working.c_str()) != 0) return ::large::last_os_fail();
  guard.release();
  // Written after the rename. In the other order, a stop in between would leave a stamp that
  // vouches for the old content.
  if (auto r = source_stamp_json(with_extension(working, ".json"), source, now.size, now.mtime); !r)
    return std::unexpected(r.error());
  return record_of(working);
}

::large::IoResult<LargeFileRecord> acquire_utf16_working_copy(Sessions& sessions, const std::string& source,
                                                              const fs::path& folder, bool big_endian, bool bom) {
  std::lock_guard lock(sessions.working_mutex);
  const auto held = [&](const fs::path& working) {
    auto it = sessions.working_copies.find(working.string());
    return it != sessions.working_copies.end() && it->second.owners > 0;
  };
  auto made = make_utf16_working_copy(source, folder, big_endian, bom, held);
  // A new entry starts at zero owners. Counting before the lock is given up leaves no moment in
  // which another release could find the copy without an owner.
  if (made) ++sessions.working_copies[made->working].owners;
  return made;
}

void hold_working_copy(Sessions& sessions, const LargeFileRecord& record) {
  std::lock_guard lock(sessions.working_mutex);
  // Adds an owner for a record that already exists, without checking or converting the file.
  ++sessions.working_copies[record.working].owners;
}

void release_working_copy(Sessions& sessions, const LargeFileRecord& record) {
  std::lock_guard lock(sessions.working_mutex);
  auto it = sessions.working_copies.find(record.working);
  if (it != sessions.working_copies.end()) {
    // The flag sticks to the copy: if the first of two owners leaves unsynced, the second one's
    // release still keeps the file, even if its own record is in sync.
    it->second.unsynced = it->second.unsynced || record.unsynced;
    if (it->second.owners > 1) {
      --it->second.owners;
      return;
    }
  }
  // Read before the entry is erased, which ends the iterator. A path without an entry is handled
  // as if its last owner were leaving.
  const bool unsynced = record.unsynced || (it != sessions.working_copies.end() && it->second.unsynced);
  if (it != sessions.working_copies.end()) sessions.working_copies.erase(it);
  const auto root = sessions.folder.get();
  const bool leftover = root && newest_leftover_session(sessions, *root, record.working);
  // A leftover session still needs the copy it was recorded for, and an unsynced copy holds saved
  // text that the UTF-16 file lacks.
  if (leftover || unsynced) return;
  (void)::unlink(record.working.c_str());
  (void)::unlink(with_extension(record.working, ".json").c_str());
}

fs::path resolve_link_target(const fs::path& path) {
  fs::path p = path;
  // The limit ends link cycles. A path that is no link, or does not exist, is returned as it
  // stands.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return p;
    // A relative target counts from the link's own folder: "/a/link" to "../b/f" gives
    // "/a/../b/f".
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

namespace {

// Whether two files hold the same bytes; false when either cannot be read.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1 << 20), q(1 << 20);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    // Differing counts mean that one file ended earlier. Comparing just the bytes read keeps the
    // rest of the last block out of it.
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    // Equal only if both files ended together and neither had a read error. For sizes that are
    // exact multiples of 1 MiB, a further round reads nothing and decides it.
    if (x.gcount() == 0 || x.eof() || y.eof()) return x.eof() == y.eof() && !x.bad() && !y.bad();
  }
}

}  // namespace

void refresh_touched_stamp(Sessions& sessions, std::uint64_t id) {
  auto record = clone_large_file_record(sessions, id);
  // An unsynced copy is ahead of its source, so comparing the two would say nothing about a mere
  // touch.
  if (!record || record->unsynced) return;
  const auto now = file_size_and_mtime(record->source);
  // Goes on only for the same size with a new time; a changed size is left for `save_back_utf16`
  // to refuse.
  if (!now || now->size != record->source_size || now->mtime == record->source_mtime) return;
  const fs::path working(record->working);
  auto temporary = unique_temporary(working.parent_path(), working_copy_stem(record->source));
  if (!temporary) return;
  // Never released here: the temporary serves only the comparison and is removed on every way out.
  base::TempFileGuard guard(*temporary);
  if (!::large::transcode_utf16_file_to_utf8(record->source, *temporary, record->big_endian, record->bom)) return;
  // The content is still the one the working copy holds: the file was only touched.
  if (!same_bytes(*temporary, working) || file_size_and_mtime(record->source) != now) return;
  record->source_mtime = now->mtime;
  (void)source_stamp_json(with_extension(working, ".json"), record->source, now->size, now->mtime);
  // The record decides whether the next save is allowed and the stamp whether the next open can
  // reuse the copy, so both get the new time.
  store_large_file_record(sessions, id, std::move(*record));
}

std::expected<void, CommandError> save_back_utf16(LargeFileRecord record, Sessions& sessions, std::uint64_t id) {
  std::optional<CommandError> failure;
  const auto now = file_size_and_mtime(record.source);
  // A source that cannot be examined, such as a deleted one, does not block the save; it is
  // written anew.
  if (!now || (now->size == record.source_size && now->mtime == record.source_mtime)) {
    // Written beside the file a link names, so the link stays a link.
    const fs::path target = resolve_link_target(record.source);
    // A temporary beside the target lies in the same folder, so the rename replaces the file in
    // one step.
    auto temporary = base::sibling_artefact_path(target, base::kArtefactTmp);
    if (!temporary) {
      record.unsynced = true;
      failure = core::save_error_to_command_error(temporary.error());
    } else {
      base::TempFileGuard guard(*temporary);
      auto written = ::large::transcode_file_to_utf16(record.working, *temporary, record.big_endian, record.bom);
      if (written) {
        struct stat st {};
        // The new file takes over the old one's permission bits; without an old file it keeps
        // those it was created with.
        if (::stat(target.c_str(), &st) == 0) (void)::chmod(temporary->c_str(), st.st_mode & 07777);
        // A failed rename is folded into `written`, so it ends in the same branch as a failed
        // conversion, with the guard still in charge of the temporary.
        if (::rename(temporary->c_str(), target.c_str()) != 0) written = ::large::last_os_fail();
      }
      if (written) {
        guard.release();
        (void)base::fsync_path(base::folder_of(target));
        // Our own write changed size and time. Without reading them again, the next save would
        // take it for a change from outside.
        const SourceStamp after = file_size_and_mtime(record.source).value_or(SourceStamp{});
        (void)source_stamp_json(with_extension(record.working, ".json"), record.source, after.size, after.mtime);
        record.source_size = after.size;
        record.source_mtime = after.mtime;
        record.unsynced = false;
      } else {
        record.unsynced = true;
        failure = core::io_error_to_command_error(written.error());
      }
    }
  } else {
    // The source stays untouched, and the saved text remains in the working copy.
    record.unsynced = true;
    failure = CommandError("save.changedOutside", "the file changed outside the editor", record.source);
  }
  // Stored on failure as well, so the unsynced mark is not lost when the error is returned.
  store_large_file_record(sessions, id, std::move(record));
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace app::large
