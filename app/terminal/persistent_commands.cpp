// The persistent-session commands: on this computer through a terminal profile, on a
// server through the SSH session of a connection. Both sides run the same four requests
// (probe, list, end, capture); they differ in how a line is run and in their error texts.
#include "app/terminal/commands.h"

#include "base/io_error.h"
#include "base/utf8.h"
#include "core/terminal/persistent.h"
#include "core/terminal/profiles.h"
#include "core/terminal/run_command.h"

namespace app::terminal {

namespace ct = core::terminal;

namespace {

enum class Request { Probe, List, End, Capture };

using RunLine = std::function<std::expected<std::string, CommandError>(const std::string& line)>;

// One side: the argument naming where sessions live, how a line runs there, and the texts.
struct Side {
  std::string_view key;   // "profile" or "id"
  std::string_view code;  // of the tool and name refusals
  std::string_view bad_name;
  std::function<std::expected<RunLine, CommandError>(const std::string& where)> open;
};

std::expected<RunLine, CommandError> local_runner(const Terminals& terminals, const std::string& id) {
  const Environment& e = terminals.environment;
  for (auto& p : ct::discover_shell_profiles(e.env, e.shells_file)) {
    if (p.id != id || !ct::hosts_persistent_sessions(p.kind)) continue;
    return [profile = std::move(p)](const std::string& line) -> std::expected<std::string, CommandError> {
      auto out = ct::run_profile_command(profile, line);
      if (!out) return std::unexpected(CommandError("terminal", base::os_error_text(out.error())));
      return *out;
    };
  }
  return std::unexpected(CommandError("terminal", "no persistent terminals in " + id));
}

std::expected<RunLine, CommandError> remote_runner(const LookupSshSession& ssh, const std::string& id) {
  auto session = ssh(id);
  if (!session) return std::unexpected(session.error());
  return [session = *session](const std::string& line) -> std::expected<std::string, CommandError> {
    auto out = session->exec(ct::ssh_command_line(line));
    if (!out) return std::unexpected(out.error());
    return base::utf8_lossy(out->out);
  };
}

nlohmann::ordered_json sessions_json(const std::vector<ct::PersistentSession>& sessions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : sessions) {
    nlohmann::ordered_json item;
    item["tool"] = ct::tool_name(s.tool);
    item["name"] = s.name;
    item["attached"] = s.attached;
    item["created"] = s.created ? nlohmann::ordered_json(*s.created) : nlohmann::ordered_json(nullptr);
    list.push_back(std::move(item));
  }
  return list;
}

// Every argument first; then the place, then the tool and the name, then the line.
Result persistent_request(CommandContext& c, Request request, const Side& side) {
  const bool session = request == Request::End || request == Request::Capture;
  auto where = c.args.required<std::string>(side.key);
  if (!where) return std::unexpected(where.error());
  std::string tool_text, name_text;
  std::uint32_t lines = 0;
  if (session) {
    auto tool = c.args.required<std::string>("tool");
    if (!tool) return std::unexpected(tool.error());
    auto name = c.args.required<std::string>("name");
    if (!name) return std::unexpected(name.error());
    tool_text = std::move(*tool);
    name_text = std::move(*name);
  }
  if (request == Request::Capture) {
    auto n = c.args.required<std::uint32_t>("lines");
    if (!n) return std::unexpected(n.error());
    lines = *n;
  }

  auto run = side.open(*where);
  if (!run) return std::unexpected(run.error());
  std::string line;
  if (request == Request::Probe) line = ct::probe_command();
  if (request == Request::List) line = ct::list_command();
  if (session) {
    auto tool = ct::parse_tool(tool_text);
    if (!tool) return std::unexpected(CommandError(side.code, "unknown tool: " + tool_text));
    auto name = ct::persistent_session_name(name_text);
    if (!name) return std::unexpected(CommandError(side.code, std::string(side.bad_name) + name_text));
    line = request == Request::End ? ct::end_command(*tool, *name)
                                   : ct::capture_command(*tool, *name, ct::capture_lines(lines));
  }
  auto out = (*run)(line);
  if (!out) return std::unexpected(out.error());
  switch (request) {
    case Request::Probe: return nlohmann::ordered_json(ct::parse_multiplexers(*out));
    case Request::List: return sessions_json(ct::parse_persistent_sessions(*out));
    case Request::End: return null_result();
    case Request::Capture: break;
  }
  return nlohmann::ordered_json(std::move(*out));
}

std::vector<Command> table_of(std::shared_ptr<const Side> side, const std::array<std::string_view, 4>& names) {
  std::vector<Command> out;
  for (Request r : {Request::Probe, Request::List, Request::End, Request::Capture}) {
    out.push_back({names[static_cast<size_t>(r)], CommandKind::Async,
                   [side, r](CommandContext& c) { return persistent_request(c, r, *side); }});
  }
  return out;
}

}  // namespace

std::vector<Command> local_persistent_commands(Terminals& terminals) {
  auto side = std::make_shared<const Side>(Side{"profile", "terminal", "bad session name: ",
                                                [&terminals](const std::string& id) { return local_runner(terminals, id); }});
  return table_of(side, {"terminal_local_multiplexers", "terminal_local_sessions", "terminal_local_end",
                         "terminal_local_capture"});
}

std::vector<Command> ssh_persistent_commands(LookupSshSession ssh) {
  auto side = std::make_shared<const Side>(
      Side{"id", "ssh.persist", "bad name: ", [ssh = std::move(ssh)](const std::string& id) { return remote_runner(ssh, id); }});
  return table_of(side, {"ssh_multiplexers", "ssh_persistent_sessions", "ssh_persistent_end", "ssh_persistent_capture"});
}

}  // namespace app::terminal
