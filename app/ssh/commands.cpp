/*
 * Opens, shares and ends SSH sessions and offers them to the interface as commands. A connect
 * request runs on a thread of its own: it authenticates, through a jump host if the spec has one,
 * opens SFTP, stores the session under the spec's id and reports "connected". Later commands and
 * terminals find the session by that id. The session map is shared between threads, so
 * sessions_mutex must be held to touch it. Sessions are shared pointers, so one taken out of the
 * map lives on while a terminal still holds it.
 */
#include "app/ssh/commands.h"

#include <thread>

#include "app/ssh/git_commands.h"
#include "app/ssh/key_commands.h"
#include "app/ssh/prompt_context.h"
#include "app/ssh/remote_files.h"
#include "app/ssh/transfer_commands.h"
#include "app/terminal/commands.h"
#include "core/ssh/exec.h"
#include "core/ssh/known_hosts.h"
#include "core/ssh/shell.h"
#include "core/terminal/persistent.h"

namespace app::ssh {

namespace cs = core::ssh;

// Fails when no data home can be resolved; the file itself is not touched here.
std::expected<std::string, CommandError> app_known_hosts_path(const EnvLookup& env) {
  auto base = data_home(env);
  if (!base) return std::unexpected(base.error());
  return *base + "/" + std::string(kKeyringService) + "/ssh/known_hosts";
}

// The application's own file is required, the user's is optional: without HOME, files.user stays
// empty and the call still succeeds.
std::expected<cs::KnownHostsFiles, CommandError> known_hosts_files(const EnvLookup& env) {
  auto app = app_known_hosts_path(env);
  if (!app) return std::unexpected(app.error());
  cs::KnownHostsFiles files{*app, std::nullopt};
  if (auto home = env("HOME")) files.user = *home + "/.ssh/known_hosts";
  return files;
}

// Expands only a leading "~/" or "~\"; a bare "~" or "~name/x" comes back unchanged. With
// HOME=/home/me, "~/.ssh/id" gives "/home/me/.ssh/id". Without a HOME the result is the relative
// ".ssh/id".
std::string expand_tilde(const std::string& path, const EnvLookup& env) {
  if (path.size() < 2 || path[0] != '~' || (path[1] != '/' && path[1] != '\\')) return path;
  const std::string rest = path.substr(2);
  auto home = env("HOME");
  if (!home || home->empty()) return rest;
  // What follows the tilde is already absolute here, so it replaces the home folder: "~//etc/key"
  // gives "/etc/key".
  if (!rest.empty() && rest.front() == '/') return rest;
  return home->back() == '/' ? *home + rest : *home + "/" + rest;
}

cs::ConnectPlan connect_plan(const ConnSpec& spec, Ssh& ssh) {
  cs::ConnectPlan plan;
  plan.host = spec.host;
  plan.port = spec.port;
  plan.user = spec.user;
  plan.agent = spec.auth == "agent";
  if (spec.auth == "key" && spec.key_path) plan.key_path = expand_tilde(*spec.key_path, ssh.env);
  // Both secrets are looked up whatever spec.auth says, and either may be absent. They are stored
  // under the spec's id, so a jump host uses its own entries.
  plan.stored_passphrase = ssh.keyring->get(passphrase_entry(spec.id));
  plan.stored_password = ssh.keyring->get(password_entry(spec.id));
  // Given values have a floor of 5 seconds, so 0 and 2 both become 5 while 60 stays; an unset one
  // means 30.
  plan.keepalive = std::chrono::seconds(spec.keepalive ? std::max<std::uint64_t>(*spec.keepalive, 5) : 30);
  return plan;
}

// Used for the jump host as well as the target. The prompts carry the name, host and user of the
// spec at hand, so a question names the machine that asks.
std::expected<cs::Connected, CommandError> authenticate_session(Ssh& ssh, const ConnSpec& spec,
                                                               const std::shared_ptr<cs::Connection>& jump,
                                                               const std::string& window, bool unattended,
                                                               const EventSink& sink) {
  const cs::ConnectPlan plan = connect_plan(spec, ssh);
  PromptContext prompts(ssh, window, {spec.id, spec.name, spec.host, spec.user}, unattended, sink);
  auto files = known_hosts_files(ssh.env);
  if (!files) return std::unexpected(files.error());
  auto connected = cs::connect_ssh(plan, jump, prompts, *files, ssh.limits);
  if (!connected) return std::unexpected(cs::command_error_from_ssh(connected.error()));
  // Reached only after a successful connection, so a failed attempt settles nothing.
  prompts.settle(connected->outcome);
  return std::move(*connected);
}

namespace {

// One live session as the terminal commands use it.
class LiveSession : public terminal::RemoteSession {
 public:
  // Holding the shared pointer keeps the session object in memory even after ssh_disconnect has
  // taken it out of the map.
  explicit LiveSession(std::shared_ptr<SshSession> s) : session_(std::move(s)) {}

