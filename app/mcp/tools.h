// What the MCP server does with "tools/list" and "tools/call": its own five window tools,
// the catalogue of the window's tools, and the round trip that hands a call to a window.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace app::mcp {

struct McpShared;

// A rectangle of a page in CSS pixels.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
// {"x","y","width","height"} with numbers, or an array of exactly four numbers.
std::optional<Rect> read_rect(const nlohmann::json& value);

inline constexpr std::chrono::seconds kCatalogWait{20};
inline constexpr std::chrono::seconds kToolWait{120};
inline constexpr std::chrono::seconds kLongestToolWait{1800};
inline constexpr std::chrono::seconds kApproveWait{1800};
inline constexpr std::chrono::seconds kRectWait{10};
inline constexpr std::chrono::seconds kPaintedWait{40};
inline constexpr std::chrono::seconds kStateWait{30};

class CallWake;

// How a forwarded call learns that nobody waits for it any more: `client_fd`, the client's
// connection, is watched for its end; `wake`, woken when a session is deleted, makes it ask
// `gone`. Empty: only the answer or the deadline ends the wait.
struct Abandoned {
  int client_fd = -1;
  std::shared_ptr<CallWake> wake;
  std::function<bool()> gone;
};

// Sends "agent-request" {id, tool, args} to the window `label` and waits for its agent_reply:
// the answer's "ok" (null when absent), or a failure text. A call given up on (its wait ran
// out, or `abandoned` said so) is cancelled in the window with "agent-cancel".
std::expected<nlohmann::json, std::string> ask_window(McpShared& shared, const std::string& label,
                                                      std::string_view tool, nlohmann::json args,
                                                      std::chrono::seconds wait, const Abandoned& abandoned = {});

// 120 s, or "timeout_seconds" (a whole number of 0 or more) + 15 s, at most 1,800 s.
std::chrono::seconds forwarded_wait(const nlohmann::json& args);

nlohmann::json server_tools();
std::expected<nlohmann::json, std::string> list_tools(McpShared& shared);
std::expected<nlohmann::json, std::string> call_tool(McpShared& shared, nlohmann::json params,
                                                     const std::optional<std::string>& session, bool ask,
                                                     const Abandoned& abandoned = {});
nlohmann::json text_tool_result(std::string text, bool is_error);

// The picture of a window (the whole content area, or `rect`) as Base64 text, or a failure text.
std::expected<std::string, std::string> capture_window(McpShared& shared, const std::string& label,
                                                       const std::optional<Rect>& rect, bool png);
// Asks the window to say it is on screen and painted at its size.
std::expected<void, std::string> confirm_window_painted(McpShared& shared, const std::string& label);

}  // namespace app::mcp
