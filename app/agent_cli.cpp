// The agent commands: find, run, start and drive the command-line agents, their sign-in state
// and the Codex limits. The children themselves live in agent_cli_process.cpp and
// agent_cli_runs.cpp.
#include "app/agent_cli_internal.h"

#include "base/io_error.h"
#include "base/utf8.h"

namespace app::agent_cli {

using Json = nlohmann::ordered_json;

namespace {

CommandError not_installed(const std::string& program) {
  return CommandError::with_text("agent.cli", "`" + program + "` is not installed (or not in the PATH).");
}

CommandError start_failed(const std::string& path, const std::string& why) {
  return CommandError::with_text("agent.cli", path + ": " + why);
}

// An argument or variable a child could not be given whole.
std::optional<std::string> unusable_command(const core::process::SpawnSpec& spec) {
  // Arguments reach the child as C strings, so one with a NUL inside would arrive cut there.
  for (const auto& a : spec.argv)
    if (a.find('\0') != std::string::npos) return "an argument holds a NUL character";
  // A name with "=" would be split at the wrong place: "A=B" set to "c" reads as A set to "B=c".
  // The explicit length 2 puts the NUL among the searched characters.
  for (const auto& [name, value] : spec.env)
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos)
      return "bad environment variable name: " + base::utf8_lossy(name);
  return std::nullopt;
}

// Answers null both when no program file is found and when it cannot be started. One that prints
// nothing, or outlasts the limit, still gives its path, with an empty version.
Result cli_find(CommandContext& c) {
  auto program = c.args.required<std::string>("program");
  if (!program) return std::unexpected(program.error());
  const auto path = find_cli_program(*program);
  if (!path) return null_result();
  auto spec = cli_command(*path, {"--version"});
  auto run = run_to_end(spec, std::chrono::milliseconds(run_limits().version_ms.load()));
  if (!run) return null_result();
  // A version that never ended is no version.
  std::string_view first(run->timed_out ? std::string_view() : std::string_view(run->out));
  // Only the first line counts: "1.2.3\r\nmore" becomes "1.2.3".
  if (const size_t nl = first.find('\n'); nl != std::string_view::npos) {
    first = first.substr(0, nl);
    if (first.ends_with('\r')) first.remove_suffix(1);
  }
  const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  while (!first.empty() && space(first.front())) first.remove_prefix(1);
  while (!first.empty() && space(first.back())) first.remove_suffix(1);
  Json reply;
  reply["path"] = base::utf8_lossy(*path);
  reply["version"] = std::string(first);
  return reply;
}

// Waits for the program's end. A failing exit code is no error here: it goes back in the reply
// with both outputs.
Result cli_run(CommandContext& c) {
  auto program = c.args.required<std::string>("program");
  if (!program) return std::unexpected(program.error());
  auto args = c.args.required<std::vector<std::string>>("args");
  if (!args) return std::unexpected(args.error());
  const auto path = find_cli_program(*program);
  if (!path) return std::unexpected(not_installed(*program));
  auto spec = cli_command(*path, *args);
  if (auto bad = unusable_command(spec)) return std::unexpected(start_failed(*path, *bad));
  auto run = run_to_end(spec, std::chrono::milliseconds(run_limits().run_ms.load()));
  if (!run) return std::unexpected(start_failed(*path, base::os_error_text(run.error())));
  Json reply;
  reply["zova"] = run->code ? Json(*run->code) : Json(nullptr);
  reply["stdout"] = std::move(run->out);
  reply["stderr"] = std::move(run->err);
  return reply;
}

// Spawns the child, lists it under the id, then starts its readers; from there its lines and exit
// reach the page through the channel, not this reply. The arguments are read first, so a bad one
// starts nothing.
Result cli_start(CommandContext& c, Clis& clis) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto program = c.args.required<std::string>("program");
  if (!program) return std::unexpected(program.error());
  auto args = c.args.required<std::vector<std::string>>("args");
  if (!args) return std::unexpected(args.error());
  auto cwd = c.args.optional<std::string>("cwd");
  if (!cwd) return std::unexpected(cwd.error());
  auto env = c.args.optional<std::vector<std::pair<std::string, std::string>>>("env");
  if (!env) return std::unexpected(env.error());
  auto events = c.args.channel("events");
  if (!events) return std::unexpected(events.error());

  const auto path = find_cli_program(*program);
  if (!path) return std::unexpected(not_installed(*program));
  auto spec = cli_command(*path, *args);
  if (*env)
    for (auto& pair : **env) spec.env.push_back(std::move(pair));
  if (*cwd && (*cwd)->find('\0') == std::string::npos) spec.cwd = **cwd;
  spec.in = spec.out = spec.err = core::process::Stream::Pipe;
  if (auto bad = unusable_command(spec)) return std::unexpected(start_failed(*path, *bad));
  // Read before the spawn and compared after it: 0 before and 1 after tells that a stop of all
  // agents ran in between and could not have seen this child. The lock is not held over the spawn.
  uint64_t stops_before;
  {
    std::lock_guard lock(clis.mutex);
    stops_before = clis.stops;
  }
  auto spawned = core::process::spawn(spec);
  if (!spawned) return std::unexpected(start_failed(*path, base::os_error_text(spawned.error())));