  std::expected<terminal::SshExecOutput, CommandError> exec(const std::string& line) override {
    auto out = cs::ssh_exec(*session_->connection, line);
    if (!out) return std::unexpected(cs::command_error_from_ssh(out.error()));
    return terminal::SshExecOutput{std::move(out->out), std::move(out->err), out->status};
  }

  std::expected<std::shared_ptr<core::terminal::TerminalHandle>, CommandError> open_shell(
      terminal::RemoteShellRequest request) override {
    namespace ct = core::terminal;
    cs::ShellRequest shell;
    // A persistent shell takes precedence and is given the folder itself. An empty cwd counts as
    // none, and with neither set shell.command keeps its default.
    if (request.persist) {
      std::optional<std::string_view> folder;
      // This view points into request.cwd, so request must stay intact until the command text is
      // built.
      if (request.cwd && !request.cwd->empty()) folder = *request.cwd;
      shell.command = ct::persistent_shell_command(request.persist->first, request.persist->second, folder);
    } else if (request.cwd && !request.cwd->empty()) {
      // The semicolon lets the shell start even when cd fails, for instance because the folder is
      // gone, and the quoting keeps spaces in the path from splitting it. exec then replaces the
      // shell that ran cd with a login shell.
      shell.command = "cd " + ct::shell_quote(*request.cwd) + " 2>/dev/null; exec \"${SHELL:-/bin/sh}\" -l";
    }
    shell.cols = request.cols;
    shell.rows = request.rows;
    cs::ShellSink sink{[out = request.output](std::vector<std::uint8_t> bytes) { out.send_bytes(std::move(bytes)); },
                       [out = request.output, ev = request.events](std::optional<int> code) {
                         // The output is ended before the exit message goes out, and the event
                         // channel is closed last because it carries that message.
                         out.end();
                         ev.send_json_text(ct::exit_message(code));
                         ev.end();
                       }};
    auto handle = cs::open_ssh_shell(session_->connection, std::move(shell), std::move(sink));
    if (!handle) return std::unexpected(CommandError("terminal", cs::fmt_ssh_error(handle.error())));
    return std::move(*handle);
  }

