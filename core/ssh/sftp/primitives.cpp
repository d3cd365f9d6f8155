/*
 * Builds whole-file and whole-tree operations out of the single SFTP requests: listing, bounded
 * reads, replacing a file by rename, recursive delete and recursive chmod. An atomic write
 * resolves links first, writes the new bytes to a hidden sibling, sets its bits and only then
 * renames it over the target, so that order must stay. Failures travel back as SshError values,
 * and cleanup requests on failure paths ignore their own result so the first error is the one
 * reported. No state is kept between calls; the session is passed in each time.
 */
#include "core/ssh/sftp/primitives.h"

#include <openssl/rand.h>

#include <cstdio>

namespace core::ssh::sftp {

namespace {

// The type sits in the high bits as a value, not as separate flags: 0120000 contains the 0100000
// of a regular file. The tests below therefore mask and compare for equality instead of testing
// one bit.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kDirType = 0040000;
constexpr std::uint32_t kRegularType = 0100000;
constexpr std::uint32_t kLinkType = 0120000;
// As many links in a chain as the kernel follows.
constexpr int kMaxLinkHops = 40;
// The buffer size of one read and the most handed to one write_all call; the cancel flag of a
// bounded read is looked at once per such step.
constexpr std::size_t kSlice = 262'144;

// Attributes without permissions answer false in all three tests, so a file of unknown type is
// neither a folder, a regular file nor a link, and callers take their cautious branch.
bool is_dir(const Attrs& a) { return a.permissions && (*a.permissions & kTypeMask) == kDirType; }
bool is_regular(const Attrs& a) { return a.permissions && (*a.permissions & kTypeMask) == kRegularType; }
bool is_symlink(const Attrs& a) { return a.permissions && (*a.permissions & kTypeMask) == kLinkType; }

std::string random_hex8() {
  unsigned char bytes[4] = {};
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Never expected; the exclusive open still refuses a name that exists.
    const auto t = static_cast<unsigned>(Clock::now().time_since_epoch().count());
    // Spreads the low 32 bits of the clock count over the four bytes, lowest byte first.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(t >> (8 * i));
  }
  // Eight hex digits and the terminating zero that snprintf writes.
  char out[9];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return out;
}

// A rename's outcome: success, or the failure and whether the target still holds its old
// content (false only when the old file lies aside and could not be put back).
struct RenameFailure {
  SshError error;
  bool target_intact = true;
};

// Tries the replacing rename, then a plain one, and last moves the old file aside, renames and
// deletes the old file. Between those last two renames the target name does not exist for a
// moment. Both paths are used as given; links are not resolved here.
std::expected<void, RenameFailure> rename_keeping_target(const Sftp& sftp, std::string_view from, std::string_view to) {
  if (sftp.raw && sftp.posix_rename) {
    Writer w;
    w.string("posix-rename@openssh.com");
    w.string(from);
    w.string(to);
    // A failure here is dropped and the plain rename gets its turn, so the error a caller sees
    // comes from the plain RENAME.
    if (expect_ok(sftp.raw->call(kExtended, w.bytes()))) return {};
  }
  auto first = sftp_plain_rename(sftp, from, to);
  if (first) return {};
  // LSTAT, so a dangling link at the target still counts as something in the way.
  auto target = sftp_lstat(sftp, to);
  // Nothing at the target: the failure was something else, and nothing moved.
  if (!target) return std::unexpected(RenameFailure{first.error()});
  if (is_dir(*target)) {
    // The Part's way, harmless here: REMOVE cannot take a folder.
    (void)sftp_remove_file(sftp, to);
    auto again = sftp_plain_rename(sftp, from, to);
    if (again) return {};
    return std::unexpected(RenameFailure{again.error()});
  }
  const std::string aside = hidden_sibling(to, "bak");
  // If the old file cannot be moved aside, nothing has changed, and the first rename's error says
  // more than this one.
  if (!sftp_plain_rename(sftp, to, aside)) return std::unexpected(RenameFailure{first.error()});
  auto in = sftp_plain_rename(sftp, from, to);
  if (in) {
    (void)sftp_remove_file(sftp, aside);
    return {};
  }
  // The new file did not go in, so the old one is moved back. Success here means the target is as
  // it was, which is why target_intact keeps its default of true.
  if (sftp_plain_rename(sftp, aside, to)) return std::unexpected(RenameFailure{in.error()});
  // Neither the new nor the old file is at the target now. The message carries the aside name, and
  // false makes write_remote_file_atomic leave its temporary file, so both contents stay on the
  // server.
  return std::unexpected(RenameFailure{SshError::sftp(in.error().text + "; the old file is kept as " + aside), false});
}

}  // namespace

