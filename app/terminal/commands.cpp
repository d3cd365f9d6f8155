#include "app/terminal/commands.h"

#include "app/terminal/records.h"
#include "app/version.h"
#include "core/terminal/local_terminal.h"
#include "core/terminal/persistent.h"
#include "core/terminal/profiles.h"
#include "core/terminal/shell_integration.h"

namespace app::terminal {

namespace ct = core::terminal;

// Declared in persistent_commands.cpp.
std::vector<Command> local_persistent_commands(Terminals& terminals);

namespace {

// The folder the integration scripts are written to; none when no data folder is known.
std::optional<std::string> integration_folder(const EnvLookup& env) {
  auto dirs = resolve_app_dirs(env);
  if (!dirs) return std::nullopt;
  return dirs->data + "/Shell";
}

std::expected<ct::ShellLaunch, CommandError> local_launch(Terminals& terminals, const std::optional<std::string>& profile,
                                                          const std::optional<CustomProfile>& custom,
                                                          const std::optional<std::string>& cwd,
                                                          const std::optional<std::pair<ct::Tool, std::string>>& persist,
                                                          bool integrate, std::uint16_t cols, std::uint16_t rows,
                                                          const std::optional<std::string>& folder) {
  const Environment& e = terminals.environment;
  if (custom) {
    ct::TerminalProfile p{"custom", custom->program, custom->program, custom->args, custom->env, ct::ProfileKind::Custom};
    return ct::profile_launch_spec(p, cwd, cols, rows, e.env, version::kVersion);
  }
  auto profiles = ct::discover_shell_profiles(e.env, e.shells_file);
  if (profiles.empty()) return std::unexpected(CommandError("terminal", "no shell found"));
  const auto wanted = profile ? profile : ct::default_profile_id(profiles, e.env);
  auto chosen = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return wanted && p.id == *wanted; });
  const ct::TerminalProfile& p = chosen == profiles.end() ? profiles.front() : *chosen;

  ct::ShellLaunch launch = ct::profile_launch_spec(p, cwd, cols, rows, e.env, version::kVersion);
  if (persist && ct::hosts_persistent_sessions(p.kind)) {
    // The session starts in the launch's folder; no integration inside a session.
    const std::string command = ct::persistent_shell_command(persist->first, persist->second, std::nullopt);
    if (p.kind == ct::ProfileKind::Wsl) {
      launch.args.insert(launch.args.end(), {"-e", "sh", "-c", command});
    } else {
      launch.program = "sh";
      launch.args = {"-c", command};
    }
    return launch;
  }
  if (integrate && folder && ct::write_integration_files(*folder)) ct::apply_shell_integration(launch, p.kind, *folder, e.env);
  return launch;
}

Result terminal_spawn(CommandContext& c, Terminals& terminals, const LookupSshSession& ssh) {
  auto profile = c.args.optional<std::string>("profile");
  if (!profile) return std::unexpected(profile.error());
  auto custom = c.args.optional<CustomProfile>("custom");
  if (!custom) return std::unexpected(custom.error());
  auto remote = c.args.optional<std::string>("remote");
  if (!remote) return std::unexpected(remote.error());
  auto cwd_path = c.args.optional<Path>("cwd");
  if (!cwd_path) return std::unexpected(cwd_path.error());
  const auto cwd = std::optional<std::optional<std::string>>(
      *cwd_path ? std::optional<std::string>(std::string(**cwd_path)) : std::nullopt);
  auto persist = c.args.optional<PersistSpec>("persist");
  if (!persist) return std::unexpected(persist.error());
  auto integrate = c.args.optional<bool>("integrate");
  if (!integrate) return std::unexpected(integrate.error());
  auto cols = c.args.required<std::uint16_t>("cols");
  if (!cols) return std::unexpected(cols.error());
  auto rows = c.args.required<std::uint16_t>("rows");
  if (!rows) return std::unexpected(rows.error());
  auto output = c.args.channel("output");
  if (!output) return std::unexpected(output.error());
  auto events = c.args.channel("events");
  if (!events) return std::unexpected(events.error());
  // A window that closes (or a page that starts over) while the terminal starts takes it along.
  const auto epoch = terminals.window_epoch(c.call.window);

  std::optional<std::pair<ct::Tool, std::string>> session;
  if (*persist) {
    auto tool = ct::parse_tool((*persist)->tool);
    if (!tool) return std::unexpected(CommandError("terminal", "unknown tool: " + (*persist)->tool));
    auto name = ct::persistent_session_name((*persist)->name);
    if (!name) return std::unexpected(CommandError("terminal", "bad session name: " + (*persist)->name));
    session.emplace(*tool, std::move(*name));
  }
  const auto folder = integration_folder(terminals.environment.env);

  std::shared_ptr<TerminalHandle> handle;
  if (*remote) {
    auto live = ssh(**remote);
    if (!live) return std::unexpected(live.error());
    auto shell = (*live)->open_shell({*cwd, session, *cols, *rows, *output, *events});
    if (!shell) return std::unexpected(shell.error());
    handle = std::move(*shell);
  } else {
    auto launch = local_launch(terminals, *profile, *custom, *cwd, session, integrate->value_or(true), *cols, *rows, folder);
    if (!launch) return std::unexpected(launch.error());
    ct::PumpSink sink{[out = *output](std::vector<std::uint8_t> bytes) { out.send_bytes(std::move(bytes)); },
                      [ev = *events](std::optional<int> code) { ev.send_json_text(ct::exit_message(code)); }};
    auto local = ct::spawn_local_pty(*launch, std::move(sink), terminals.environment.local);
    if (!local) return std::unexpected(CommandError("terminal", launch->program + ": " + local.error()));
    handle = std::move(*local);
  }
  const auto pid = handle->pid();
  const std::uint32_t id = terminals.next_id();
  if (auto gone = terminals.insert_if_current(id, {c.call.window, std::move(handle)}, epoch)) {
    gone->handle->end();
    return std::unexpected(CommandError("terminal", "the window closed while the terminal started"));
  }
  nlohmann::ordered_json reply;
  reply["id"] = id;
  reply["pid"] = pid ? nlohmann::ordered_json(*pid) : nlohmann::ordered_json(nullptr);
  return reply;
}