 private:
  std::shared_ptr<SshSession> session_;
};

// Both keys are present in every reply; hostKey is null when the session has none. A new
// connection and an already live one answer in this same form.
nlohmann::ordered_json connect_reply(const SshSession& s) {
  nlohmann::ordered_json reply;
  reply["home"] = s.home;
  reply["hostKey"] = s.host_key ? nlohmann::ordered_json(*s.host_key) : nlohmann::ordered_json(nullptr);
  return reply;
}

Result connect_spec(Ssh& ssh, const ConnSpec& spec_in, const std::string& window, const EventSink& sink) {
  const ConnSpec* spec = &spec_in;
  std::shared_ptr<cs::Connection> jump;
  if (spec->jump) {
    ConnSpec hop = *spec->jump;
    // Clearing the copy's own jump limits the route to one intermediate host: a jump set on the
    // hop is ignored.
    hop.jump.reset();
    // The target's unattended flag applies to the hop too, whatever the hop's own spec says.
    auto jumped = authenticate_session(ssh, hop, nullptr, window, spec->unattended, sink);
    if (!jumped) return std::unexpected(jumped.error());
    jump = jumped->connection;
  }
  auto connected = authenticate_session(ssh, *spec, jump, window, spec->unattended, sink);
  jump.reset();
  if (!connected) return std::unexpected(connected.error());

  auto sftp = cs::sftp::open_sftp(connected->connection);
  if (!sftp) {
    // The session is not in the map yet, so ssh_disconnect could not find it; the connection has
    // to be ended here.
    cs::disconnect_session(*connected->connection);
    return std::unexpected(cs::command_error_from_ssh(sftp.error()));
  }
  auto session = std::make_shared<SshSession>();
  session->sftp = *sftp;
  // An unknown home folder does not fail the connection; "/" stands in for it.
  session->home = cs::sftp::remote_home_dir(**sftp).value_or("/");
  session->connection = connected->connection;
  session->host_key = connected->host_key;
  {
    std::lock_guard lock(ssh.sessions_mutex);
    // Stored before "connected" is sent, so a listener that reacts at once finds the session. An
    // earlier entry with the same id is replaced.
    ssh.sessions[spec->id] = session;
  }
  emit_ssh_status(sink, spec->id, "connected");
  ssh.watch(spec->id, session, sink);
  return connect_reply(*session);
}

Result ssh_connect(CommandContext& c, Ssh& ssh) {
  auto spec = c.args.required<ConnSpec>("spec");
  if (!spec) return std::unexpected(spec.error());
  // A session that is still live is reused without authenticating again, so repeating the command
  // is harmless.
  if (auto live = lookup_ssh_session(ssh, spec->id)) return connect_reply(**live);
  // An attempt may wait for answers without a limit.
  return answer_from_own_thread(ssh, [&ssh, spec = std::move(*spec), window = c.call.window, sink = ssh.sink(c.app)] {
    return connect_spec(ssh, spec, window, sink);
  });
}

Result ssh_disconnect(CommandContext& c, Ssh& ssh) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  std::shared_ptr<SshSession> removed;
  {
    std::lock_guard lock(ssh.sessions_mutex);
    auto it = ssh.sessions.find(*id);
    if (it != ssh.sessions.end()) {
      // Moved out under the lock and disconnected after it, so other users of the map do not wait
      // for the network.
      removed = std::move(it->second);
      ssh.sessions.erase(it);
    }
  }
  if (removed) {
    // Set before the connection ends, so whoever sees it drop can already read that this was
    // intended.
    removed->closing.exchange(true);
    cs::disconnect_session(*removed->connection);
    removed.reset();
  }
  // Sent even when no session had this id.
  emit_ssh_status(ssh.sink(c.app), *id, "disconnected");
  return null_result();
}

Result ssh_live(Ssh& ssh) {
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  std::lock_guard lock(ssh.sessions_mutex);
  // The map can still hold sessions that are no longer live, so each is checked; with none live
  // the reply is an empty array.
  for (const auto& [id, session] : ssh.sessions)
    if (is_session_live(*session)) ids.push_back(id);
  return ids;
}

Result ssh_answer(CommandContext& c, Ssh& ssh) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  auto answer = c.args.optional<nlohmann::json>("answer");
  if (!answer) return std::unexpected(answer.error());
  // A missing answer is passed on as JSON null.
  ssh.prompts.answer(*id, answer->value_or(nlohmann::json()));
  return null_result();
}

Result ssh_has_secret(CommandContext& c, Ssh& ssh) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto only = c.args.optional<bool>("onlyPassword");
  if (!only) return std::unexpected(only.error());
  // The password alone settles the reply if there is one. The passphrase is looked up only when
  // onlyPassword is false or missing, and the reply tells just whether a secret exists.
  if (ssh.keyring->get(password_entry(*id))) return nlohmann::ordered_json(true);
  if (only->value_or(false)) return nlohmann::ordered_json(false);
  return nlohmann::ordered_json(ssh.keyring->get(passphrase_entry(*id)).has_value());
}

