/*
 * Plans and performs the copy of local files and folders onto a server over SFTP. run_upload first
 * builds the whole plan: plan_upload hands an UploadWalker to the shared planner, which gets
 * folder contents through walk_local_folder. run_plan then receives one callback that makes
 * folders and one that calls upload_file. For each file the order matters: settle the mode, find a
 * resume offset, write, close, set attributes, and only then rename onto the destination. The
 * throttle and the progress record are passed in from outside upload_file, which adds to what they
 * already hold.
 */
#include "core/ssh/transfer/upload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/io.h"
#include "base/utf8.h"
#include "core/ssh/sftp/primitives.h"
#include "core/ssh/transfer/download.h"
#include "core/ssh/transfer/plan.h"
#include "core/ssh/transfer/remote_side.h"

namespace core::ssh::transfer {

namespace sf = sftp;

std::string upload_name(std::string_view local_path) {
  std::string_view p = local_path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // Trailing slashes are gone by now, so "/home/a/" gives "a", while "/" leaves an empty last part
  // and "/home/.." leaves "..". The last two fall back to the whole path as given.
  if (last.empty() || last == "." || last == ".." || p == "/") return base::utf8_lossy(local_path);
  return base::utf8_lossy(last);
}

std::expected<void, SshError> walk_local_folder(const std::string& local, const std::string& remote, TransferPlan& plan) {
  DIR* dir = ::opendir(local.c_str());
  if (!dir) return std::unexpected(SshError::sftp(local_failure(local, errno)));
  struct Item {
    std::string name;
    bool is_dir;
  };
  // All entries are read and the directory is closed before any recursion, so a deep tree holds
  // only one directory open at a time.
  std::vector<Item> items;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = sf::join_remote_path(local, name);
    struct stat st{};
    bool is_dir = false;
    if (d->d_type == DT_DIR) {
      is_dir = true;
    } else if (d->d_type == DT_UNKNOWN) {
      // Some file systems do not report a type. lstat is used so that a link to a folder does not
      // count as a folder; following such links could loop without end. An entry that has vanished
      // is left out.
      if (::lstat(path.c_str(), &st) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    items.push_back({name, is_dir});
  }
  ::closedir(dir);
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
  for (const auto& item : items) {
    const std::string path = sf::join_remote_path(local, item.name);
    // The local path keeps the raw bytes of the name, since the file must be opened by them; only
    // the remote name is turned into valid UTF-8.
    const std::string destination = sf::join_remote_path(remote, base::utf8_lossy(item.name));
    if (item.is_dir) {
      // Added before the recursion, because the plan lists parents ahead of their children.
      plan.folders.push_back(destination);
      if (auto r = walk_local_folder(path, destination, plan); !r) return r;
      continue;
    }
    struct stat st{};
    // stat follows links, so a link to a regular file is planned with the size of the file it
    // points to. A link to a folder, a broken link, a socket or a pipe is passed over without an
    // error.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    plan.files.push_back({path, destination, static_cast<std::uint64_t>(st.st_size)});
  }
  return {};
}

namespace {

// Local sources onto a server.
class UploadWalker final : public detail::PlanWalker {
 public:
  explicit UploadWalker(const sf::Sftp& sftp) : sftp_(sftp) {}
  std::expected<Source, SshError> source(const std::string& path) override {
    struct stat st{};
    // Follows links, so a link to a folder named as a source is walked, unlike one found inside a
    // folder. A source that cannot be read is an error here, not left out.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(SshError::sftp(local_failure(path, errno)));
    return Source{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
  }
  std::string name_of(const std::string& path) override { return upload_name(path); }
  std::expected<Kind, SshError> there(const std::string& destination) override {
    return detail::remote_kind(sftp_, destination);
  }
  std::expected<bool, SshError> taken(const std::string& destination) override {
    return sf::remote_path_exists(sftp_, destination);
  }
  std::string_view where() const override { return " on the server"; }
  std::expected<void, SshError> walk(const std::string& folder, const std::string& destination, TransferPlan& plan) override {
    return walk_local_folder(folder, destination, plan);
  }

 private:
  const sf::Sftp& sftp_;
};

}  // namespace

std::expected<TransferPlan, SshError> plan_upload(const std::vector<std::string>& sources, const std::string& target,
                                                  OnConflict on_conflict, const sf::Sftp& sftp) {
  UploadWalker walker(sftp);
  return detail::plan_transfer(sources, target, on_conflict, walker);
}

bool partial_upload_matches(const std::shared_ptr<sf::Sftp>& sftp, int local_fd, const std::string& partial,
                            std::uint64_t size) {
  // n is never larger than size, so size - n cannot wrap. For 1,000,000 bytes, the 65,536 from
  // offset 934,464 on are compared; for 100 bytes, all of them.
  const std::uint64_t n = std::min(size, kTailCheck);
  std::vector<std::uint8_t> mine(n), theirs(n);
  // Reads at a given position and leaves the descriptor's own offset alone; upload_file relies on
  // that when it then reads from the start.
  if (!base::pread_exact(local_fd, mine, size - n)) return false;
  auto remote = sf::sftp_open_file(sftp, partial, sf::kOpenRead);
  if (!remote) return false;
  auto got = (*remote)->read_at(size - n, theirs);
  (void)(*remote)->shutdown();
  // A short read counts as a mismatch, since the rest of `theirs` would still hold its initial
  // zeros.
  return got && *got == n && mine == theirs;
}

namespace {

std::expected<std::uint64_t, SshError> upload_file(const std::shared_ptr<sf::Sftp>& sftp, const PlannedFile& file,
                                                   const EngineContext& context, TransferThrottle& throttle,
                                                   TransferProgress& progress) {
  // Bytes counted before this file. Progress is set to base + done rather than increased, so a
  // resumed file counts its offset at once: base 5,000 and offset 262,144 make the first message
  // 267,144.
  const std::uint64_t base = progress.bytes_done;
  const auto local_error = [&](const base::IoError& e) { return SshError::sftp(base::utf8_lossy(file.source) + ": " + e.display()); };
  auto in = base::open_fd(file.source, O_RDONLY);
  if (!in) return std::unexpected(local_error(in.error()));
  struct stat st{};
  // Asks the open descriptor, not the path, so size, mode and dates belong to the very file being
  // read.
  if (::fstat(in->get(), &st) != 0) return std::unexpected(local_error(base::IoError::last_os_error()));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // A failed query ends the upload before anything is written; a destination that does not exist
  // is no error and leaves existing_mode empty.
  auto existing = sf::sftp_stat_if_any(*sftp, file.destination);
  if (!existing) return std::unexpected(existing.error());
  const std::optional<std::uint32_t> existing_mode =
      *existing && (*existing)->permissions ? std::optional(*(*existing)->permissions) : std::nullopt;
  // An owner-only local file stays owner-only on the server from its first byte on.
  const std::optional<std::uint32_t> mode = copy_mode(existing_mode, st.st_mode & 07777, false);
  const std::string partial = partial_path(file.destination);

  std::uint64_t offset = 0;
  if (context.options.resume) {
    // The size alone does not prove that the partial file came from this source, so its tail must
    // match too; otherwise the upload starts again at 0.
    if (auto s = detail::resumable_size(*sftp, partial, size); s && partial_upload_matches(sftp, in->get(), partial, *s))
      offset = *s;
  }
  bool in_partial = true;
  auto remote = detail::open_partial(sftp, partial, offset, mode);
  if (!remote) {
    // No file can be made in that folder: write the destination itself.
    in_partial = false;
    // The destination is truncated below, so an offset found in the partial file no longer
    // applies. The local descriptor has not been moved yet and still stands at 0.
    offset = 0;
    sf::Attrs create;
    if (mode) create.permissions = *mode & 0777;
    // An existing file written in place is narrowed before its old bytes go.
    if (existing_mode && mode && *mode != *existing_mode)
      if (auto r = sf::chmod_remote(*sftp, file.destination, *mode); !r) return std::unexpected(r.error());
    remote = sf::sftp_open_file_with_attrs(sftp, file.destination, sf::kOpenWrite | sf::kOpenCreate | sf::kOpenTruncate, create);
    if (!remote) return std::unexpected(remote.error());
  }

  std::optional<SshError> failure;
  std::uint64_t done = offset;
  if (offset > 0) {
    (*remote)->seek(offset);
    // Both sides must start at the same offset, or the remote bytes would land in the wrong place.
    if (::lseek(in->get(), static_cast<off_t>(offset), SEEK_SET) < 0) failure = local_error(base::IoError::last_os_error());
  }
  std::vector<std::uint8_t> buffer(kChunkSize);
  if (!failure) {
    progress.bytes_done = base + done;
    context.offer(progress);
  }
  while (!failure) {
    // Checked once per chunk; a cancel during the throttle's sleep is seen here on the next turn,
    // before more is read.
    if (context.cancelled()) {
      failure = SshError::cancelled();
      break;
    }
    const ssize_t n = ::read(in->get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = local_error(base::IoError::last_os_error());
      break;
    }
    if (n == 0) break;
    if (auto w = (*remote)->write_all(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n))); !w) {
      failure = w.error();
      break;
    }
    done += static_cast<std::uint64_t>(n);
    progress.bytes_done = base + done;
    context.offer(progress);
    // Only bytes written in this run are counted, so the part skipped by a resume costs no waiting
    // time.
    throttle_transfer(throttle, static_cast<std::uint64_t>(n), *context.clock, context.cancel);
  }
  if (!failure) {
    // A write can still fail at the close, so the file counts as written only once this succeeds.
    if (auto closed = (*remote)->shutdown(); !closed) failure = closed.error();
  } else {
    // The writes still on their way land before the failure is told, so that the partial
    // file a resume continues no longer changes.
    (void)(*remote)->shutdown();
  }
  remote->reset();
  if (failure) {
    // With resume on, the partial file survives an error so that a later run can continue it, but
    // a cancel removes it. Without resume it is removed either way. A destination written in place
    // is left as it is.
    if (in_partial && (!context.options.resume || failure->kind == SshError::Kind::Cancelled))
      (void)sf::sftp_remove_file(*sftp, partial);
    return std::unexpected(*failure);
  }
  sf::Attrs attrs;
  if (in_partial || mode != existing_mode) attrs.permissions = mode;
  if (context.options.keep_dates) {
    if (auto times = sf::local_file_times(st)) {
      attrs.atime = times->first;
      attrs.mtime = times->second;
    }
  }
  // Comes after the last write, which would change the modification time again, and before the
  // rename, so the file appears under its final name with mode and dates set. A failure here does
  // not fail the upload.
  if (attrs.permissions || attrs.mtime) (void)sf::sftp_set_metadata(*sftp, in_partial ? partial : file.destination, attrs);
  if (in_partial) {
    // Until this step the old destination keeps its content. If the rename fails, the partial file
    // is removed even with resume on.
    if (auto r = sf::sftp_rename(*sftp, partial, file.destination); !r) {
      (void)sf::sftp_remove_file(*sftp, partial);
      return std::unexpected(r.error());
    }
  }
  return size;
}

}  // namespace

std::expected<TransferResult, SshError> run_upload(const std::vector<std::string>& sources, const std::string& target,
                                                   OnConflict on_conflict, const std::shared_ptr<sf::Sftp>& sftp,
                                                   const EngineContext& context) {
  auto plan = plan_upload(sources, target, on_conflict, *sftp);
  if (!plan) return std::unexpected(plan.error());
  // The callbacks capture locals and parameters by reference, so they are valid only during this
  // call.
  return detail::run_plan(
      *plan, context,
      [&](const std::string& folder) { return detail::ensure_remote_folder(*sftp, folder, "is a file on the server"); },
      [&](const PlannedFile& file, TransferThrottle& throttle, TransferProgress& progress) {
        return upload_file(sftp, file, context, throttle, progress);
      },
      false);
}

}  // namespace core::ssh::transfer
