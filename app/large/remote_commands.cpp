// The open of a document of a server: its own SFTP session, STAT and OPEN of the file, the
// remote byte source over them, the agent's view of the file checked with a Stat when the
// agent can be had, the engine's open, and the record kept under the document's id.
#include "app/large/remote_commands.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "app/large/document_commands.h"
#include "app/large/frame.h"
#include "app/large/save_back.h"
#include "app/ssh/ssh.h"
#include "agent_link/embedded_agents.h"
#include "agent_link/exchange.h"
#include "core/ssh/sftp/file.h"
#include "core/ssh/ssh_error.h"
#include "large/remote/agent_operations.h"
#include "large/remote/remote_source.h"
#include "large/search/finds.h"
#include "large/session/session_start.h"
#include "large/session/status.h"

namespace app::large {

namespace {

using json = nlohmann::ordered_json;
namespace sftp = core::ssh::sftp;

// One open SFTP file of the document's own session; reads take turns. A block is asked for
// with exactly its READs, all at once: read-ahead past it would queue bytes nobody asked for
// in front of the next block, which is seldom the one after.
class SftpBlockFile final : public ::large::RemoteBlockFile {
 public:
  SftpBlockFile(std::shared_ptr<sftp::Sftp> session, std::unique_ptr<sftp::RemoteFile> file)
      : session_(std::move(session)), file_(std::move(file)) {}
  ~SftpBlockFile() override {
    file_.reset();
    sftp::close_sftp_session(session_);
  }

  ::large::IoResult<std::vector<std::uint8_t>> read_block(std::uint64_t start, std::uint64_t length) override {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> out(length);
    auto n = file_->read_at(start, out);
    if (!n) return ::large::io_fail(::large::IoErrorKind::Other, core::ssh::fmt_ssh_error(n.error()));
    out.resize(*n);
    return out;
  }

