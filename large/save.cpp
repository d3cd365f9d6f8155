/*
 * Puts a finished temporary file in the place of the saved target, or rewrites the target's own
 * bytes when it has other hard links, another owner, or a network or FAT file system under it.
 * prepare_large_save settles the real path and checks fingerprint and free space;
 * install_large_save, called once the temporary is written, checks the fingerprint again and picks
 * the way. The in-place way keeps a flushed copy of the old content and a marker until the rewrite
 * is on disk, and restores from that copy on failure. transcode_file_to_utf16 stands apart and
 * turns a UTF-8 file into UTF-16.
 */
#include "large/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "large/added_store.h"
#include "large/encoding.h"
#include "large/utf8_check.h"

namespace fs = std::filesystem;

namespace large {
namespace {

// c_str() ends at the first NUL for the system, so such a path would name a different, shorter
// one; the queries below answer their fallback instead.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// A bare name such as "a.txt" has an empty parent, which no system call accepts as a folder; "."
// stands in for it.
fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Only an interrupted flush is repeated; any other error goes back at once, while errno still
// belongs to it.
IoResult<void> fsync_retrying(FileOps& ops, int fd) {
  while (ops.fsync(fd) != 0) {
    if (errno != EINTR) return last_os_fail();
  }
  return {};
}

// The descriptor is released before the close, so `fd` is empty afterwards even on failure and its
// destructor cannot close a number that another file may have by then. EINTR counts as closed:
// Linux has already freed the descriptor, and a second close could hit a stranger's.
IoResult<void> close_checked(UniqueFd& fd) {
  const int raw = fd.release();
  if (::close(raw) != 0 && errno != EINTR) return last_os_fail();
  return {};
}

// Copies all `size` bytes of `from` into `to` from offset 0; the caller cuts and flushes.
IoResult<void> copy_bytes(int from, uint64_t size, int to, FileOps& ops) {
  // The buffer is no larger than the file, but at least one byte.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(kCopyBlockBytes, std::max<uint64_t>(size, 1))));
  uint64_t total = 0;
  while (total < size) {
    // Capped by what is left of `size`, so bytes appended to the source after it was measured are
    // not copied.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - total));
    ssize_t n = ::pread(from, buf.data(), want, static_cast<off_t>(total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_fail();
    }
    // The source was cut after it was measured; without this the loop would never end.
    if (n == 0) return io_fail(IoErrorKind::UnexpectedEof, "the original is shorter");
    if (auto w = pwrite_all(ops, to, std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), total); !w)
      return w;
    total += static_cast<uint64_t>(n);
  }
  return {};
}

// A flushed full copy of `target` at `copy`, created exclusively, with the target's
// permission bits: the copy is the old content of a file the user can read.
IoResult<void> make_copy(const fs::path& target, const fs::path& copy, FileOps& ops) {
  UniqueFd src(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src) return last_os_fail();
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) return last_os_fail();
  // O_EXCL refuses an existing file, and that refusal returns before the cleanup below, which
  // would otherwise unlink a file not made here. Mode 0600 keeps the content private while it is
  // being written.
  UniqueFd dst(ops.open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!dst) return last_os_fail();
  auto made = [&]() -> IoResult<void> {
    if (auto c = copy_bytes(src.get(), static_cast<uint64_t>(st.st_size), dst.get(), ops); !c) return c;
    // Set before the flush so that it covers the mode too. The mask drops the file type bits:
    // 0100644 becomes 0644.
    if (::fchmod(dst.get(), st.st_mode & 07777) != 0) return last_os_fail();
    if (auto s = fsync_retrying(ops, dst.get()); !s) return s;
    return close_checked(dst);
  }();
  // Whatever step failed, no partial copy may stay behind that could pass for the old content. The
  // reset does nothing when close_checked has already emptied `dst`.
  if (!made) {
    dst.reset();
    ops.unlink(copy.c_str());
  }
  return made;
}

// The marker of an unfinished rewrite: a private file holding the copy's name, flushed.
IoResult<void> write_marker(const fs::path& marker, const std::string& copy_name, FileOps& ops) {
  UniqueFd fd(ops.open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!fd) return last_os_fail();
  auto written = [&]() -> IoResult<void> {
    if (auto w = pwrite_all(ops, fd.get(),
                            std::span(reinterpret_cast<const uint8_t*>(copy_name.data()), copy_name.size()), 0);
        !w)
      return w;
    if (auto s = fsync_retrying(ops, fd.get()); !s) return s;
    return close_checked(fd);
  }();
  // A marker cut short would name the wrong copy, so a failed one is removed.
  if (!written) {
    fd.reset();
    ops.unlink(marker.c_str());
  }
  return written;
}

// Durable entries: the copy and the marker must be on disk before the target is touched,
// and the marker's removal before the save reports success.
void sync_folder_of(const fs::path& path) { (void)core::fsync_path(folder_of(path)); }

void put_utf16(std::vector<uint8_t>& out, char16_t unit, bool big_endian) {
  const auto hi = static_cast<uint8_t>(unit >> 8), lo = static_cast<uint8_t>(unit & 0xFF);
  if (big_endian) {
    out.push_back(hi);
    out.push_back(lo);
  } else {
    out.push_back(lo);
    out.push_back(hi);
  }
}

// Characters from U+10000 up become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
// bits give 0x3D, so D83D, and its lower ten give 0x200, so DE00. `c` must not exceed 0x10FFFF, or
// the first unit leaves the surrogate range.
void put_char(std::vector<uint8_t>& out, char32_t c, bool big_endian) {
  if (c < 0x10000) {
    put_utf16(out, static_cast<char16_t>(c), big_endian);
  } else {
    c -= 0x10000;
    put_utf16(out, static_cast<char16_t>(0xD800 + (c >> 10)), big_endian);
    put_utf16(out, static_cast<char16_t>(0xDC00 + (c & 0x3FF)), big_endian);
  }
}

// write may take fewer bytes than offered, so the loop goes on from `done`; a result of zero is an
// error because repeating it could spin forever.
IoResult<void> write_all_fd(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_fail();
    }
    if (n == 0) return io_fail(IoErrorKind::WriteZero, "could not write the whole buffer");
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

// A write that fails with ENOSPC brings no figures, hence the zeros; check_save_space is the one
// that reports real amounts.
core::SaveError save_error_of(const IoError& error) {
  if (error.kind == IoErrorKind::Os && error.os_error == ENOSPC) return core::SaveError::no_space(0, 0);
  return core::SaveError::io(error.display());
}

// A new file put under the name would leave the other hard links on the old content and would
// belong to the user who created it. A path that cannot be examined answers false.
bool must_save_in_place(const fs::path& path) {
  struct stat st {};
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return false;
  return st.st_nlink > 1 || st.st_uid != ::geteuid();
}

// Compares all 64 bits, so callers cut the type to 32 first: 0xFE534D42 sign-extended to
// 0xFFFFFFFFFE534D42 would match no entry.
bool is_network_or_fat_fs_type(uint64_t type) {
  static constexpr std::array<uint32_t, 7> kTypes{
      0x517B,      // SMB
      0xFE534D42,  // SMB2
      0xFF534D42,  // CIFS
      0x6969,      // NFS
      0x01021997,  // 9P
      0x4D44,      // FAT (MS-DOS)
      0x2011BAB0,  // exFAT
  };
  for (uint32_t t : kTypes)
    if (type == t) return true;
  return false;
}

bool is_network_or_fat_fs(const fs::path& path) {
  struct statfs st {};
  if (has_nul(path) || ::statfs(path.c_str(), &st) != 0) return false;
  // The type is a 32-bit magic number in a signed word.
  return is_network_or_fat_fs_type(static_cast<uint32_t>(st.f_type));
}

// Counts the blocks open to ordinary users, not those reserved for root. No value means unknown,
// which check_save_space lets pass.
std::optional<uint64_t> available_disk_space(const fs::path& path) {
  struct statvfs st {};
  if (has_nul(path) || ::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail is counted in f_frsize units; f_bsize serves where that is reported as zero.
  const uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  const uint64_t blocks = st.f_bavail;
  // Dividing the maximum tests the product without overflowing; a product too large is answered as
  // the maximum.
  if (unit != 0 && blocks > std::numeric_limits<uint64_t>::max() / unit) return std::numeric_limits<uint64_t>::max();
  return blocks * unit;
}

// The margin is a fiftieth of the new size, but at least kSaveSpaceMargin. With 5,000,000,000
// bytes for both sizes, and a fiftieth above that minimum, the need is 10,100,000,000.
uint64_t save_space_needed(uint64_t new_size, uint64_t copy_size) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t margin = std::max(new_size / 50, kSaveSpaceMargin);
  uint64_t need = new_size;
  // Stops at the maximum: a wrapped sum would look like a small need and let the save start.
  for (uint64_t add : {copy_size, margin}) need = add > kMax - need ? kMax : need + add;
  return need;
}

std::expected<void, core::SaveError> check_save_space(const fs::path& target, uint64_t new_size, uint64_t copy_size) {
  const auto free = available_disk_space(folder_of(target));
  const uint64_t need = save_space_needed(new_size, copy_size);
  if (free && *free < need) return std::unexpected(core::SaveError::no_space(need, *free));
  return {};
}

// Opened without O_CREAT or O_TRUNC, the destination stays the same file with its owner, links and
// mode, and a missing one is an error. It is half old and half new while this runs, so a caller
// needs another copy of content it cannot lose.
IoResult<void> copy_file_contents_in_place(const fs::path& from, const fs::path& to, FileOps& ops) {
  UniqueFd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src) return last_os_fail();
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) return last_os_fail();
  UniqueFd dst(ops.open(to.c_str(), O_WRONLY, 0));
  if (!dst) return last_os_fail();
  const auto size = static_cast<uint64_t>(st.st_size);
  if (auto c = copy_bytes(src.get(), size, dst.get(), ops); !c) return c;
  // Cut after the copy: 4 new bytes over an old 10 would otherwise leave 6 old ones at the end.
  while (ops.ftruncate(dst.get(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return last_os_fail();
  }
  if (auto s = fsync_retrying(ops, dst.get()); !s) return s;
  return close_checked(dst);
}

// Answers true once the target is rewritten and false, with the target untouched, when the source
// cannot move its reads; the caller then installs the other way. The order matters: copy, reads
// moved, marker, folder flush, and only then the first changed byte.
std::expected<bool, core::SaveError> save_in_place_with_copy(const fs::path& target, const fs::path& temporary,
                                                             ByteSource& source, FileOps& ops) {
  auto copy = core::sibling_artefact_path(target, core::kArtefactCopy);
  if (!copy) return std::unexpected(copy.error());
  if (auto made = make_copy(target, *copy, ops); !made) return std::unexpected(save_error_of(made.error()));
  // A source still reading the target during the rewrite would find new bytes at old offsets, so
  // its reads go to the copy first.
  if (!source.move_reads(copy->string())) {
    ops.unlink(copy->c_str());
    return false;
  }
  // The source is in charge of the copy from here on, so no later path in this function unlinks
  // it.
  source.adopt_file(copy->string());

  auto marker = core::sibling_artefact_path(target, core::kArtefactInplace);
  if (!marker) return std::unexpected(marker.error());
  // Written only after the copy is complete and flushed, since it vouches for it; it holds the
  // file name without the folder.
  if (auto m = write_marker(*marker, copy->filename().string(), ops); !m)
    return std::unexpected(save_error_of(m.error()));
  sync_folder_of(target);

  auto rewritten = copy_file_contents_in_place(temporary, target, ops);
  if (!rewritten) {
    // Writes the whole old content back and cuts the target to its old length, however far the
    // rewrite got.
    auto restored = copy_file_contents_in_place(*copy, target, ops);
    if (restored) {
      ops.unlink(marker->c_str());
      sync_folder_of(target);
      return std::unexpected(save_error_of(rewritten.error()));
    }
    // The target is half rewritten: its old content now lives only in the copy, which
    // must outlive this document so that the next open can put it back.
    source.disown_file(copy->string());
    // The marker stays on this path too, still naming the copy that holds the old content.
    return std::unexpected(core::SaveError::io(
        fmt::format("{}; putting the old content back failed too ({}); it is kept in {}",
                    rewritten.error().display(), restored.error().display(), copy->string())));
  }
  // Removed only after the target is flushed; any earlier, a crash could leave a half-written
  // target with nothing to show it.
  ops.unlink(marker->c_str());
  sync_folder_of(target);
  return true;
}

std::expected<SaveTemporary, core::SaveError> create_save_temporary(const fs::path& target) {
  auto tmp = core::sibling_artefact_path(target, core::kArtefactTmp);
  if (!tmp) return std::unexpected(tmp.error());
  UniqueFd fd(::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(core::map_storage_full_error(errno));
  return SaveTemporary{*tmp, std::move(fd)};
}

// The link is resolved first, so that every check concerns the real file and the link itself
// survives the save. The returned path, not `given`, is the one to install over.
std::expected<fs::path, core::SaveError> prepare_large_save(const fs::path& given, const core::Fingerprint& expected,
                                                            uint64_t new_size) {
  fs::path target = given;
  struct stat lst {};
  if (::lstat(given.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* real = ::realpath(given.c_str(), nullptr);
    if (!real) return std::unexpected(core::map_storage_full_error(errno));
    target = real;
    std::free(real);
  }
  // Done before the space check, so that room freed here counts as available.
  core::remove_stale_artefacts(target);
  if (auto c = core::check_unchanged_on_disk(target, expected); !c) return std::unexpected(c.error());
  // The in-place way needs room for the old content's copy next to the new file, so the old size
  // is added.
  const bool copy_first = must_save_in_place(target) || is_network_or_fat_fs(target);
  if (auto s = check_save_space(target, new_size, copy_first ? expected.size : 0); !s)
    return std::unexpected(s.error());
  return target;
}

std::expected<core::Fingerprint, core::SaveError> install_large_save(const fs::path& target,
                                                                     const fs::path& temporary, ByteSource& source,
                                                                     const core::Fingerprint& expected,
                                                                     FileOps& ops) {
  // The target may have changed while the temporary was being written; installing over it would
  // lose that change.
  if (auto c = core::check_unchanged_on_disk(target, expected); !c) return std::unexpected(c.error());
  bool done = false;
  if (must_save_in_place(target) || is_network_or_fat_fs(target)) {
    auto in_place = save_in_place_with_copy(target, temporary, source, ops);
    if (!in_place) return std::unexpected(in_place.error());
    done = *in_place;
  }
  // Reached without `done` when no rewrite was called for or when the source could not move its
  // reads.
  if (!done) {
    if (auto i = core::install_temp_over_original(target, temporary); !i) return std::unexpected(i.error());
  }
  auto fp = core::file_fingerprint(target);
  if (!fp) return std::unexpected(core::map_storage_full_error(fp.error()));
  return *fp;
}

IoResult<void> transcode_file_to_utf16(const fs::path& from, const fs::path& to, bool big_endian, bool with_bom) {
  constexpr size_t kBlock = 1'048'576;
  UniqueFd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src) return last_os_fail();
  UniqueFd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!dst) return last_os_fail();

  std::vector<uint8_t> out;
  // A UTF-8 byte gives at most two bytes of UTF-16, so a full block fits twice over.
  out.reserve(2 * kBlock + 16);
  if (with_bom) put_utf16(out, 0xFEFF, big_endian);
  std::vector<uint8_t> in;  // a cut-off character of the last round (at most 3 bytes), then the new block
  in.reserve(kBlock + 4);
  bool at_end = false;
  while (!at_end) {
    const size_t kept = in.size();
    in.resize(kept + kBlock);
    ssize_t n;
    do n = ::read(src.get(), in.data() + kept, kBlock);
    while (n < 0 && errno == EINTR);
    if (n < 0) return last_os_fail();
    in.resize(kept + static_cast<size_t>(n));
    // The round that reads nothing still runs, so that a character kept from the last block and
    // never completed gets its U+FFFD.
    at_end = n == 0;

    std::span<const uint8_t> rest(in);
    while (!rest.empty()) {
      const Utf8Check check = check_utf8(rest);
      for (size_t i = 0; i < check.valid_up_to;) {
        const Utf8Step step = decode_utf8_step(rest.subspan(i));
        put_char(out, step.code_point, big_endian);
        i += step.length;
      }
      rest = rest.subspan(check.valid_up_to);
      if (rest.empty()) break;
      // With E2 82 AC split after 82, the first two bytes wait in `in` and the next block's AC
      // completes them.
      if (check.cut_off && !at_end) break;  // completed by the next block
      // A real fault (or a character cut off by the end of the file): one U+FFFD for its
      // maximal invalid part, then go on with what follows.
      const Utf8Step bad = decode_utf8_step(rest);
      put_char(out, 0xFFFD, big_endian);
      rest = rest.subspan(bad.length);
    }
    // `rest` points into `in`, so the tail is copied out before `in` is replaced.
    std::vector<uint8_t> tail(rest.begin(), rest.end());
    in = std::move(tail);
    in.reserve(kBlock + 4);

    if (out.size() >= kBlock || at_end) {
      if (auto w = write_all_fd(dst.get(), out); !w) return w;
      out.clear();
    }
  }
  while (::fsync(dst.get()) != 0) {
    if (errno != EINTR) return last_os_fail();
  }
  return close_checked(dst);
}

}  // namespace large
