/*
 * Copies files and folders from one server to another, with the data passing through a buffer in
 * this process. run_server_copy has the plan made through ServerCopyWalker, which reads sources on
 * one session and checks destinations on the other, then lets run_plan call back for folders and
 * files. copy_file fills a partial file on the receiving server, closes it, sets its metadata and
 * renames it last, so that the destination's name never stands for a half-written copy. Progress
 * and throttle are shared by all files of a run.
 */
#include "core/ssh/transfer/server_copy.h"

#include <algorithm>

#include "core/ssh/sftp/primitives.h"
#include "core/ssh/transfer/plan.h"
#include "core/ssh/transfer/remote_side.h"

namespace core::ssh::transfer {

namespace sf = sftp;

namespace {

std::expected<std::uint64_t, SshError> copy_file(const std::shared_ptr<sf::Sftp>& from, const std::shared_ptr<sf::Sftp>& to,
                                                 const PlannedFile& file, const EngineContext& context,
                                                 TransferThrottle& throttle, TransferProgress& progress) {
  // The bytes of the files before this one; progress is always this base plus what the current
  // file holds.
  const std::uint64_t base = progress.bytes_done;
  auto source = sf::sftp_open_file(from, file.source, sf::kOpenRead);
  if (!source) return std::unexpected(source.error());
  auto attrs = sf::sftp_stat(*from, file.source);
  // A failed STAT does not end the copy. The size is then 0, which rules out a resume, and neither
  // dates nor permissions are taken from the source.
  const std::uint64_t size = attrs && attrs->size ? *attrs->size : 0;
  auto existing = sf::sftp_stat_if_any(*to, file.destination);
  if (!existing) return std::unexpected(existing.error());
  // The permissions of a file about to be replaced and those of the source both go into the
  // choice; either may be missing.
  const std::optional<std::uint32_t> mode =
      copy_mode(*existing && (*existing)->permissions ? std::optional(*(*existing)->permissions) : std::nullopt,
                attrs && attrs->permissions ? std::optional(*attrs->permissions) : std::nullopt, true);
  const std::string partial = partial_path(file.destination);

  std::uint64_t offset = 0;
  if (context.options.resume && size > 0) {
    if (auto s = detail::resumable_size(*to, partial, size)) {
      // The partial file's last n bytes must equal the same range of the source. For a partial of
      // 1000 bytes and n = 100, both sides are read from 900. When the partial is smaller than
      // kTailCheck, n is its full length.
      const std::uint64_t n = std::min(*s, kTailCheck);
      std::vector<std::uint8_t> mine(n), theirs(n);
      // A read handle of its own, shut down before the partial is opened again for writing. If it
      // cannot be opened, the offset stays 0 and the copy starts over.
      if (auto check = sf::sftp_open_file(to, partial, sf::kOpenRead)) {
        auto a = (*source)->read_at(*s - n, mine);
        auto b = (*check)->read_at(*s - n, theirs);
        (void)(*check)->shutdown();
        // Both reads must be full as well as equal: after a short read the rest of the buffers
        // would still be zeros and could match by accident.
        if (a && b && *a == n && *b == n && mine == theirs) offset = *s;
      }
    }
  }
  auto out = detail::open_partial(to, partial, offset, mode);
  if (!out) return std::unexpected(out.error());
  (*source)->seek(offset);
  // open_partial leaves the handle at the start, so a continued file needs this seek, or the new
  // bytes would overwrite its beginning. Source and copy must stand at the same offset.
  if (offset > 0) (*out)->seek(offset);

  std::optional<SshError> failure;
  std::uint64_t done = offset;
  progress.bytes_done = base + done;
  context.offer(progress);
  std::vector<std::uint8_t> buffer(kChunkSize);
  for (;;) {
    if (context.cancelled()) {
      failure = SshError::cancelled();
      break;
    }
    auto n = (*source)->read(buffer);
    if (!n) {
      failure = n.error();
      break;
    }
    // No bytes means the end of the source; the size check after the loop tells a complete read
    // from a short one.
    if (*n == 0) break;
    if (auto w = (*out)->write_all(std::span<const std::uint8_t>(buffer.data(), *n)); !w) {
      failure = w.error();
      break;
    }
    done += *n;
    progress.bytes_done = base + done;
    context.offer(progress);
    throttle_transfer(throttle, *n, *context.clock, context.cancel);
  }
  // A read that ended before the size STAT gave never passes for the whole file.
  if (!failure && done < size) failure = sf::short_read_error(file.source, done, size);
  if (!failure) {
    // write_all may return with writes still on their way, so a refused write can show up only
    // here. Its result therefore decides over success, and the rename must wait for it.
    if (auto closed = (*out)->shutdown(); !closed) failure = closed.error();
  } else {
    // The writes still on their way land before the failure is told, so that the partial
    // file a resume continues no longer changes.
    (void)(*out)->shutdown();
  }
  // Both handles are gone before the partial file is removed or renamed.
  out->reset();
  source->reset();
  if (failure) {
    // With resume on, a failure leaves the partial file for a later run to continue; a cancel
    // removes it regardless.
    if (!context.options.resume || failure->kind == SshError::Kind::Cancelled) (void)sf::sftp_remove_file(*to, partial);
    return std::unexpected(*failure);
  }
  // Set once all writes have landed, as a later write would change the modification time again.
  // The permissions are sent here too because a server may narrow those given at creation. A
  // refusal is ignored and the copy still counts.
  sf::Attrs set;
  set.permissions = mode;
  if (context.options.keep_dates && attrs && attrs->mtime) {
    set.mtime = *attrs->mtime;
    set.atime = attrs->atime.value_or(*attrs->mtime);
  }
  (void)sf::sftp_set_metadata(*to, partial, set);
  // Unlike a failure while copying, a failed rename removes the partial file even with resume on.
  if (auto r = sf::sftp_rename(*to, partial, file.destination); !r) {
    (void)sf::sftp_remove_file(*to, partial);
    return std::unexpected(r.error());
  }
  return size;
}

}  // namespace

// "/srv/logs/" gives "logs", and a path of slashes alone gives an empty name. The name stays as
// the server spells it, with no change to valid UTF-8.
std::string server_copy_name(std::string_view remote_path) {
  while (!remote_path.empty() && remote_path.back() == '/') remote_path.remove_suffix(1);
  const std::size_t slash = remote_path.rfind('/');
  if (slash != std::string_view::npos) remote_path.remove_prefix(slash + 1);
  return std::string(remote_path);
}

namespace {

// Sources on one server onto another.
class ServerCopyWalker final : public detail::PlanWalker {
 public:
  // Both sessions are held by reference and must outlive the walker. Sources are looked up and
  // walked on from_, destinations on to_; swapping the two would check conflicts on the wrong
  // server.
  ServerCopyWalker(const sf::Sftp& from, const sf::Sftp& to) : from_(from), to_(to) {}
  std::expected<Source, SshError> source(const std::string& path) override {
    auto entry = sf::stat_remote_entry(from_, path);
    if (!entry) return std::unexpected(entry.error());
    return Source{entry->is_dir, entry->size};
  }
  std::string name_of(const std::string& path) override { return server_copy_name(path); }
  std::expected<Kind, SshError> there(const std::string& destination) override {
    return detail::remote_kind(to_, destination);
  }
  std::expected<bool, SshError> taken(const std::string& destination) override {
    return sf::remote_path_exists(to_, destination);
  }
  std::string_view where() const override { return " on the other server"; }
  std::expected<void, SshError> walk(const std::string& folder, const std::string& destination, TransferPlan& plan) override {
    return detail::walk_remote_folder(from_, folder, destination, plan);
  }

