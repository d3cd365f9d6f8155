#include "app/ssh/ssh.h"

#include "agent_link/deploy.h"
#include "agent_link/ssh_connection.h"

namespace app::ssh {

bool is_session_live(const SshSession& session) { return session.connection && session.connection->open(); }

std::optional<nlohmann::json> PendingPrompts::ask(const std::string& window, nlohmann::ordered_json question,
                                                  const std::function<bool(const nlohmann::ordered_json&)>& send,
                                                  const core::ssh::Interrupt& interrupt) {
  const std::uint64_t id = ++next_;
  auto open = std::make_shared<Open>();
  open->window = window;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return std::nullopt;
    open_[id] = open;
  }
  question["id"] = id;
  // The id goes first in the payload, as the interface reads it.
  nlohmann::ordered_json payload;
  payload["id"] = id;
  for (auto& [key, value] : question.items())
    if (key != "id") payload[key] = value;
  if (!send(payload)) {
    std::lock_guard lock(mutex_);
    open_.erase(id);
    return std::nullopt;
  }
  std::unique_lock lock(mutex_);
  // No time limit; the loop's interrupt (the connection ended) is looked at now and then.
  while (!open->done && !interrupt.fired()) cv_.wait_for(lock, std::chrono::milliseconds(100));
  if (!open->done) return std::nullopt;
  if (!open->value || open->value->is_null()) return std::nullopt;
  return std::move(open->value);
}

void PendingPrompts::answer(std::uint64_t id, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end()) return;
  it->second->value = std::move(value);
  it->second->done = true;
  open_.erase(it);
  cv_.notify_all();
}

void PendingPrompts::drop_window(const std::string& window) {
  std::lock_guard lock(mutex_);
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->second->window == window) {
      it->second->done = true;
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  cv_.notify_all();
}

void PendingPrompts::shut_down() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  for (auto& [id, open] : open_) open->done = true;
  open_.clear();
  cv_.notify_all();
}

Ssh::Ssh() = default;

Ssh::~Ssh() {
  shut_down();
  std::unique_lock lock(attempts_mutex_);
  attempts_cv_.wait(lock, [&] { return attempts_ == 0; });
}

Ssh::Attempt::Attempt(Ssh& ssh) : ssh_(ssh) {
  std::lock_guard lock(ssh_.attempts_mutex_);
  ++ssh_.attempts_;
}

Ssh::Attempt::~Attempt() {
  std::lock_guard lock(ssh_.attempts_mutex_);
  if (--ssh_.attempts_ == 0) ssh_.attempts_cv_.notify_all();
}

void Ssh::watch(const std::string& id, const std::weak_ptr<SshSession>& session, EventSink sink) {
  std::lock_guard lock(watch_mutex_);
  if (stopping_) return;
  watched_.push_back({id, session, std::move(sink), std::chrono::steady_clock::now() + watch_period});
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watch_loop(); });
  watch_cv_.notify_all();
}

void Ssh::watch_loop() {
  std::unique_lock lock(watch_mutex_);
  while (!stopping_) {
    if (watched_.empty()) {
      watch_cv_.wait(lock);
      continue;
    }
    auto next = watched_.front().next;
    for (const auto& w : watched_) next = std::min(next, w.next);
    if (watch_cv_.wait_until(lock, next, [&] { return stopping_; })) break;
    const auto now = std::chrono::steady_clock::now();
    std::vector<Watched> lost;
    for (auto it = watched_.begin(); it != watched_.end();) {
      if (it->next > now) {
        ++it;
        continue;
      }
      auto session = it->session.lock();
      if (!session || session->closing.load()) {
        it = watched_.erase(it);
        continue;
      }
      if (is_session_live(*session)) {
        it->next = now + watch_period;
        ++it;
        continue;
      }
      lost.push_back(std::move(*it));
      it = watched_.erase(it);
    }
    lock.unlock();
    for (const auto& w : lost) emit_ssh_status(w.sink, w.id, "lost");
    lock.lock();
  }
}

void Ssh::shut_down() {
  {
    std::lock_guard lock(emit_mutex_);
    if (shut_down_.exchange(true)) return;
  }
  prompts.shut_down();
  {
    // Running transfers stop at their next check, a rate limit's wait included.
    std::lock_guard lock(transfers_mutex);
    for (auto& [job, cancel] : transfers) cancel->store(true);
  }
  {
    std::lock_guard lock(watch_mutex_);
    stopping_ = true;
    watch_cv_.notify_all();
  }
  if (watcher_.joinable()) watcher_.join();
  std::unordered_map<std::string, std::shared_ptr<SshSession>> all;
  {
    std::lock_guard lock(sessions_mutex);
    all.swap(sessions);
  }
  for (auto& [id, session] : all) {
    session->closing.store(true);
    if (session->connection) core::ssh::disconnect_session(*session->connection);
  }
}

std::shared_ptr<const core::ssh::AgentHandle> ensure_session_agent(
    SshSession& session,
    const std::function<std::optional<std::vector<std::uint8_t>>(std::string_view arch)>& agent_program_for) {
  if (!session.connection) return nullptr;
  std::shared_ptr<core::ssh::AgentSlot> slot;
  {
    std::lock_guard lock(session.agent_mutex);
    if (!session.agent) session.agent = std::make_shared<core::ssh::AgentSlot>();
    slot = session.agent;
  }
  return core::ssh::ensure_remote_agent(
      core::ssh::make_ssh_agent_connection(session.connection, session.sftp, session.home), *slot, agent_program_for);
}

std::expected<std::shared_ptr<SshSession>, CommandError> lookup_ssh_session(Ssh& ssh, const std::string& id) {
  std::shared_ptr<SshSession> found;
  {
    std::lock_guard lock(ssh.sessions_mutex);
    auto it = ssh.sessions.find(id);
    if (it != ssh.sessions.end() && is_session_live(*it->second)) found = it->second;
  }
  if (!found) return std::unexpected(CommandError("ssh.offline", "not connected: " + id, id));
  return found;
}

void emit_ssh_status(const EventSink& sink, const std::string& id, std::string_view status) {
  if (!sink) return;
  nlohmann::ordered_json payload;
  payload["id"] = id;
  payload["status"] = status;
  (void)sink(std::nullopt, "ssh-status", payload);
}

}  // namespace app::ssh