  ::large::IoResult<std::vector<std::vector<std::uint8_t>>> read_ranges(
      std::span<const ::large::ByteRange> ranges) override {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<sftp::RemoteFile::ReadRange> reads;
    out.reserve(ranges.size());
    for (const auto& r : ranges) {
      out.emplace_back(r.length);
      reads.push_back({r.offset, out.back()});
    }
    auto n = file_->read_ranges(reads);
    // A server that stays silent is told from one that refuses a read.
    if (!n && n.error().kind == core::ssh::SshError::Kind::Sftp && n.error().text == "Timeout")
      return std::unexpected(::large::IoError::from_errno(ETIMEDOUT));
    if (!n) return ::large::io_fail(::large::IoErrorKind::Other, core::ssh::fmt_ssh_error(n.error()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i].resize((*n)[i]);
    return out;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<sftp::Sftp> session_;
  std::unique_ptr<sftp::RemoteFile> file_;
};

CommandError sftp_command_error(core::ssh::SshError e) {
  if (e.kind != core::ssh::SshError::Kind::Sftp) e = core::ssh::SshError::sftp(core::ssh::fmt_ssh_error(e));
  return core::ssh::command_error_from_ssh(std::move(e));
}

// The agent's Stat of the file: the stamp, or why there is none. A silent agent is given up
// after the limit; `stop` ends the exchange as cancelled.
std::expected<::large::FileStamp, core::ssh::AgentError> agent_stat(const core::ssh::AgentHandle& agent,
                                                                    const std::string& path,
                                                                    std::chrono::milliseconds limit,
                                                                    std::stop_token stop = {}) {
  std::optional<::large::FileStamp> stamp;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool late = false;
  auto r = core::ssh::run_agent_request(
      agent, ::large::wire::Stat{path},
      [&](::large::AgentReply reply) -> base::IoResult<void> {
        if (auto* s = std::get_if<::large::wire::StatReply>(&reply)) stamp = s->stamp;
        return {};
      },
      [&] { return (late = std::chrono::steady_clock::now() >= deadline) || stop.stop_requested(); },
      core::ssh::ExchangeLimits{std::min(limit, core::ssh::kAgentGreetingLimit)});
  if (!r) {
    if (late) return std::unexpected(core::ssh::AgentError::stopped(core::ssh::exec_time_limit_text(limit)));
    return std::unexpected(r.error());
  }
  if (!stamp) return std::unexpected(core::ssh::AgentError::stopped("no answer"));
  return *stamp;
}

std::mutex trace_mutex;
std::function<void(std::string_view)> trace_sink;

void trace(std::string_view step) {
  std::lock_guard lock(trace_mutex);
  if (trace_sink) trace_sink(step);
}

bool same_config(const ::large::IndexConfig& a, const ::large::IndexConfig& b) {
  return a.lines_per_checkpoint == b.lines_per_checkpoint && a.bytes_per_checkpoint == b.bytes_per_checkpoint &&
         a.long_line_bytes == b.long_line_bytes && a.scan_block_bytes == b.scan_block_bytes &&
         a.lookup_block_bytes == b.lookup_block_bytes;
}

// The agent of a document whose index request went out early, as soon as the agent was known
// to see the file, beside the SFTP open and the encoding detection's fetch: its pieces wait
// here until the session's scan asks for the index with the same settings, then pass to it in
// order, and the rest as they come. Every other ask goes to the agent as it comes.
class EarlyIndexAgent final : public ::large::RemoteAgent {
 public:
  EarlyIndexAgent(std::shared_ptr<::large::AgentRemoteOperations> inner, const ::large::IndexConfig& config)
      : inner_(std::move(inner)), config_(config) {
    thread_ = std::jthread([this] {
      auto r = inner_->build_line_index(config_, stop_, [this](const ::large::IndexPiece& piece) -> ::large::IoResult<void> {
        if (!first_) {
          first_ = true;
          trace("the agent's first index piece arrived");
        }
        std::lock_guard lock(m_);
        pieces_.push_back(piece);
        cv_.notify_all();
        return {};
      });
      std::lock_guard lock(m_);
      result_ = std::move(r);
      cv_.notify_all();
    });
  }
  ~EarlyIndexAgent() override { stop_ = true; }

  [[nodiscard]] ::large::IoResult<void> build_line_index(const ::large::IndexConfig& config,
                                                         const std::atomic<bool>& stop, const MergePiece& merge) override {
    std::unique_lock lock(m_);
    if (taken_ || !same_config(config, config_)) {
      lock.unlock();
      return inner_->build_line_index(config, stop, merge);
    }
    taken_ = true;
    for (;;) {
      cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !pieces_.empty() || result_.has_value(); });
      // The scan's stop reaches the early request, which ends as it would have.
      if (stop.load()) stop_ = true;
      while (!pieces_.empty()) {
        const ::large::IndexPiece piece = std::move(pieces_.front());
        pieces_.pop_front();
        lock.unlock();
        auto merged = merge(piece);
        lock.lock();
        if (!merged) {
          stop_ = true;
          cv_.wait(lock, [&] { return result_.has_value(); });
          return merged;
        }
      }
      if (result_) return *result_;
    }
  }
  [[nodiscard]] ::large::IoResult<void> search(const std::optional<std::vector<::large::EditedPiece>>& pieces,
                                               const ::large::QueryDto& query,
                                               const ::large::RemoteSearchOptions& options,
                                               ::large::SearchSink& sink) override {
    return inner_->search(pieces, query, options, sink);
  }
  [[nodiscard]] std::expected<std::optional<::large::SearchHit>, ::large::QueryError> find_next(
      const std::optional<std::vector<::large::EditedPiece>>& pieces, const ::large::QueryDto& query, uint64_t from,
      bool forward, const ::large::RemoteSearchOptions& options) override {
    return inner_->find_next(pieces, query, from, forward, options);
  }
  [[nodiscard]] std::expected<std::vector<::large::SearchHit>, ::large::QueryError> find_all(
      const std::optional<std::vector<::large::EditedPiece>>& pieces, const ::large::QueryDto& query,
      uint64_t max_hits, const ::large::RemoteSearchOptions& options) override {
    return inner_->find_all(pieces, query, max_hits, options);
  }