Result terminal_write(CommandContext& c, Terminals& terminals) {
  auto id = c.args.required<std::uint32_t>("id");
  if (!id) return std::unexpected(id.error());
  auto data = c.args.required<std::string>("data");
  if (!data) return std::unexpected(data.error());
  auto handle = terminals.lookup(*id);
  if (!handle) return std::unexpected(handle.error());
  if (auto w = (*handle)->write(std::move(*data)); !w) return std::unexpected(w.error());
  return null_result();
}

Result terminal_resize(CommandContext& c, Terminals& terminals) {
  auto id = c.args.required<std::uint32_t>("id");
  if (!id) return std::unexpected(id.error());
  auto cols = c.args.required<std::uint16_t>("cols");
  if (!cols) return std::unexpected(cols.error());
  auto rows = c.args.required<std::uint16_t>("rows");
  if (!rows) return std::unexpected(rows.error());
  auto handle = terminals.lookup(*id);
  if (!handle) return std::unexpected(handle.error());
  if (auto r = (*handle)->resize(*cols, *rows); !r) return std::unexpected(r.error());
  return null_result();
}

Result terminal_ack(CommandContext& c, Terminals& terminals) {
  auto id = c.args.required<std::uint32_t>("id");
  if (!id) return std::unexpected(id.error());
  auto bytes = c.args.required<std::uint64_t>("bytes");
  if (!bytes) return std::unexpected(bytes.error());
  if (auto handle = terminals.lookup(*id)) (*handle)->ack(*bytes);
  return null_result();
}

Result terminal_kill(CommandContext& c, Terminals& terminals) {
  auto id = c.args.required<std::uint32_t>("id");
  if (!id) return std::unexpected(id.error());
  if (auto handle = terminals.remove(*id)) handle->end();
  return null_result();
}

Result terminal_reset(CommandContext& c, Terminals& terminals) {
  close_window_terminals(terminals, c.call.window);
  return null_result();
}

Result terminal_profiles(Terminals& terminals) {
  const Environment& e = terminals.environment;
  const auto profiles = ct::discover_shell_profiles(e.env, e.shells_file);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : profiles) {
    nlohmann::ordered_json item;
    item["id"] = p.id;
    item["name"] = p.name;
    item["kind"] = ct::kind_name(p.kind);
    item["pathStyle"] = ct::path_style(p.kind);
    item["program"] = p.program;
    list.push_back(std::move(item));
  }
  nlohmann::ordered_json reply;
  reply["profiles"] = std::move(list);
  const auto chosen = ct::default_profile_id(profiles, e.env);
  reply["default"] = chosen ? nlohmann::ordered_json(*chosen) : nlohmann::ordered_json(nullptr);
  return reply;
}

Result terminal_shell_path(CommandContext& c) {
  auto style = c.args.required<std::string>("style");
  if (!style) return std::unexpected(style.error());
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  if (*style == "wsl") return nlohmann::ordered_json(ct::to_shell_path(*path, "/mnt/"));
  if (*style == "msys") return nlohmann::ordered_json(ct::to_shell_path(*path, "/"));
  return nlohmann::ordered_json(*path);
}

}  // namespace

std::vector<Command> commands(Terminals& terminals, LookupSshSession ssh) {
  using K = CommandKind;
  const auto with = [&terminals](Result (*run)(CommandContext&, Terminals&)) {
    return [&terminals, run](CommandContext& c) { return run(c, terminals); };
  };
  std::vector<Command> table = {
      {"terminal_spawn", K::Async,
       [&terminals, ssh = std::move(ssh)](CommandContext& c) { return terminal_spawn(c, terminals, ssh); }},
      {"terminal_write", K::Async, with(terminal_write)},
      {"terminal_resize", K::Async, with(terminal_resize)},
      {"terminal_ack", K::Async, with(terminal_ack)},
      {"terminal_kill", K::Async, with(terminal_kill)},
      {"terminal_reset", K::Async, with(terminal_reset)},
      {"terminal_profiles", K::Async, [&terminals](CommandContext&) { return terminal_profiles(terminals); }},
      {"terminal_shell_path", K::Async, terminal_shell_path},
  };
  for (auto& command : local_persistent_commands(terminals)) table.push_back(std::move(command));
  return table;
}

}  // namespace app::terminal
