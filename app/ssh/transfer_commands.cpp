/*
 * Turns the page's transfer requests into runs of the core transfer engine and the engine's
 * results back into JSON. A transfer opens its own SFTP session on each server it touches, puts a
 * cancel flag into `ssh.transfers` under the job id and then blocks its thread until the engine
 * returns; cancelling only raises that flag, under the same mutex. The pre-flight check looks at
 * the local disk for a download and uses the connection's shared SFTP session otherwise. The drag
 * fetch sweeps old folders, makes a fresh one and downloads into it under a size cap. The command
 * table at the end binds the handlers to the `Ssh` state by reference, so that state must outlive
 * the table.
 */
#include "app/ssh/transfer_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "app/lib/private_files.h"
#include "app/ssh/commands.h"
#include "base/utf8.h"
#include "core/ssh/sftp/primitives.h"
#include "core/ssh/transfer/download.h"
#include "core/ssh/transfer/server_copy.h"
#include "core/ssh/transfer/upload.h"
#include "framework/channel.h"

namespace app {

std::expected<ssh::TransferOptions, std::string> ArgReader<ssh::TransferOptions>::read(const nlohmann::json& v) {
  // A null argument means the defaults: no resume, no speed limit, dates not kept. A key that is
  // absent inside the object falls back to the same values.
  if (v.is_null()) return ssh::TransferOptions{};
  RecordReader r(v, "TransferOptions");
  ssh::TransferOptions o;
  o.resume = r.field<std::optional<bool>>("resume").value_or(false);
  o.limit_kbps = r.field<std::optional<std::uint64_t>>("limitKbps").value_or(0);
  o.keep_dates = r.field<std::optional<bool>>("keepDates").value_or(false);
  // The reader holds on to an error while the fields are read, so this one check after the last
  // field covers them all.
  if (r.error()) return std::unexpected(*r.error());
  return o;
}

}  // namespace app

