/*
 * Copies files and folders from a server into a local folder. run_download first has the whole
 * plan made through DownloadWalker, then hands run_plan one callback that makes a folder and one
 * that copies a file. download_file writes into a partial file and renames it over the destination
 * only once the content is complete and closed, so a failed copy leaves an existing destination as
 * it was. One progress and one throttle pass through all files of a run, so each file adds to what
 * the earlier ones counted.
 */
#include "core/ssh/transfer/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/io.h"
#include "base/user_file.h"
#include "base/utf8.h"
#include "core/ssh/sftp/primitives.h"
#include "core/ssh/transfer/plan.h"
#include "core/ssh/transfer/remote_side.h"

namespace core::ssh::transfer {

namespace {

std::string replace_slashes(std::string name) {
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// What lies at a local path, links followed: none, a folder, something else.
enum class LocalKind { None, Folder, Other };
LocalKind local_kind(const std::string& path) {
  struct stat st{};
  // Any failed stat counts as nothing there, a link whose target is missing included.
  if (::stat(path.c_str(), &st) != 0) return LocalKind::None;
  return S_ISDIR(st.st_mode) ? LocalKind::Folder : LocalKind::Other;
}

// Compares the last n bytes of the partial file with the same range on the server, to tell whether
// the partial is the beginning of this file. A partial shorter than kTailCheck is compared whole;
// n never exceeds size, so size - n cannot wrap. A failed or short read on either side counts as
// no match, and the download then starts over.
bool resume_tail_matches(sftp::RemoteFile& remote, const std::string& partial, std::uint64_t size) {
  const std::uint64_t n = std::min(size, kTailCheck);
  std::vector<std::uint8_t> mine(n), theirs(n);
  bool same = false;
  auto fd = base::open_fd(partial, O_RDONLY | O_NOFOLLOW);
  if (fd && base::pread_exact(fd->get(), mine, size - n)) {
    auto got = remote.read_at(size - n, theirs);
    same = got && *got == n && mine == theirs;
  }
  // Back to the start for a caller that finds no match and reads from byte 0; one that resumes
  // seeks to its own offset.
  remote.seek(0);
  return same;
}

std::expected<std::uint64_t, SshError> download_file(const std::shared_ptr<sftp::Sftp>& sftp, const PlannedFile& file,
                                                     const EngineContext& context, TransferThrottle& throttle,
                                                     TransferProgress& progress) {
  // Progress is set from this base, not added up: with 500 bytes done before, a resume at 200 and
  // a first chunk of 100, it goes to 700, then 800.
  const std::uint64_t base = progress.bytes_done;
  const std::string shown = base::utf8_lossy(file.destination);
  // STAT before OPEN: a named pipe's OPEN alone would hold the server's SFTP.
  auto attrs = sftp::sftp_stat(*sftp, file.source);
  if (!attrs) return std::unexpected(attrs.error());
  // The mask keeps the file type bits: 0100644 gives 0100000, a regular file, while a folder's
  // 0040755 gives 0040000 and is refused. Missing permissions are refused too, as the type is then
  // unknown.
  if (!attrs->permissions || (*attrs->permissions & 0170000) != 0100000) {
    const std::string_view kind = base::file_kind_text(attrs->permissions.value_or(0));
    return std::unexpected(SshError::sftp(base::utf8_lossy(file.source) + ": " +
                                          std::string(kind.empty() ? "is not a regular file" : kind)));
  }
  auto remote = sftp::sftp_open_file(sftp, file.source, sftp::kOpenRead);
  if (!remote) return std::unexpected(remote.error());
  // Without a size from the server this is 0, and no partial file is continued, since one must
  // hold at least 1 byte and at most remote_size.
  const std::uint64_t remote_size = attrs && attrs->size ? *attrs->size : 0;
  const std::string partial = partial_path(file.destination);

  // Stays 0, a fresh start, unless every check of the resume passes.
  std::uint64_t offset = 0;
  if (context.options.resume) {
    struct stat st{};
    // Only a regular file of our own making is continued; a link in its place is not followed.
    if (::lstat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1 &&
        static_cast<std::uint64_t>(st.st_size) <= remote_size &&
        resume_tail_matches(**remote, partial, static_cast<std::uint64_t>(st.st_size)))
      offset = static_cast<std::uint64_t>(st.st_size);
  }
  const auto local_error = [&](int err) { return SshError::sftp(local_failure(shown, err)); };
  const auto io_error = [&](const base::IoError& e) { return SshError::sftp(shown + ": " + e.display()); };
  base::UniqueFd out;
  // A server file open to its owner only is never wider open here, not even while it arrives.
  const bool owner_only = attrs && attrs->permissions && (*attrs->permissions & 077) == 0;
  // A file that is replaced keeps its own bits, though never open to others more than the
  // server's file is.
  std::optional<mode_t> kept_mode;
  if (struct stat there{}; ::stat(file.destination.c_str(), &there) == 0 && S_ISREG(there.st_mode)) {
    mode_t bits = there.st_mode & 0777;
    // The owner's bits stay as they are; those of group and others survive only where the server's
    // file has them too. A local 0664 against a server's 0640 is masked with 0740 and becomes
    // 0640.
    if (attrs->permissions) bits &= 0700 | (*attrs->permissions & 077);
    kept_mode = bits;
  }
  if (offset > 0) {
    auto fd = base::open_fd(partial, O_WRONLY | O_NOFOLLOW);
    if (!fd) return std::unexpected(io_error(fd.error()));
    // The bits are narrowed before more content is added, and through the open descriptor, so that
    // the change hits the very file being written.
    if (kept_mode) {
      if (::fchmod(fd->get(), *kept_mode) != 0) return std::unexpected(local_error(errno));
    } else if (owner_only) {
      struct stat st{};
      if (::fstat(fd->get(), &st) != 0 || ::fchmod(fd->get(), st.st_mode & 0700) != 0) return std::unexpected(local_error(errno));
    }
    // The local descriptor and the remote handle must stand at the same offset, or the new bytes
    // would land in the wrong place.
    if (::lseek(fd->get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(local_error(errno));
    out = std::move(*fd);
    (*remote)->seek(offset);
  } else {
    // A fresh partial file replaces whatever had the name, a planted link included.
    ::unlink(partial.c_str());
    // O_EXCL makes the open fail if the name has come back since the unlink. Without bits to keep,
    // an owner-only source gets 0600 from the first moment and others get 0666 less the umask.
    auto fd = base::open_fd(partial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kept_mode ? *kept_mode : owner_only ? 0600 : 0666);
    if (!fd) return std::unexpected(io_error(fd.error()));
    // The exact bits: the umask may have narrowed those of the open.
    if (kept_mode && ::fchmod(fd->get(), *kept_mode) != 0) {
      // Saved first, because closing and unlinking may overwrite errno.
      const int err = errno;
      fd->reset();
      ::unlink(partial.c_str());
      return std::unexpected(local_error(err));
    }
    out = std::move(*fd);
  }

  std::uint64_t position = offset;
  progress.bytes_done = base + position;
  context.offer(progress);
  std::vector<std::uint8_t> buffer(kChunkSize);
  std::optional<SshError> failure;
  for (;;) {
    // Checked once per chunk, so a cancel takes effect between two chunks, not within one.
    if (context.cancelled()) {
      failure = SshError::cancelled();
      break;
    }
    auto n = (*remote)->read(buffer);
    if (!n) {
      failure = n.error();
      break;
    }
    // A read of no bytes is the end of the file; whether it came too early is judged after the
    // loop.
    if (*n == 0) break;
    if (auto w = base::write_all(out.get(), std::span<const std::uint8_t>(buffer.data(), *n)); !w) {
      failure = io_error(w.error());
      break;
    }
    position += *n;
    progress.bytes_done = base + position;
    context.offer(progress);
    // The throttle is the run's, not the file's, so the limit holds across many small files as
    // well.
    throttle_transfer(throttle, *n, *context.clock, context.cancel);
  }
  // A read that ended before the size STAT gave never passes for the whole file.
  if (!failure && position < remote_size) failure = sftp::short_read_error(file.source, position, remote_size);
  remote->reset();
  if (failure) {
    out.reset();
    // A partial file outlives a failure only when resume is on, for a later run to continue. A
    // cancel removes it in either case.
    if (!context.options.resume || failure->kind == SshError::Kind::Cancelled) ::unlink(partial.c_str());
    return std::unexpected(*failure);
  }
  // Set after the last write, which would change the modification time again, and before the
  // close, as futimens needs the descriptor. A missing access time takes the modification time.
  // The result is ignored: dates that cannot be set do not fail the download.
  if (context.options.keep_dates && attrs && attrs->mtime) {
    const timespec times[2] = {{static_cast<time_t>(attrs->atime.value_or(*attrs->mtime)), 0},
                               {static_cast<time_t>(*attrs->mtime), 0}};
    (void)::futimens(out.get(), times);
  }
  // Some file systems report a failed write only at close, so the file may not take its final name
  // before this succeeds.
  if (const int err = out.close(); err != 0) {
    ::unlink(partial.c_str());
    return std::unexpected(local_error(err));
  }
  // Replaces an existing destination in one step: whoever opens that path gets the old file or the
  // complete new one.
  if (::rename(partial.c_str(), file.destination.c_str()) != 0) {
    const int err = errno;
    ::unlink(partial.c_str());
    return std::unexpected(local_error(err));
  }
  return position;
}

}  // namespace

std::string local_failure(std::string_view path, int err) {
  return base::utf8_lossy(path) + ": " + base::os_error_text(err);
}

// "/srv/logs/" gives "logs"; a path of slashes alone gives an empty name.
std::string safe_local_name(std::string_view remote_path) {
  while (!remote_path.empty() && remote_path.back() == '/') remote_path.remove_suffix(1);
  const std::size_t slash = remote_path.rfind('/');
  if (slash != std::string_view::npos) remote_path.remove_prefix(slash + 1);
  return replace_slashes(std::string(remote_path));
}

namespace {

// Sources on a server into a local folder.
class DownloadWalker final : public detail::PlanWalker {
 public:
  // Holds only a reference, so the session must outlive the walker; plan_download keeps the walker
  // on its stack for one call.
  explicit DownloadWalker(const sftp::Sftp& sftp) : sftp_(sftp) {}
  std::expected<Source, SshError> source(const std::string& path) override {
    auto entry = sftp::stat_remote_entry(sftp_, path);
    if (!entry) return std::unexpected(entry.error());
    return Source{entry->is_dir, entry->size};
  }
  std::string name_of(const std::string& path) override { return safe_local_name(path); }
  std::expected<Kind, SshError> there(const std::string& destination) override {
    switch (local_kind(destination)) {
      case LocalKind::None: return Kind::None;
      case LocalKind::Folder: return Kind::Folder;
      case LocalKind::Other: break;
    }
    return Kind::Other;
  }
  std::expected<bool, SshError> taken(const std::string& destination) override {
    return local_kind(destination) != LocalKind::None;
  }
  std::string_view where() const override { return " here"; }
  std::string shown(const std::string& destination) const override { return base::utf8_lossy(destination); }
  std::expected<void, SshError> walk(const std::string& folder, const std::string& destination, TransferPlan& plan) override {
    return detail::walk_remote_folder(sftp_, folder, destination, plan);
  }

 private:
  const sftp::Sftp& sftp_;
};

}  // namespace

std::expected<TransferPlan, SshError> plan_download(const std::vector<std::string>& sources, const std::string& target,
                                                    OnConflict on_conflict, const sftp::Sftp& sftp) {
  DownloadWalker walker(sftp);
  return detail::plan_transfer(sources, target, on_conflict, walker);
}

std::expected<TransferResult, SshError> run_download(const std::vector<std::string>& sources, const std::string& target,
                                                     OnConflict on_conflict, const std::shared_ptr<sftp::Sftp>& sftp,
                                                     const EngineContext& context) {
  // The plan is complete before anything local is touched, so a refused conflict or an unreadable
  // source leaves the target folder unchanged.
  auto plan = plan_download(sources, target, on_conflict, *sftp);
  if (!plan) return std::unexpected(plan.error());
  return detail::run_plan(
      *plan, context,
      [](const std::string& folder) -> std::expected<void, SshError> {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // create_directories sets no error for a folder that is already there, so existing folders
        // pass. Should ec be clear and the path still be no folder, the error is told as EEXIST.
        if (ec || local_kind(folder) != LocalKind::Folder)
          return std::unexpected(SshError::sftp(local_failure(folder, ec ? ec.value() : EEXIST)));
        return {};
      },
      [&](const PlannedFile& file, TransferThrottle& throttle, TransferProgress& progress) {
        return download_file(sftp, file, context, throttle, progress);
      },
      true);
}

}  // namespace core::ssh::transfer
