// The SFTP save back of a document of a server. The local copy lives in a folder only this
// user can enter, so no other local user reads the document or plants a link that the save
// would write through; the remote sibling has a random name and is opened exclusive, so
// nothing planted beside the file is written through either.
#include "app/large/save_back.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "app/lib/private_files.h"
#include "app/ssh/ssh.h"
#include "core/ssh/sftp/primitives.h"
#include "core/ssh/ssh_error.h"
#include "large/session/status.h"
#include "large/session/whole_save.h"

namespace app::large {

namespace {

namespace sftp = core::ssh::sftp;
using core::ssh::SshError;

constexpr std::size_t kUploadChunk = 262'144;

struct Upload {
  std::optional<SshError> error;
  // Whether the remote file itself was being written when the upload failed.
  bool in_place = false;
};

std::string local_failure(const std::string& path, int err) { return path + ": " + base::os_error_text(err); }

// The new content into the file at `path` on the server, through a fresh sibling renamed over
// it, or in place when the folder refuses a sibling.
Upload upload_local_file(const std::shared_ptr<sftp::Sftp>& session, const std::string& local, const std::string& path,
                         SaveProgress& progress, std::uint64_t base, const SaveBackOptions& options) {
  Upload out;
  const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    out.error = SshError::sftp(local_failure(local, errno));
    return out;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  auto old = sftp::sftp_stat_if_any(*session, path);
  if (!old) {
    out.error = old.error();
    return out;
  }
  // The sibling is created with the file's own bits, never wider, before a byte arrives.
  const std::optional<std::uint32_t> mode = sftp::sibling_mode(*old, std::nullopt);
  std::optional<std::string> sibling;
  std::unique_ptr<sftp::RemoteFile> file;
  if (auto opened = sftp::open_fresh_sibling(session, path, "tmp", mode)) {
    file = std::move(opened->file);
    sibling = std::move(opened->path);
  }
  if (!file) {
    auto opened =
        sftp::sftp_open_file_with_attrs(session, path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate, sftp::Attrs{});
    if (!opened) {
      out.error = SshError::sftp(opened.error().kind == SshError::Kind::Sftp ? opened.error().text
                                                                              : core::ssh::fmt_ssh_error(opened.error()));
      return out;
    }
    file = std::move(*opened);
    out.in_place = true;
  }

  std::uint64_t sent = 0;
  progress.written = base + sent;
  std::vector<std::uint8_t> buffer(kUploadChunk);
  for (;;) {
    if (progress.cancel) {
      out.error = SshError::cancelled();
      break;
    }
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = SshError::sftp(local_failure(local, errno));
      break;
    }
    if (n == 0) {
      if (auto s = file->shutdown(); !s) out.error = s.error();
      break;
    }
    if (auto w = file->write_all(std::span(buffer.data(), static_cast<std::size_t>(n))); !w) {
      out.error = w.error();
      break;
    }
    sent += static_cast<std::uint64_t>(n);
    progress.written = base + sent;
    if (options.on_upload) options.on_upload(local);
  }
  file.reset();
  if (out.error) {
    if (sibling) (void)sftp::sftp_remove_file(*session, *sibling);
    return out;
  }
  if (!sibling) return out;
  if (mode) (void)sftp::chmod_remote(*session, *sibling, *mode);
  if (auto r = sftp::sftp_rename(*session, *sibling, path); !r) {
    // The sibling goes only while the file is still there; otherwise it is the only whole copy.
    if (sftp::sftp_lstat(*session, path))
      (void)sftp::sftp_remove_file(*session, *sibling);
    else
      r.error().text += "; the saved content is in " + *sibling;
    out.error = r.error();
  }
  return out;
}

bool changed(const sftp::RemoteEntry& entry, const RemoteLink& link) {
  if (entry.size != link.size) return true;
  if (!link.modified) return false;
  return !entry.modified || *entry.modified != *link.modified;
}

}  // namespace

