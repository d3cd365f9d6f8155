// The MCP endpoint's request handler: path, Origin, bearer token, method, body cap, then
// JSON-RPC 2.0 over MCP's HTTP transport, one JSON answer per request, no event streams.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::mcp {

struct McpShared;

inline constexpr std::size_t kBodyLimit = 16777216;

// Whether an Authorization value carries `token` (compared in constant time); never for an
// empty token.
bool token_passes(const std::optional<std::string>& authorization, const std::string& token);
inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";
// How deep a message may nest; a deeper one is refused as a parse error.
inline constexpr std::size_t kMaxJsonDepth = 512;

struct McpRequest {
  std::string method;
  std::string target;
  // The first value of a header, matched without regard to case.
  std::function<std::optional<std::string>(std::string_view name)> header;
  // The whole body, or none when it is over the cap or cannot be read.
  std::function<std::optional<std::string>()> read_body;
  // The client's connection, watched while a call waits so that its end stops the call; -1: none.
  int client_fd = -1;
};

struct McpResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

McpResponse handle_mcp_request(McpShared& shared, const McpRequest& request);

// Compact JSON with sorted keys; bytes that are not UTF-8 are replaced.
std::string compact(const nlohmann::json& value);

}  // namespace app::mcp