namespace app::ssh {

namespace cs = core::ssh;
namespace sf = core::ssh::sftp;
namespace tr = core::ssh::transfer;
using json = nlohmann::ordered_json;

json transfer_progress_json(const tr::TransferProgress& p) {
  json j;
  j["filesTotal"] = p.files_total;
  j["filesDone"] = p.files_done;
  j["bytesTotal"] = p.bytes_total;
  j["bytesDone"] = p.bytes_done;
  // A file name is bytes and need not be UTF-8, which the JSON library's default dump refuses by
  // throwing. The converted text is for display and may differ from the real path.
  j["current"] = base::utf8_lossy(p.current);
  return j;
}

json transfer_result_json(const tr::TransferResult& r) {
  json j;
  j["files"] = r.files;
  j["folders"] = r.folders;
  j["bytes"] = r.bytes;
  j["skipped"] = r.skipped;
  // Set before the loop so that a result without targets gives [] and not null.
  j["targets"] = json::array();
  for (const auto& t : r.targets) j["targets"].push_back(base::utf8_lossy(t));
  return j;
}

namespace {

CommandError from_ssh(cs::SshError e) { return cs::command_error_from_ssh(std::move(e)); }

// The error lists the accepted names; `EnumArg` then ties it to the argument it came from.
std::expected<tr::TransferDirection, std::string> direction_of(const std::string& name) {
  if (name == "upload") return tr::TransferDirection::Upload;
  if (name == "download") return tr::TransferDirection::Download;
  if (name == "between") return tr::TransferDirection::Between;
  return std::unexpected("unknown variant `" + name + "`, expected one of `upload`, `download`, `between`");
}

std::expected<tr::OnConflict, std::string> conflict_of(const std::string& name) {
  if (name == "overwrite") return tr::OnConflict::Overwrite;
  if (name == "skip") return tr::OnConflict::Skip;
  if (name == "rename") return tr::OnConflict::Rename;
  return std::unexpected("unknown variant `" + name + "`, expected one of `overwrite`, `skip`, `rename`");
}

// A required name read as the value `of` gives it; a name it does not know is refused.
template <typename T>
struct EnumArg {
  std::string_view name;
  std::expected<T, std::string> (*of)(const std::string&);
  using type = T;
  // An argument that is missing or not a string fails with the reader's own error; a string that
  // `of` does not know is turned into a refusal that names the argument.
  std::expected<T, ArgError> read(const Args& args) const {
    auto text = args.required<std::string>(name);
    if (!text) return std::unexpected(text.error());
    auto value = of(*text);
    if (!value) return std::unexpected(args.refusal(name, value.error()));
    return *value;
  }
};

// The arguments of one job, held by value so that the job's thread does not refer back to the
// command's own arguments.
struct TransferRequest {
  std::string job;
  std::string connection;
  tr::TransferDirection direction{};
  std::vector<std::string> sources;
  std::string target;
  tr::OnConflict on_conflict{};
  // Needed for `Between` only, and `run_transfer` refuses that direction without it.
  std::optional<std::string> target_connection;
  TransferOptions options;
};

// The job's own SFTP session on a live connection.
std::expected<std::shared_ptr<sf::Sftp>, CommandError> open_job_sftp(Ssh& ssh, const std::string& id) {
  // A session separate from the connection's shared `sftp`, so closing it when the job ends leaves
  // the shared one open. The caller has to close it with `close_sftp_session`.
  auto session = lookup_ssh_session(ssh, id);
  if (!session) return std::unexpected(session.error());
  auto sftp = sf::open_sftp((*session)->connection);
  if (!sftp) return std::unexpected(from_ssh(sftp.error()));
  return *sftp;
}

// Runs one job to its end on the calling thread. From the moment the source session is open, each
// way out has to close it, and the target session too once there is one.
std::expected<json, CommandError> run_transfer(Ssh& ssh, const TransferRequest& request,
                                               const std::shared_ptr<framework::Channel>& channel) {
  auto source = open_job_sftp(ssh, request.connection);
  if (!source) return std::unexpected(source.error());
  std::shared_ptr<sf::Sftp> target;
  if (request.direction == tr::TransferDirection::Between) {
    if (!request.target_connection) {
      sf::close_sftp_session(*source);
      return std::unexpected(CommandError("ssh.offline", "no target server"));
    }
    auto opened = open_job_sftp(ssh, *request.target_connection);
    if (!opened) {
      sf::close_sftp_session(*source);
      return std::unexpected(opened.error());
    }
    target = *opened;
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(ssh.transfers_mutex);
    // A second job under the same id takes over the entry, and a cancel then reaches the newer
    // one. The older job still holds its own flag through `cancel`.
    ssh.transfers[request.job] = cancel;
  }
  auto throttle = std::make_shared<tr::ProgressThrottle>();
  tr::EngineContext context;
  // The order here is limit, dates, resume, which differs from the order of the fields in
  // `TransferOptions`.
  context.options = tr::effective_options(request.options.limit_kbps, request.options.keep_dates, request.options.resume);
  // The engine gets a raw pointer; the local shared pointer keeps the flag alive for the whole run
  // even when the map entry is replaced.
  context.cancel = cancel.get();
  context.progress = [&](const tr::TransferProgress& p) {
    // The throttle decides which reports go out. A failed send is ignored, so a page that no
    // longer listens does not stop the job.
    if (tr::progress_due(*throttle, p, context.clock->now())) (void)channel->send(transfer_progress_json(p));
  };
  // Starts out as an empty success; `direction_of` can yield only the three directions below, and
  // each of them assigns it.
  std::expected<tr::TransferResult, cs::SshError> result;
  switch (request.direction) {
    case tr::TransferDirection::Upload:
      result = tr::run_upload(request.sources, request.target, request.on_conflict, *source, context);
      break;
    case tr::TransferDirection::Download:
      result = tr::run_download(request.sources, request.target, request.on_conflict, *source, context);
      break;
    case tr::TransferDirection::Between:
      result = tr::run_server_copy(request.sources, request.target, request.on_conflict, *source, target, context);
      break;
  }
  if (target) sf::close_sftp_session(target);
  {
    // A later job under the same id keeps its entry.
    std::lock_guard lock(ssh.transfers_mutex);
    auto it = ssh.transfers.find(request.job);
    if (it != ssh.transfers.end() && it->second == cancel) ssh.transfers.erase(it);
  }
  sf::close_sftp_session(*source);
  // Looked at only now, after the flag is unregistered and the sessions are closed, so success and
  // failure share the same cleanup.
  if (!result) return std::unexpected(from_ssh(result.error()));
  return transfer_result_json(*result);
}

// Reads and checks the arguments before any thread is started, so a malformed request is refused
// at once and never becomes a job.
Result ssh_transfer(CommandContext& c, Ssh& ssh) {
  TransferRequest request;
  auto given = read_args(c.args, Req<std::string>{"job"}, Req<std::string>{"connection"},
                         EnumArg<tr::TransferDirection>{"direction", direction_of}, Req<PathList>{"sources"},
                         Req<Path>{"target"}, EnumArg<tr::OnConflict>{"onConflict", conflict_of},
                         Opt<std::string>{"targetConnection"}, Opt<TransferOptions>{"options"});
  if (!given) return std::unexpected(given.error());
  // These names refer into `given`, so the moves below empty it; nothing may read the moved
  // strings and lists from it afterwards.
  auto& [job, connection, direction, sources, target, on_conflict, target_connection, options] = *given;
  auto progress = c.args.channel("progress");
  if (!progress) return std::unexpected(progress.error());
  request.job = std::move(job);
  request.connection = std::move(connection);
  request.direction = direction;
  request.sources = std::move(sources);
  request.target = std::move(target);
  request.on_conflict = on_conflict;
  request.target_connection = std::move(target_connection);
  request.options = options.value_or(TransferOptions{});
  auto channel = std::make_shared<framework::Channel>(std::move(*progress));
  // A job may run for hours.
  return answer_from_own_thread(ssh, [&ssh, request = std::move(request), channel]() -> Result {
    auto r = run_transfer(ssh, request, channel);
    if (!r) return std::unexpected(Failure(std::move(r.error())));
    return Value(std::move(*r));
  });
}

Result ssh_transfer_cancel(CommandContext& c, Ssh& ssh) {
  auto job = c.args.required<std::string>("job");
  if (!job) return std::unexpected(job.error());
  std::lock_guard lock(ssh.transfers_mutex);
  // A job that has ended has no entry any more, and cancelling it is still answered with null.
  // This does not wait for the job to stop.
  if (auto it = ssh.transfers.find(*job); it != ssh.transfers.end()) it->second->exchange(true);
  return null_result();
}

Result ssh_transfer_check(CommandContext& c, Ssh& ssh) {
  auto given = read_args(c.args, Req<std::string>{"connection"},
                         EnumArg<tr::TransferDirection>{"direction", direction_of}, Req<PathList>{"sources"},
                         Req<Path>{"target"}, Opt<std::string>{"targetConnection"});
  if (!given) return std::unexpected(given.error());
  const auto& [connection, direction, sources, target, target_connection] = *given;
  json present = json::array();
  // A download lands on this computer, so the local disk is asked and no session is looked up.
  if (direction == tr::TransferDirection::Download) {
    for (const auto& source : sources) {
      const std::string name = tr::safe_local_name(source);
      struct stat st{};
      // `stat` follows links, so a link whose target is gone counts as free, as does a name that
      // cannot be looked at.
      if (::stat(sf::join_remote_path(target, name).c_str(), &st) == 0) present.push_back(base::utf8_lossy(name));
    }
    return present;
  }
  const bool between = direction == tr::TransferDirection::Between;
  // The names are looked for where the files will land: on the target server between two servers,
  // on the connection itself for an upload.
  auto session = lookup_ssh_session(ssh, between ? target_connection.value_or("") : connection);
  if (!session) return std::unexpected(session.error());
  for (const auto& source : sources) {
    const std::string name = between ? tr::server_copy_name(source) : tr::upload_name(source);
    // Advisory only: a name that cannot be looked at counts as free here, and the transfer
    // itself stops on that failure.
    if (sf::remote_path_exists(*(*session)->sftp, sf::join_remote_path(target, name)).value_or(false))
      present.push_back(base::utf8_lossy(name));
  }
  return present;
}

}  // namespace

std::expected<std::string, CommandError> drag_root(const EnvLookup& env) {
  // An empty TMPDIR counts as unset. The user id keeps the folders of several users apart in a
  // shared /tmp: user 1000 gets "/tmp/kiv-code-drag-1000".
  auto tmp = env("TMPDIR");
  std::string base = tmp && !tmp->empty() ? *tmp : "/tmp";
  return private_temp_folder(base, "kiv-code-drag-" + std::to_string(::getuid()));
}

void sweep_drag_root(const std::string& root, std::chrono::seconds max_age, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string path = it->path().string();
    struct stat st{};
    // `lstat` gives the age of a link itself, not of what it points to.
    if (::lstat(path.c_str(), &st) != 0) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                       std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // An entry dated in the future is kept, and so is one exactly at the limit: with 3600 seconds,
    // one aged 3600 stays and one aged 3601 goes.
    if (now > modified && now - modified > max_age) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

namespace {

// A fresh folder named by the millisecond, "-2", "-3" … when a call in the same millisecond
// took the name.
std::expected<std::string, CommandError> make_drag_folder(const std::string& root) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which is taken as 0.
  const std::string stem = sf::join_remote_path(root, std::to_string(ms < 0 ? 0 : ms));
  for (std::uint64_t n = 1;; ++n) {
    const std::string path = n == 1 ? stem : stem + "-" + std::to_string(n);
    // `mkdir` checks and claims the name in one step, so two calls can never get the same folder.
    if (::mkdir(path.c_str(), 0777) == 0) return path;
    // Only a taken name is worth another number; any other error would come back for each name and
    // keep the loop going forever.
    if (errno != EEXIST) return std::unexpected(io_error_to_command_error(errno));
  }
}

Result ssh_drag_prepare(CommandContext& c, Ssh& ssh) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto paths = c.args.required<PathList>("paths");
  if (!paths) return std::unexpected(paths.error());
  auto root = drag_root(ssh.env);
  if (!root) return std::unexpected(root.error());
  // A finished drag's folder is not deleted by the call that made it; a later call removes it here
  // once it is over an hour old.
  sweep_drag_root(*root, std::chrono::seconds(3600));
  auto folder = make_drag_folder(*root);
  if (!folder) return std::unexpected(folder.error());
  auto session = lookup_ssh_session(ssh, *id);
  if (!session) return std::unexpected(session.error());
  auto sftp = sf::open_sftp((*session)->connection);
  if (!sftp) return std::unexpected(from_ssh(sftp.error()));
  // This flag is not in `ssh.transfers`, so the cancel command cannot reach it; only the size
  // check below raises it.
  std::atomic<bool> cancel{false};
  bool too_big = false;
  tr::EngineContext context;
  // No speed limit, dates kept, no resume: the folder is new, so there is nothing to resume.
  context.options = tr::effective_options(0, true, false);
  context.cancel = &cancel;
  context.progress = [&](const tr::TransferProgress& p) {
    // By what the sizes said, or by what came: a file may grow, or a server say nothing true.
    if (p.bytes_total > kDragLimit || p.bytes_done > kDragLimit) {
      cancel.store(true);
      // Remembers why the run was stopped, so that the failure below is reported as the size and
      // not as a cancel. The limit is 200 × 1024 × 1024 bytes, and exactly that much still passes.
      too_big = true;
    }
  };
  auto result = tr::run_download(*paths, *folder, tr::OnConflict::Overwrite, *sftp, context);
  sf::close_sftp_session(*sftp);
  if (result) {
    json targets = json::array();
    for (const auto& t : result->targets) targets.push_back(t);
    return targets;
  }
  std::error_code ignored;
  // A failed fetch leaves nothing behind: whatever had already arrived goes with the folder.
  std::filesystem::remove_all(*folder, ignored);
  if (too_big) return std::unexpected(CommandError("ssh.dragTooBig", "more than 200 MB"));
  return std::unexpected(from_ssh(result.error()));
}

}  // namespace

std::vector<Command> transfer_commands(Ssh& ssh) {
  using K = CommandKind;
  // Captures the handler pointer by value, because `run` is a parameter that is gone once `with`
  // returns; `ssh` is kept by reference.
  const auto with = [&ssh](Result (*run)(CommandContext&, Ssh&)) {
    return [&ssh, run](CommandContext& c) { return run(c, ssh); };
  };
  // `ssh_transfer` names no blocking pool because it moves its work to a thread of its own; the
  // check and the drag fetch do their disk and network calls right in the handler.
  return {
      {"ssh_transfer", K::Async, with(ssh_transfer)},
      {"ssh_transfer_cancel", K::Sync, with(ssh_transfer_cancel)},
      {"ssh_transfer_check", K::Async, with(ssh_transfer_check), WorkPool::Blocking},
      {"ssh_drag_prepare", K::Async, with(ssh_drag_prepare), WorkPool::Blocking},
  };
}

}  // namespace app::ssh