std::expected<std::string, CommandError> remote_save_folder(const std::optional<std::string>& temp_dir) {
  std::string base;
  if (temp_dir) {
    base = *temp_dir;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  return private_temp_folder(base, "kiv-code-remote-save-" + std::to_string(::getuid()));
}

std::expected<bool, CommandError> save_back_over_sftp(Sessions& sessions, ssh::Ssh& ssh, std::uint64_t id,
                                                      const RemoteLink& link,
                                                      std::shared_ptr<::large::LargeSession> session,
                                                      std::shared_ptr<SaveProgress> progress,
                                                      const RemoteOpenLimits& limits, const SaveBackOptions& options) {
  auto folder = remote_save_folder(options.temp_dir);
  if (!folder) return std::unexpected(folder.error());
  const std::string local =
      sftp::join_remote_path(*folder, std::to_string(id) + "-" + std::to_string(::getpid()) + ".part");
  // Made 0600 first: the written copy takes the permission bits of the file it replaces.
  {
    const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(core::io_error_to_command_error(errno));
    (void)::fchmod(fd, 0600);
    ::close(fd);
  }
  const std::uint64_t total = ::large::index_status(*session).total_bytes;
  if (total > 0) progress->total = 2 * total;
  std::atomic<std::uint64_t> range_total{0};
  auto written = ::large::write_range_to_file(*session, 0, total, local, {&progress->written, &range_total, &progress->cancel});
  if (!written) {
    (void)::unlink(local.c_str());
    return std::unexpected(core::save_error_to_command_error(written.error()));
  }
  (void)::chmod(local.c_str(), 0600);

  bool keep_local = false;
  auto remote = [&]() -> std::expected<void, CommandError> {
    auto live = ssh::lookup_ssh_session(ssh, link.connection);
    if (!live) return std::unexpected(live.error());
    if (!(*live)->sftp) return std::unexpected(CommandError("ssh.offline", "not connected: " + link.connection));
    auto entry = sftp::stat_remote_entry(*(*live)->sftp, link.remote_path);
    if (!entry) return std::unexpected(core::ssh::command_error_from_ssh(entry.error()));
    if (changed(*entry, link))
      return std::unexpected(CommandError("save.changedOutside", "the file changed on the server", link.remote_path));
    auto upload_session = sftp::open_sftp((*live)->connection);
    if (!upload_session) return std::unexpected(core::ssh::command_error_from_ssh(upload_session.error()));
    // A link on the server stays a link: the file it names is written.
    auto target = sftp::resolve_remote_link(**upload_session, link.remote_path);
    if (!target) {
      sftp::close_sftp_session(*upload_session);
      return std::unexpected(core::ssh::command_error_from_ssh(target.error()));
    }
    auto up = upload_local_file(*upload_session, local, *target, *progress, total, options);
    sftp::close_sftp_session(*upload_session);
    if (!up.error) return {};
    if (!up.in_place) return std::unexpected(core::ssh::command_error_from_ssh(*up.error));
    // The file on the server is now incomplete: the local copy is the only whole one.
    keep_local = true;
    auto e = core::ssh::command_error_from_ssh(*up.error);
    e.message += "; the saved content is kept in " + local;
    e.detail = e.detail ? *e.detail + "; the saved content is kept in " + local : local;
    return std::unexpected(std::move(e));
  }();
  if (!keep_local) (void)::unlink(local.c_str());
  if (!remote) return std::unexpected(remote.error());

  auto reopened = open_remote_document(std::nullopt, ssh, link.connection, link.remote_path, nullptr, limits);
  if (!reopened) return std::unexpected(reopened.error());
  replace_large_session(sessions, id, reopened->session);
  std::lock_guard lock(sessions.links_mutex);
  if (auto it = sessions.links.find(id); it != sessions.links.end()) {
    it->second.size = reopened->size;
    it->second.modified = reopened->modified;
  }
  return true;
}

}  // namespace app::large
