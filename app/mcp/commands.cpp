/*
 * Binds the window's command names to the MCP server's functions, turning JSON arguments into C++
 * values and results back into JSON. Each handler that takes arguments reads all of them before it
 * acts and returns the first error, so a malformed call changes nothing. The handlers hold `mcp`
 * by reference, so it must outlive the returned table.
 */
#include "app/mcp/commands.h"

#include "app/mcp/files.h"

namespace app {

// Accepts a rectangle in two forms: [10, 20, 300, 200] or an object with x, y, width and height.
// Both give x 10, y 20, width 300, height 200. An array of three is refused with "invalid length
// 3". Signs and sizes are not checked here.
std::expected<mcp::Rect, std::string> ArgReader<mcp::Rect>::read(const nlohmann::json& v) {
  if (v.is_array()) {
    if (v.size() != 4)
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct Rect with 4 elements");
    mcp::Rect r;
    // This order is the meaning of the array's positions; changing it would swap values without
    // any error.
    double* fields[] = {&r.x, &r.y, &r.width, &r.height};
    for (std::size_t i = 0; i < 4; ++i) {
      auto d = read_double(v[i]);
      if (!d) return std::unexpected(d.error());
      *fields[i] = *d;
    }
    return r;
  }
  RecordReader reader(v, "Rect");
  mcp::Rect r;
  r.x = reader.field<double>("x");
  r.y = reader.field<double>("y");
  r.width = reader.field<double>("width");
  r.height = reader.field<double>("height");
  // Asked once after the four reads, before the rectangle is handed out, because field() returns a
  // plain value and cannot report a failure itself.
  if (reader.error()) return std::unexpected(*reader.error());
  return r;
}

namespace mcp {

namespace {

using ordered = nlohmann::ordered_json;

Result status_result(const McpStatus& status) { return serialize_mcp_status(status); }

}  // namespace

std::vector<Command> commands(Mcp& mcp) {
  return {
      {"mcp_start", CommandKind::Async,
       [&mcp](CommandContext& c) -> Result {
         auto port = c.args.required<std::uint16_t>("port");
         if (!port) return std::unexpected(port.error());
         auto status = start_mcp_server(mcp, *port);
         if (!status) return std::unexpected(status.error());
         return status_result(*status);
       }},
      {"mcp_stop", CommandKind::Sync,
       [&mcp](CommandContext&) -> Result {
         stop_mcp_server(mcp);
         return null_result();
       }},
      {"mcp_status", CommandKind::Sync, [&mcp](CommandContext&) -> Result { return status_result(mcp_status_info(mcp)); }},
      // Stores in the keyring, which may take its time to answer.
      {"mcp_new_token", CommandKind::Async, [&mcp](CommandContext&) -> Result { return status_result(new_mcp_token(mcp)); },
       WorkPool::Blocking},
      {"mcp_client_config", CommandKind::Sync,
       [&mcp](CommandContext& c) -> Result {
         auto window = c.args.required<std::string>("window");
         if (!window) return std::unexpected(window.error());
         // Two layers: the outer one fails when the value is malformed, the inner one is empty
         // when the argument was left out. A missing "format" therefore reaches
         // write_client_config as no value, and a missing "ask" counts as false.
         auto format = c.args.optional<std::string>("format");
         if (!format) return std::unexpected(format.error());
         auto ask = c.args.optional<bool>("ask");
         if (!ask) return std::unexpected(ask.error());
         auto path = write_client_config(mcp_status_info(mcp), *window, *format, ask->value_or(false));
         if (!path) return std::unexpected(path.error());
         return ordered(*path);
       }},
      {"mcp_antigravity_config", CommandKind::Sync,
       [&mcp](CommandContext& c) -> Result {
         auto window = c.args.required<std::string>("window");
         if (!window) return std::unexpected(window.error());
         // False only asks whether the entry is there, true writes it; the answer is a boolean
         // either way. "mcp_cli_config" works the same way.
         auto write = c.args.required<bool>("write");
         if (!write) return std::unexpected(write.error());
         auto done = antigravity_config(mcp, *window, *write);
         if (!done) return std::unexpected(done.error());
         return ordered(*done);
       }},
      // An agent's user file can be tens of MiB (a long ~/.claude.json): read and written on a
      // worker, never on the window's thread.
      {"mcp_cli_config", CommandKind::Async,
       [&mcp](CommandContext& c) -> Result {
         auto client = c.args.required<std::string>("client");
         if (!client) return std::unexpected(client.error());
         auto write = c.args.required<bool>("write");
         if (!write) return std::unexpected(write.error());
         auto done = cli_user_config(mcp, *client, *write);
         if (!done) return std::unexpected(done.error());
         return ordered(*done);
       },
       WorkPool::Blocking},
      {"agent_reply", CommandKind::Sync,
       [&mcp](CommandContext& c) -> Result {
         auto id = c.args.required<std::uint64_t>("id");
         if (!id) return std::unexpected(id.error());
         // Taken as raw JSON of any shape; its form is not checked before it is passed on.
         auto result = c.args.required<nlohmann::json>("result");
         if (!result) return std::unexpected(result.error());
         deliver_reply(*mcp.shared, *id, std::move(*result));
         return null_result();
       }},
      {"agent_screenshot", CommandKind::Async,
       [&mcp](CommandContext& c) -> Result {
         auto window = c.args.required<std::string>("window");
         if (!window) return std::unexpected(window.error());
         auto rect = c.args.optional<Rect>("rect");
         if (!rect) return std::unexpected(rect.error());
         auto picture = capture_window(*mcp.shared, *window, *rect, false);
         // Wrapped here, whereas the file commands above already return a finished command error.
         if (!picture) return std::unexpected(agent_error(picture.error()));
         return ordered(*picture);
       }},
  };
}

}  // namespace mcp
}  // namespace app