  auto process = std::make_shared<CliProcess>(spawned->pid, std::move(spawned->in));
  std::shared_ptr<CliProcess> replaced;
  bool stopped = false;
  {
    std::lock_guard lock(clis.mutex);
    stopped = clis.stops != stops_before;
    if (!stopped) {
      // A new id gets an empty slot and replaced stays null; an id in use gives up its earlier
      // process, which is ended once the lock is free.
      auto& slot = clis.by_id[*id];
      replaced = std::move(slot);
      slot = process;
    }
  }
  if (replaced) replaced->end();
  // The exit came while it started: it ends at once and its readers send that exit.
  if (stopped) process->end();

  // Started for a stopped child too, since the output reader is what reaps it and sends its exit.
  if (!start_readers(process, std::move(spawned->out), std::move(spawned->err), *events)) {
    std::lock_guard lock(clis.mutex);
    auto it = clis.by_id.find(*id);
    // A stop or another start may have changed the entry meanwhile, so it goes only if it still
    // holds this process. start_readers has already ended the child.
    if (it != clis.by_id.end() && it->second == process) clis.by_id.erase(it);
    return std::unexpected(start_failed(*path, base::os_error_text(EAGAIN)));
  }
  return null_result();
}

// The shared pointer keeps the process object alive after the lock is released, even if a stop
// erases the entry. The readers do not unlist a child that ends by itself, so one found may have
// ended already.
std::shared_ptr<CliProcess> lookup(Clis& clis, const std::string& id) {
  std::lock_guard lock(clis.mutex);
  auto it = clis.by_id.find(id);
  return it == clis.by_id.end() ? nullptr : it->second;
}

Result cli_write(CommandContext& c, Clis& clis) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto text = c.args.required<std::string>("text");
  if (!text) return std::unexpected(text.error());
  auto process = lookup(clis, *id);
  if (!process) return std::unexpected(CommandError::with_text("agent.cli", "The CLI is not running."));
  // The reply travels with the line and is answered by the agent's writer thread, or at once on
  // refusal, so a child slow to read holds up no pool thread.
  return Deferred{[process, text = std::move(*text)](framework::Reply reply) mutable {
    process->queue_line(std::move(text), std::move(reply));
  }};
}

// The entry stays listed, so cli_stop can still end a child that runs on after its input closed.
// Lines still queued then fail, while one being written keeps the descriptor until it is done.
Result cli_close_input(CommandContext& c, Clis& clis) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  if (auto process = lookup(clis, *id)) process->close_input();
  return null_result();
}

// Taking the entry out under the lock lets just one caller get the process; a second stop finds
// nothing and also answers null. The exit message still comes from the output reader, which holds
// its own reference.
Result cli_stop(CommandContext& c, Clis& clis) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  std::shared_ptr<CliProcess> taken;
  {
    std::lock_guard lock(clis.mutex);
    auto it = clis.by_id.find(*id);
    if (it != clis.by_id.end()) {
      taken = std::move(it->second);
      clis.by_id.erase(it);
    }
  }
  if (taken) taken->end();
  return null_result();
}

Result gemini_auth(CommandContext&) { return gemini_sign_in(); }
Result antigravity_auth(CommandContext&) { return antigravity_sign_in(); }
Result limits(CommandContext& c) {
  auto thread = c.args.required<std::string>("thread");
  if (!thread) return std::unexpected(thread.error());
  auto found = codex_limits(*thread);
  if (!found) return null_result();
  // The limits are JSON text already, so they are marked as such and not sent as a string.
  return JsonText{std::move(*found)};
}

}  // namespace

// The handlers keep references to clis and follow, so both must outlive the returned list.
std::vector<Command> commands(Clis& clis, CodexFollow& follow) {
  const auto with = [&clis](Result (*run)(CommandContext&, Clis&)) {
    return [&clis, run](CommandContext& c) { return run(c, clis); };
  };
  // Find and run wait for a child's end, by default up to 15 and 120 seconds, hence the blocking
  // pool. Start and write leave the waiting to the agent's own threads.
  return {
      {"agent_cli_find", CommandKind::Async, cli_find, WorkPool::Blocking},
      {"agent_cli_run", CommandKind::Async, cli_run, WorkPool::Blocking},
      {"agent_cli_start", CommandKind::Async, with(cli_start)},
      {"agent_cli_write", CommandKind::Async, with(cli_write)},
      {"agent_cli_close_input", CommandKind::Async, with(cli_close_input)},
      {"agent_cli_stop", CommandKind::Async, with(cli_stop)},
      {"agent_gemini_auth", CommandKind::Async, gemini_auth, WorkPool::Blocking},
      {"agent_antigravity_auth", CommandKind::Async, antigravity_auth, WorkPool::Blocking},
      {"agent_codex_limits", CommandKind::Async, limits, WorkPool::Blocking},
      {"agent_codex_follow", CommandKind::Sync, [&follow](CommandContext& c) { return codex_follow(c, follow); }},
      {"agent_codex_unfollow", CommandKind::Sync, [&follow](CommandContext& c) { return codex_unfollow(c, follow); }},
  };
}

}  // namespace app::agent_cli