 private:
  const sf::Sftp& from_;
  const sf::Sftp& to_;
};

}  // namespace

std::expected<TransferPlan, SshError> plan_server_copy(const std::vector<std::string>& sources, const std::string& target,
                                                       OnConflict on_conflict, const sf::Sftp& from, const sf::Sftp& to) {
  ServerCopyWalker walker(from, to);
  return detail::plan_transfer(sources, target, on_conflict, walker);
}

std::expected<TransferResult, SshError> run_server_copy(const std::vector<std::string>& sources, const std::string& target,
                                                        OnConflict on_conflict, const std::shared_ptr<sf::Sftp>& from,
                                                        const std::shared_ptr<sf::Sftp>& to, const EngineContext& context) {
  // Planned in full before the first folder is made, so a refused conflict leaves the receiving
  // server unchanged.
  auto plan = plan_server_copy(sources, target, on_conflict, *from, *to);
  if (!plan) return std::unexpected(plan.error());
  return detail::run_plan(
      *plan, context,
      [&](const std::string& folder) { return detail::ensure_remote_folder(*to, folder, "is a file on the other server"); },
      [&](const PlannedFile& file, TransferThrottle& throttle, TransferProgress& progress) {
        return copy_file(from, to, file, context, throttle, progress);
      },
      false);
}

}  // namespace core::ssh::transfer