 private:
  std::shared_ptr<::large::AgentRemoteOperations> inner_;
  const ::large::IndexConfig config_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<::large::IndexPiece> pieces_;
  std::optional<::large::IoResult<void>> result_;
  bool taken_ = false;
  bool first_ = false;  // of the early request's thread
  std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace

void set_remote_open_trace(std::function<void(std::string_view step)> sink) {
  std::lock_guard lock(trace_mutex);
  trace_sink = std::move(sink);
}

::large::AgentExchange agent_exchange(std::shared_ptr<const core::ssh::AgentHandle> agent) {
  return [agent = std::move(agent)](const ::large::AgentRequest& request, const ::large::AgentReplySink& on_reply,
                                    const std::function<bool()>& cancelled)
             -> std::expected<void, ::large::AgentFailure> {
    auto r = core::ssh::run_agent_request(*agent, request, on_reply, cancelled);
    if (!r)
      return std::unexpected(
          ::large::AgentFailure{r.error().kind == core::ssh::AgentError::Kind::Cancelled, r.error().display()});
    return {};
  };
}

std::string remote_document_name(const std::string& uri) {
  std::string last;
  std::size_t pos = 0;
  while (pos <= uri.size()) {
    std::size_t next = uri.find('/', pos);
    if (next == std::string::npos) next = uri.size();
    if (next > pos) last = uri.substr(pos, next - pos);
    pos = next + 1;
  }
  if (last.empty() || last == "..") return uri;
  return last;
}

std::expected<RemoteOpened, CommandError> open_remote_document(std::optional<::large::LineIndex> prior, ssh::Ssh& ssh,
                                                               const std::string& connection, const std::string& path,
                                                               std::shared_ptr<const core::ssh::AgentHandle> agent,
                                                               const RemoteOpenLimits& limits) {
  auto live = ssh::lookup_ssh_session(ssh, connection);
  if (!live) return std::unexpected(live.error());
  ::large::IndexConfig config = kRemoteIndexConfig;
  if (prior) config = prior->config;
  // A finished index of the same length is taken as it is, without the agent's.
  const bool may_scan = !(prior && prior->complete);
  // The agent's Stat runs beside the SFTP open, so that neither waits for the other's round
  // trips, and the index request goes out as soon as it answers; leaving early stops both and
  // waits for them.
  std::optional<std::expected<::large::FileStamp, core::ssh::AgentError>> stamp;
  std::shared_ptr<EarlyIndexAgent> early;
  std::jthread stat;
  if (agent)
    stat = std::jthread([&](std::stop_token stop) {
      stamp = agent_stat(*agent, path, limits.stat, stop);
      trace("the agent's Stat answered");
      if (*stamp && may_scan && !stop.stop_requested()) {
        early = std::make_shared<EarlyIndexAgent>(
            std::make_shared<::large::AgentRemoteOperations>(agent_exchange(agent), path, (*stamp)->size), config);
        trace("the agent's index request started");
      }
    });
  // The document only reads: one channel, without the second one that renames need, so that
  // a few open documents do not use up the server's sessions.
  auto starting = sftp::Client::begin((*live)->connection, limits.sftp_silence);
  // STAT and OPEN need nothing VERSION or the limits say: they go right behind INIT, answered
  // with VERSION.
  auto sent = sftp::send_stat_and_open(starting.client(), path, sftp::kOpenRead);
  auto client = starting.finish();
  if (!client) return std::unexpected(core::ssh::command_error_from_ssh(client.error()));
  trace("SFTP channel open, VERSION received");
  auto session = sftp::open_sftp_with(
      *client, []() -> std::expected<std::shared_ptr<sftp::Client>, core::ssh::SshError> {
        return std::unexpected(core::ssh::SshError::ssh("not needed"));
      });
  if (!session) return std::unexpected(core::ssh::command_error_from_ssh(session.error()));
  trace("SFTP limits received");
  auto opened = sftp::take_stat_and_open(*session, std::move(sent));
  if (!opened) {
    sftp::close_sftp_session(*session);
    return std::unexpected(sftp_command_error(opened.error()));
  }
  trace("SFTP STAT and OPEN answered");
  auto& [attrs, file] = *opened;
  RemoteOpened out;
  out.size = attrs.size.value_or(0);
  out.modified = attrs.mtime;
  auto source = std::make_shared<::large::RemoteLargeSource>(std::make_unique<SftpBlockFile>(*session, std::move(file)),
                                                             out.size, out.modified);
  // The detection's reads in one round trip, while the agent's Stat is still under way. A
  // server that leaves them unanswered would leave the reads after them so too: the open
  // fails after this one silence, saying so. A refused read is left to the blocks.
  if (auto ahead = source->fetch_ahead(::large::detection_reads(source->len()));
      !ahead && ahead.error().is_os(ETIMEDOUT))
    return std::unexpected(sftp_command_error(core::ssh::SshError::sftp(
        fmt::format("the server did not answer the first reads of {} within {} s", path,
                    std::chrono::ceil<std::chrono::seconds>(limits.sftp_silence).count()))));
  trace("the detection's reads answered");
  if (agent) {
    stat.join();
    trace("the agent's Stat joined");
    if (!*stamp) {
      std::fprintf(stderr, "agente: %s\n", stamp->error().display().c_str());
    } else if ((*stamp)->size == out.size) {
      if (early)
        source->set_remote_agent(early);
      else
        source->set_remote_agent(std::make_shared<::large::AgentRemoteOperations>(agent_exchange(agent), path, out.size));
      out.agent = RemoteAgentLink{agent, **stamp};
    }
  }
  // An early index of another length is of no use: it stops here.
  early.reset();

  std::optional<::large::LineIndex> finished;
  if (prior && prior->complete && prior->total == source->len()) finished = std::move(*prior);
  ::large::SessionStart start;
  out.session = ::large::start_large_session(source, config, std::move(start), std::move(finished));
  trace("session started: encoding detected, scan under way");
  return out;
}

CommandError agent_error_to_command_error(const core::ssh::AgentError& e, const std::string& path) {
  using K = core::ssh::AgentError::Kind;
  if (e.kind == K::Remote) {
    if (e.text == "save.noSpace") return CommandError("save.noSpace", e.message);
    if (e.text == "save.originalChanged" || e.text == "save.originalMissing")
      return CommandError("save.changedOutside", e.message, path);
    return CommandError("ssh.agentFailed", e.message, e.message);
  }
  const std::string text = e.kind == K::Stopped ? e.display() : "agent stopped: " + e.display();
  return CommandError("ssh.agentBroken", text, text);
}

namespace {

// The reopened file under the document's id, its link brought up to date.
void put_back(Sessions& sessions, const AgentSaveJob& job, RemoteOpened reopened) {
  job.session->set_successor(reopened.session);
  replace_large_session(sessions, job.id, reopened.session);
  std::lock_guard lock(sessions.links_mutex);
  if (auto it = sessions.links.find(job.id); it != sessions.links.end()) {
    it->second.size = reopened.size;
    it->second.modified = reopened.modified;
    it->second.agent = std::move(reopened.agent);
  }
}

// The agent stopped mid-write leaves its temporary sibling ("." name ".kiv-code-tmp-" tag);
// nothing else in the folder is touched. Failures are dropped: the file itself is whole.
void remove_agent_leftovers(ssh::Ssh& ssh, const std::string& connection, const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const std::string prefix = "." + path.substr(slash + 1) + ".kiv-code-tmp-";
  auto live = ssh::lookup_ssh_session(ssh, connection);
  if (!live || !(*live)->sftp) return;
  auto entries = sftp::sftp_read_dir(*(*live)->sftp, folder);
  if (!entries) return;
  for (const auto& [name, attrs] : *entries) {
    (void)attrs;
    if (name.size() > prefix.size() && name.starts_with(prefix))
      (void)sftp::sftp_remove_file(*(*live)->sftp, (folder == "/" ? "" : folder) + "/" + name);
  }
}

}  // namespace

std::expected<std::uint64_t, CommandError> run_agent_job(Sessions& sessions, ssh::Ssh& ssh, AgentSaveJob job,
                                                         const RemoteOpenLimits& limits) {
  if (!job.link.agent) return std::unexpected(CommandError("ssh.agentBroken", "agent stopped: no agent"));
  const auto& agent = job.link.agent->handle;
  const std::uint64_t total = ::large::index_status(*job.session).total_bytes;
  auto pieces = ::large::collect_edited_text_pieces(*job.session);
  if (!pieces) return std::unexpected(core::io_error_to_command_error(pieces.error()));
  std::vector<::large::EditedPiece> list;
  if (*pieces)
    list = std::move(**pieces);
  else
    list.emplace_back(::large::OriginalRange{0, total});
  job.progress->total = total;
  ::large::LineIndex index(kRemoteIndexConfig, total);
  std::optional<::large::wire::SaveResult> saved;
  auto r = core::ssh::run_agent_request(
      *agent,
      ::large::wire::Save{job.link.remote_path, job.link.agent->stamp, std::move(list), kRemoteIndexConfig, job.replace},
      [&](::large::AgentReply reply) -> base::IoResult<void> {
        if (auto* part = std::get_if<::large::wire::IndexPart>(&reply)) return index.merge(*part);
        if (auto* p = std::get_if<::large::wire::Progress>(&reply)) {
          job.progress->written = p->done;
          job.progress->total = p->total;
        } else if (auto* s = std::get_if<::large::wire::SaveResult>(&reply)) {
          saved = *s;
        }
        return {};
      },
      // Closing the channel ends the agent at once, wherever its write is.
      [&] { return job.progress->cancel.load(); });
  if (!r && r.error().kind == core::ssh::AgentError::Kind::Cancelled) {
    // The agent may have replaced the file just before it was stopped.
    auto now = agent_stat(*agent, job.link.remote_path, limits.stat);
    if (now && ::large::same_file_state(*now, job.link.agent->stamp)) {
      remove_agent_leftovers(ssh, job.link.connection, job.link.remote_path);
      return std::unexpected(CommandError("save.cancelled", "save cancelled"));
    }
    auto reopened = open_remote_document(std::nullopt, ssh, job.link.connection, job.link.remote_path, agent, limits);
    if (!reopened) return std::unexpected(reopened.error());
    put_back(sessions, job, std::move(*reopened));
    return 0;
  }
  if (r && !saved) r = std::unexpected(core::ssh::AgentError::stopped("no answer"));
  if (!r) return std::unexpected(agent_error_to_command_error(r.error(), job.link.remote_path));
  auto reopened = open_remote_document(std::move(index), ssh, job.link.connection, job.link.remote_path, agent, limits);
  if (!reopened) return std::unexpected(reopened.error());
  put_back(sessions, job, std::move(*reopened));
  return saved->replacements;
}

namespace {

Result large_open_remote(CommandContext& c, Sessions& sessions, ssh::Ssh& ssh, const RemoteOpenLimits& limits) {
  auto connection = c.args.required<std::string>("connection");
  if (!connection) return std::unexpected(connection.error());
  auto path = c.args.required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto uri = c.args.required<std::string>("uri");
  if (!uri) return std::unexpected(uri.error());
  auto readonly = c.args.optional<bool>("readonly");
  if (!readonly) return std::unexpected(readonly.error());
  auto use_agent = c.args.optional<bool>("agent");
  if (!use_agent) return std::unexpected(use_agent.error());
  return run_job("kiv-code-open", [&sessions, &ssh, limits, connection = std::move(*connection),
                                        path = std::move(*path), uri = std::move(*uri),
                                        readonly = readonly->value_or(false),
                                        use_agent = use_agent->value_or(true)]() -> Result {
    std::shared_ptr<const core::ssh::AgentHandle> agent;
    if (use_agent) {
      auto live = ssh::lookup_ssh_session(ssh, connection);
      if (!live) return std::unexpected(live.error());
      agent = ssh::ensure_session_agent(**live, core::ssh::unpack_embedded_agent);
    }
    auto opened = open_remote_document(std::nullopt, ssh, connection, path, std::move(agent), limits);
    if (!opened) return std::unexpected(opened.error());
    const std::uint64_t id = register_large_session(sessions, opened->session);
    const bool with_agent = opened->agent.has_value();
    {
      std::lock_guard lock(sessions.links_mutex);
      sessions.links.insert_or_assign(
          id, RemoteLink{connection, path, opened->size, opened->modified, std::move(opened->agent)});
    }
    auto described = describe_large_document(id, uri, *opened->session);
    if (!described) {
      // Nobody learns the id: the document would stay open for good.
      drop_large_document(sessions, id);
      return std::unexpected(described.error());
    }
    (*described)["name"] = remote_document_name(uri);
    (*described)["readonly"] = readonly;
    (*described)["agent"] = with_agent;
    return *described;
  });
}

}  // namespace

std::vector<Command> remote_commands(Sessions& sessions, ssh::Ssh& ssh, RemoteOpenLimits limits,
                                     SaveBackOptions save_back) {
  sessions.agent_saves.set([&sessions, &ssh, limits,
                            save_back = std::move(save_back)](AgentSaveJob job) -> std::expected<std::uint64_t, CommandError> {
    if (!job.link.agent) {
      auto saved = save_back_over_sftp(sessions, ssh, job.id, job.link, std::move(job.session), std::move(job.progress),
                                       limits, save_back);
      if (!saved) return std::unexpected(saved.error());
      return 0;
    }
    return run_agent_job(sessions, ssh, std::move(job), limits);
  });
  return {
      {"large_open_remote", CommandKind::Async,
       [&sessions, &ssh, limits](CommandContext& c) { return large_open_remote(c, sessions, ssh, limits); },
       WorkPool::Blocking},
  };
}

}  // namespace app::large
