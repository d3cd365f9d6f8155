// The MCP server's commands: start, stop, status, new token, the connection files, the
// window's agent replies and the in-app agent's screenshot.
#pragma once

#include <vector>

#include "app/lib/dispatcher.h"
#include "app/mcp/mcp.h"
#include "app/mcp/tools.h"

namespace app {

template <>
struct ArgReader<mcp::Rect> {
  static std::expected<mcp::Rect, std::string> read(const nlohmann::json& v);
};

namespace mcp {

std::vector<Command> commands(Mcp& mcp);

}  // namespace mcp
}  // namespace app