Result ssh_forget_secrets(CommandContext& c, Ssh& ssh) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto only = c.args.optional<bool>("onlyPassword");
  if (!only) return std::unexpected(only.error());
  ssh.keyring->remove(password_entry(*id));
  // Without onlyPassword both entries go; with it the key's passphrase stays.
  if (!only->value_or(false)) ssh.keyring->remove(passphrase_entry(*id));
  return null_result();
}

Result ssh_forget_host_key(CommandContext& c, Ssh& ssh) {
  auto host = c.args.required<std::string>("host");
  if (!host) return std::unexpected(host.error());
  auto port = c.args.required<std::uint16_t>("port");
  if (!port) return std::unexpected(port.error());
  auto files = known_hosts_files(ssh.env);
  if (!files) return std::unexpected(files.error());
  auto removed = cs::forget_known_host(*files, *host, *port);
  if (!removed) return std::unexpected(removed.error());
  return nlohmann::ordered_json(*removed);
}

}  // namespace

// Runs work on a detached thread and sends its result as the reply, so a wait for the user holds
// up no other command. The closure moves its captures into the thread, so it can be run only once.
Deferred answer_from_own_thread(Ssh& ssh, std::function<Result()> work) {
  auto attempt = std::make_shared<Ssh::Attempt>(ssh);
  return Deferred{[attempt, work = std::move(work)](framework::Reply reply) mutable {
    std::thread([attempt = std::move(attempt), work = std::move(work), reply = std::move(reply)]() mutable {
      try {
        answer(reply, work());
      } catch (const std::exception& e) {
        // An exception leaving a thread function would end the whole process, so it becomes an
        // "io" error reply instead.
        answer(reply, std::unexpected(CommandError::with_text("io", e.what())));
      } catch (...) {
        answer(reply, std::unexpected(CommandError::with_text("io", std::string(kUnknownFailure))));
      }
      // Released only after the reply has been given, so the attempt covers the work and its
      // answer.
      attempt.reset();
    }).detach();
  }};
}

// The id is looked up at each call, not when the function is made, so a terminal opened after a
// reconnect gets the new session.
terminal::LookupSshSession terminal_lookup(Ssh& ssh) {
  return [&ssh](const std::string& id) -> std::expected<std::shared_ptr<terminal::RemoteSession>, CommandError> {
    auto session = lookup_ssh_session(ssh, id);
    if (!session) return std::unexpected(session.error());
    return std::make_shared<LiveSession>(std::move(*session));
  };
}

std::vector<Command> commands(Ssh& ssh) {
  using K = CommandKind;
  // Adapts a plain function to the dispatcher's form by binding ssh. The reference is kept in the
  // table, so ssh must outlive the commands.
  const auto with = [&ssh](Result (*run)(CommandContext&, Ssh&)) {
    return [&ssh, run](CommandContext& c) { return run(c, ssh); };
  };
  std::vector<Command> table = {
      {"ssh_connect", K::Async, with(ssh_connect)},
      {"ssh_disconnect", K::Async, with(ssh_disconnect)},
      {"ssh_live", K::Async, [&ssh](CommandContext&) { return ssh_live(ssh); }},
      {"ssh_answer", K::Async, with(ssh_answer)},
      {"ssh_has_secret", K::Async, with(ssh_has_secret)},
      {"ssh_forget_secrets", K::Async, with(ssh_forget_secrets)},
      {"ssh_forget_host_key", K::Sync, with(ssh_forget_host_key)},
  };
  // The related modules' commands are appended to this table, so the caller receives all SSH
  // commands as one; they work on the same ssh object.
  for (auto& command : terminal::ssh_persistent_commands(terminal_lookup(ssh))) table.push_back(std::move(command));
  for (auto& command : remote_file_commands(ssh)) table.push_back(std::move(command));
  for (auto& command : key_commands(ssh)) table.push_back(std::move(command));
  for (auto& command : transfer_commands(ssh)) table.push_back(std::move(command));
  for (auto& command : git_commands(ssh)) table.push_back(std::move(command));
  return table;
}

}  // namespace app::ssh