// Adds a slash only when the folder does not end in one: "/" and "etc" give "/etc", "/srv" and "a"
// give "/srv/a". An empty folder gives "/a".
std::string join_remote_path(std::string_view folder, std::string_view name) {
  if (!folder.empty() && folder.back() == '/') return std::string(folder) + std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

// Both parts are views into `path` and live only as long as its characters do. "a" gives "." and
// "a", "/etc" gives "/" and "etc", "/srv/a" gives "/srv" and "a"; a trailing slash gives an empty
// name.
std::pair<std::string_view, std::string_view> split_remote_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Wraps the line in single quotes, where the shell expands nothing. A quote inside has to close
// the string, add an escaped quote and open it again, so it's becomes 'it'\''s'.
std::string sh_c_command(std::string_view line) {
  std::string out = "sh -c '";
  for (char c : line) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// SFTP version 3 carries times as unsigned 32-bit seconds, so a time before 1970 or beyond that
// range cannot be sent. Without a usable modification time there is no result; an unusable access
// time is replaced by the modification time, since the two travel as a pair.
std::optional<std::pair<std::uint32_t, std::uint32_t>> local_file_times(const struct stat& st) {
  auto seconds = [](const timespec& t) -> std::optional<std::uint32_t> {
    if (t.tv_sec < 0 || t.tv_sec > static_cast<time_t>(UINT32_MAX)) return std::nullopt;
    return static_cast<std::uint32_t>(t.tv_sec);
  };
  auto modified = seconds(st.st_mtim);
  if (!modified) return std::nullopt;
  return std::pair{seconds(st.st_atim).value_or(*modified), *modified};
}

// The sibling stays in the same folder, so a later rename onto `path` does not cross into another
// folder. The leading dot hides it from plain listings, and the random tail keeps concurrent
// writes apart.
std::string hidden_sibling(std::string_view path, std::string_view suffix) {
  auto [parent, name] = split_remote_path(path);
  return join_remote_path(parent, "." + std::string(name) + ".kiv-code-" + std::string(suffix) + "-" + random_hex8());
}

// Attributes the server left out keep the entry's defaults, apart from the size, which becomes 0.
// The type bits are cut from the permissions: 0100644 is stored as 0644.
RemoteEntry entry_from_attrs(std::string name, std::string path, const Attrs& a) {
  RemoteEntry e;
  e.name = std::move(name);
  e.path = std::move(path);
  e.is_dir = is_dir(a);
  e.is_link = a.permissions && (*a.permissions & 0120000) == 0120000;
  e.size = a.size.value_or(0);
  if (a.mtime) e.modified = *a.mtime;
  if (a.permissions) e.permissions = *a.permissions & 07777;
  return e;
}

// Costs one more STAT round trip for each link. After it a link to a folder has both is_link and
// is_dir set, so code that walks down must check is_link first or it leaves the tree.
std::expected<std::vector<RemoteEntry>, SshError> list_remote_dir(const Sftp& sftp, std::string_view folder) {
  auto names = sftp_read_dir(sftp, folder);
  if (!names) return std::unexpected(names.error());
  std::vector<RemoteEntry> out;
  for (auto& [name, attrs] : *names) {
    if (name == "." || name == "..") continue;
    std::string path = join_remote_path(folder, name);
    RemoteEntry e = entry_from_attrs(name, path, attrs);
    if (e.is_link) {
      // A link is a folder when its target is one; a dangling link is not.
      auto target = sftp_stat(sftp, path);
      e.is_dir = target && is_dir(*target);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// STAT follows links, so the entry describes the target, while its name and path are those asked
// for.
std::expected<RemoteEntry, SshError> stat_remote_entry(const Sftp& sftp, std::string_view path) {
  auto attrs = sftp_stat(sftp, path);
  if (!attrs) return std::unexpected(attrs.error());
  return entry_from_attrs(std::string(split_remote_path(path).second), std::string(path), *attrs);
}

std::expected<std::optional<RemoteEntry>, SshError> stat_remote_entry_if_any(const Sftp& sftp, std::string_view path) {
  auto attrs = sftp_stat_if_any(sftp, path);
  if (!attrs) return std::unexpected(attrs.error());
  // An absent path is a success with an empty optional, kept apart from a failure to ask.
  if (!*attrs) return std::optional<RemoteEntry>();
  return entry_from_attrs(std::string(split_remote_path(path).second), std::string(path), **attrs);
}

std::expected<bool, SshError> remote_path_exists(const Sftp& sftp, std::string_view path) {
  auto attrs = sftp_stat_if_any(sftp, path);
  if (!attrs) return std::unexpected(attrs.error());
  return attrs->has_value();
}

std::expected<void, SshError> make_remote_dir(const Sftp& sftp, std::string_view path) { return sftp_make_dir(sftp, path); }

// Sends only the permissions, so size, owner and times stay as they are; type bits in `mode` are
// masked off.
std::expected<void, SshError> chmod_remote(const Sftp& sftp, std::string_view path, std::uint32_t mode) {
  Attrs a;
  a.permissions = mode & 07777;
  return sftp_set_metadata(sftp, path, a);
}

// Drops target_intact. When the old file was left aside, its name is still in the error text.
std::expected<void, SshError> sftp_rename(const Sftp& sftp, std::string_view from, std::string_view to) {
  auto r = rename_keeping_target(sftp, from, to);
  if (!r) return std::unexpected(r.error().error);
  return {};
}

SshError short_read_error(std::string_view path, std::uint64_t got, std::uint64_t size) {
  return SshError::sftp("Failure: " + std::string(path) + ": the read ended after " + std::to_string(got) + " of " +
                        std::to_string(size) + " bytes");
}

std::expected<std::string, SshError> read_remote_file(const std::shared_ptr<Sftp>& sftp, std::string_view path) {
  auto file = sftp_open_file(sftp, path, kOpenRead);
  if (!file) return std::unexpected(file.error());
  std::string out;
  std::optional<std::uint64_t> size;
  // A failed FSTAT does not stop the read; it only means there is no size to check the result
  // against.
  if (auto attrs = (*file)->metadata(); attrs && attrs->size) {
    size = *attrs->size;
    out.reserve(static_cast<size_t>(*size));
  }
  std::vector<std::uint8_t> buf(kSlice);
  for (;;) {
    auto n = (*file)->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  // Only a shorter result is an error. A file that grew while it was read is returned with the
  // added bytes.
  if (size && out.size() < *size) return std::unexpected(short_read_error(path, out.size(), *size));
  return out;
}

// Being irregular or too large is a success with a flag set and no bytes; the attributes are
// filled in either way. `cancel` may be null.
std::expected<BoundedRead, SshError> read_remote_file_bounded(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                              std::uint64_t limit, const std::atomic<bool>* cancel) {
  BoundedRead out;
  auto attrs = sftp_stat(*sftp, path);
  if (!attrs) return std::unexpected(attrs.error());
  out.attrs = *attrs;
  // A device or a pipe is never opened: a FIFO's OPEN alone would hold the server.
  if (!is_regular(*attrs)) {
    out.regular = false;
    return out;
  }
  // An early exit that avoids the OPEN. A missing or outdated size gets past it, so the loop below
  // enforces the limit again.
  if (attrs->size && *attrs->size > limit) {
    out.larger = true;
    return out;
  }
  auto file = sftp_open_file(sftp, path, kOpenRead);
  if (!file) return std::unexpected(file.error());
  if (attrs->size) out.bytes.reserve(static_cast<size_t>(*attrs->size));
  std::vector<std::uint8_t> buf(kSlice);
  for (;;) {
    if (cancel && cancel->load()) return std::unexpected(SshError::cancelled());
    // One byte past the limit tells a file that grew from one that ends there.
    const std::uint64_t room = limit - out.bytes.size() + 1;
    // With a limit of 100 and 100 bytes held, this asks for 1 byte: 0 read means the file ends
    // exactly at the limit, 1 read makes 101 and marks it larger.
    auto n = (*file)->read(std::span(buf.data(), static_cast<size_t>(std::min<std::uint64_t>(buf.size(), room))));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.bytes.append(reinterpret_cast<const char*>(buf.data()), *n);
    if (out.bytes.size() > limit) {
      // A cut-off file is not handed out as if it were whole; the memory is released as well.
      out.bytes.clear();
      out.bytes.shrink_to_fit();
      out.larger = true;
      return out;
    }
  }
  if (attrs->size && out.bytes.size() < *attrs->size)
    return std::unexpected(short_read_error(path, out.bytes.size(), *attrs->size));
  return out;
}

// Truncates at the OPEN, so a later failure leaves the file empty or partly written; a caller who
// needs the old content must hold a copy. Empty `bytes` skips the loop and leaves an empty file.
std::expected<void, SshError> write_remote_file(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                std::span<const std::uint8_t> bytes) {
  auto file = sftp_open_file_with_attrs(sftp, path, kOpenWrite | kOpenCreate | kOpenTruncate, Attrs{});
  if (!file) return std::unexpected(file.error());
  for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
    if (auto w = (*file)->write_all(bytes.subspan(at, std::min(kSlice, bytes.size() - at))); !w)
      return std::unexpected(w.error());
  }
  // Writes are answered late, so a failed one may show up only here; without this result a broken
  // write would pass as done.
  return (*file)->shutdown();
}

// An existing target's bits win over `new_mode`. If the server did not report them, the answer is
// none and not `new_mode`, so no guessed mode is put on an existing file.
std::optional<std::uint32_t> sibling_mode(const std::optional<Attrs>& target, std::optional<std::uint32_t> new_mode) {
  if (target) {
    if (target->permissions) return *target->permissions & 07777;
    return std::nullopt;
  }
  return new_mode;
}

// The exclusive OPEN both checks and claims the name in one step, so an existing file or link is
// not written through. The caller owns the open file and has to remove it on failure.
std::expected<OpenSibling, SshError> open_fresh_sibling(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                        std::string_view suffix, std::optional<std::uint32_t> mode) {
  Attrs attrs;
  // The plain permission bits at creation; set-id and sticky bits only once the bytes are in.
  if (mode) attrs.permissions = *mode & 0777;
  std::optional<SshError> refused;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = hidden_sibling(path, suffix);
    auto file = sftp_open_file_with_attrs(sftp, name, kOpenWrite | kOpenCreate | kOpenExclusive, attrs);
    if (file) return OpenSibling{std::move(name), std::move(*file)};
    // Taken (by another write, or a planted link): another name; otherwise it cannot be had.
    if (sftp_lstat(*sftp, name)) continue;
    return std::unexpected(file.error());
  }
  return std::unexpected(SshError::sftp("Failure: no free name for a temporary file"));
}

// True when this call created the empty file, false when something already holds the path, and an
// error otherwise. The OPEN comes first and the look afterwards only explains its failure, so two
// callers cannot both get true.
std::expected<bool, SshError> create_remote_file(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                 std::optional<std::uint32_t> mode) {
  Attrs attrs;
  if (mode) attrs.permissions = *mode & 0777;
  auto file = sftp_open_file_with_attrs(sftp, path, kOpenWrite | kOpenCreate | kOpenExclusive, attrs);
  if (!file) {
    // The exclusive OPEN fails on anything at the path, a dangling link too.
    auto there = sftp_stat_if_any(*sftp, path, false);
    if (there && *there) return false;
    return std::unexpected(file.error());
  }
  if (auto s = (*file)->shutdown(); !s) return std::unexpected(s.error());
  return true;
}

namespace {

// The new content in a fresh sibling created with `mode`; its path, or the failure.
std::expected<std::string, SshError> write_sibling(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                   std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> mode) {
  auto sibling = open_fresh_sibling(sftp, path, "tmp", mode);
  if (!sibling) return std::unexpected(sibling.error());
  std::optional<SshError> failure;
  for (std::size_t at = 0; at < bytes.size() && !failure; at += kSlice) {
    if (auto w = sibling->file->write_all(bytes.subspan(at, std::min(kSlice, bytes.size() - at))); !w) failure = w.error();
  }
  if (!failure)
    if (auto s = sibling->file->shutdown(); !s) failure = s.error();
  if (failure) {
    // Destroying the file sends its CLOSE before the REMOVE goes out.
    sibling->file.reset();
    (void)sftp_remove_file(*sftp, sibling->path);
    return std::unexpected(*failure);
  }
  return std::move(sibling->path);
}

}  // namespace

// Follows the last part of the path link by link; links among its parent folders are left to the
// server. A path with nothing at it is returned as a success, so writing through a dangling link
// creates the file it names.
std::expected<std::string, SshError> resolve_remote_link(const Sftp& sftp, std::string_view path) {
  std::string at(path);
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    auto attrs = sftp_stat_if_any(sftp, at, false);
    if (!attrs) return std::unexpected(attrs.error());
    if (!*attrs || !is_symlink(**attrs)) return at;
    auto target = sftp_read_link(sftp, at);
    if (!target) return std::unexpected(target.error());
    if (target->empty()) return std::unexpected(SshError::sftp("Failure: " + at + ": the link is empty"));
    // A relative target counts from the folder of the link, not from the session's: /srv/a holding
    // ../b becomes /srv/../b, with the dots left for the server to resolve.
    at = target->front() == '/' ? *target : join_remote_path(split_remote_path(at).first, *target);
  }
  return std::unexpected(SshError::sftp("Failure: " + std::string(path) + ": too many levels of symbolic links"));
}

// Returns the entry of the path asked for, read again after the write. `new_mode` counts only when
// the target does not exist yet.
std::expected<RemoteEntry, SshError> write_remote_file_atomic(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                              std::span<const std::uint8_t> bytes,
                                                              std::optional<std::uint32_t> new_mode) {
  // A link stays a link: the file it names is what gets written.
  auto resolved = resolve_remote_link(*sftp, path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& target = *resolved;
  auto old = sftp_stat_if_any(*sftp, target);
  if (!old) return std::unexpected(old.error());
  const std::optional<std::uint32_t> mode = sibling_mode(*old, new_mode);
  auto temp = write_sibling(sftp, target, bytes, mode);
  if (!temp) {
    // In place, only over a regular file, and only behind a copy of its old bytes.
    if (!*old || !is_regular(**old)) return std::unexpected(temp.error());
    // The old bytes are read in full before the truncating write starts; if they cannot be read,
    // the file is left untouched.
    auto before = read_remote_file(sftp, target);
    if (!before) return std::unexpected(before.error());
    if (auto w = write_remote_file(sftp, target, bytes); !w) {
      const auto* data = reinterpret_cast<const std::uint8_t*>(before->data());
      const bool back = write_remote_file(sftp, target, {data, before->size()}).has_value();
      return std::unexpected(SshError::sftp(w.error().text + (back ? "; the old content was put back"
                                                                   : "; the old content could not be put back")));
    }
    return stat_remote_entry(*sftp, path);
  }
  // The exact bits: the server's umask may have narrowed those of the OPEN.
  if (mode) (void)chmod_remote(*sftp, *temp, *mode);
  // Comes after the chmod, so the target does not appear under its name with narrower bits first.
  auto renamed = rename_keeping_target(*sftp, *temp, target);
  if (!renamed) {
    // The temporary goes only while the target still holds its old content.
    if (renamed.error().target_intact) (void)sftp_remove_file(*sftp, *temp);
    return std::unexpected(renamed.error().error);
  }
  return stat_remote_entry(*sftp, path);
}

// Stops at the first failure, with whatever was deleted by then gone. The path itself is looked at
// with LSTAT, so a link given as root is removed as a link and its target stays.
std::expected<void, SshError> remove_remote_tree(const Sftp& sftp, std::string_view path) {
  // Depth-first with the pending folders on the heap, so no tree is too deep.
  struct Level {
    std::string path;
    std::vector<RemoteEntry> entries;
    size_t next = 0;
  };
  auto attrs = sftp_lstat(sftp, path);
  if (!attrs) return std::unexpected(attrs.error());
  if (!is_dir(*attrs)) return sftp_remove_file(sftp, path);
  std::vector<Level> stack;
  auto listing = list_remote_dir(sftp, path);
  if (!listing) return std::unexpected(listing.error());
  stack.push_back({std::string(path), std::move(*listing), 0});
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.entries.size()) {
      // Reached once every entry is gone, since RMDIR takes only an empty folder.
      if (auto r = sftp_remove_dir(sftp, top.path); !r) return r;
      stack.pop_back();
      continue;
    }
    // `next` advances before the push below, because growing the stack can move its levels and
    // leave `top` dangling. On return to this level the walk goes on with the following entry.
    const RemoteEntry& e = top.entries[top.next++];
    if (e.is_dir && !e.is_link) {
      // Looks again right before going down, as the listing may be old by now: a folder since
      // replaced by a link is not entered but removed as a link.
      auto inner = sftp_lstat(sftp, e.path);
      if (!inner) return std::unexpected(inner.error());
      if (is_dir(*inner)) {
        auto entries = list_remote_dir(sftp, e.path);
        if (!entries) return std::unexpected(entries.error());
        stack.push_back({e.path, std::move(*entries), 0});
        continue;
      }
    }
    if (auto r = sftp_remove_file(sftp, e.path); !r) return r;
  }
  return {};
}

// Changes the root first, taking it for a folder, then each folder's entries. A folder is listed
// after its own chmod, so `dir_mode` must still let this user list and enter it. The first failure
// ends the walk, with earlier changes kept.
std::expected<std::uint64_t, SshError> chmod_remote_tree(const Sftp& sftp, std::string_view root, std::uint32_t dir_mode,
                                                         std::uint32_t file_mode) {
  if (auto r = chmod_remote(sftp, root, dir_mode); !r) return std::unexpected(r.error());
  std::uint64_t count = 1;
  std::vector<std::string> stack = {std::string(root)};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto entries = list_remote_dir(sftp, folder);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& e : *entries) {
      // SETSTAT on a link would change its target, which may lie outside the tree. Links are not
      // counted either: a root with two files and one link gives 3.
      if (e.is_link) continue;
      if (auto r = chmod_remote(sftp, e.path, e.is_dir ? dir_mode : file_mode); !r) return std::unexpected(r.error());
      ++count;
      if (e.is_dir) stack.push_back(e.path);
    }
  }
  return count;
}

}  // namespace core::ssh::sftp
