// The MCP tools against windows of a fake host: initialize and its window hints, the catalogue,
// forwarded calls and their answers, the window tools and the screenshot. Knows no transport limits.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/tests/mcp_fixture.h"
#include "base/tests/test_util.h"
#include "framework/application.h"

namespace app::mcp {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace app::mcp::testing;

TEST_F(McpServer, InitializeVersionsClientNamesAndWindowHints) {
  struct Case {
    json params;
    std::string version;
    std::string client;
  };
  const std::vector<Case> cases = {
      {{{"protocolVersion", "2025-03-26"}, {"clientInfo", {{"name", "n"}, {"title", "T"}}}}, "2025-03-26", "T"},
      {{{"protocolVersion", "2025-11-25"}, {"clientInfo", {{"name", "claude"}}}}, "2025-11-25", "claude"},
      {{{"protocolVersion", "2024-11-05"}, {"clientInfo", {{"name", "n"}, {"title", 5}}}}, "2025-06-18", "MCP"},
      {{{"protocolVersion", 5}, {"clientInfo", {{"title", std::string(50, 'x')}}}}, "2025-06-18", std::string(40, 'x')},
      {{{"clientInfo", {{"title", ""}, {"name", "n"}}}}, "2025-06-18", ""},
      {{{"clientInfo", {{"title", "é" + std::string(45, 'y')}}}}, "2025-06-18", "é" + std::string(39, 'y')},
      {json::object(), "2025-06-18", "MCP"},
  };
  std::set<std::string> sessions;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    auto r = call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", c.params}},
                  "x-kivcode-window: w-gone\r\n");
    ASSERT_EQ(r.status, 200u);
    auto result = r.json_body()["result"];
    EXPECT_EQ(result["protocolVersion"], c.version);
    EXPECT_EQ(result["serverInfo"], json({{"name", "kiv-code"}, {"title", "Kiv Zova"}, {"version", "0.8.3"}}));
    EXPECT_EQ(result["capabilities"], json({{"tools", {{"listChanged", false}}}}));
    EXPECT_EQ(result["instructions"].get<std::string>().size(), 1094u);
    const std::string session = r.headers["mcp-session-id"];
    EXPECT_EQ(session.size(), 32u);
    EXPECT_TRUE(sessions.insert(session).second);
    std::scoped_lock lock(mcp.shared->clients_mutex, mcp.shared->windows_mutex);
    EXPECT_EQ(mcp.shared->session_clients[session], c.client);
    EXPECT_FALSE(mcp.shared->session_windows.contains(session));  // that window is not open
  }
  host->windows["w-b"] = shown();
  const std::string session = start_session({}, "x-kivcode-window: w-b\r\n");
  {
    std::lock_guard lock(mcp.shared->windows_mutex);
    EXPECT_EQ(mcp.shared->session_windows[session], "w-b");
  }
  Client client(port);
  EXPECT_EQ(client.exchange("DELETE /mcp HTTP/1.1\r\nHost: x\r\n" + auth() + "Mcp-Session-Id: " + session + "\r\n\r\n").body,
            "");
  std::scoped_lock lock(mcp.shared->clients_mutex, mcp.shared->windows_mutex);
  EXPECT_FALSE(mcp.shared->session_windows.contains(session));
  EXPECT_FALSE(mcp.shared->session_clients.contains(session));
}

TEST_F(McpServer, CatalogueIsFetchedOnceAndFollowsTheServerTools) {
  // No listener yet: the wait runs out and nothing is cached.
  auto first = rpc("tools/list");
  EXPECT_EQ(first["error"]["code"], -32603);
  EXPECT_EQ(first["error"]["message"], "No answer from Kiv Zova in 20 s (the call may still be running).");

  host->answer = [](const std::string&, const json& p) -> std::optional<json> {
    if (p["tool"] == "__catalog") return json{{"ok", json::array({{{"name", "read_file"}}, {{"name", "git_log"}}})}};
    return std::nullopt;
  };
  auto listed = rpc("tools/list")["result"]["tools"];
  std::vector<std::string> names;
  for (auto& t : listed) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"approve", "list_windows", "use_window", "window_state", "screenshot",
                                             "read_file", "git_log"}));
  EXPECT_EQ(listed[0]["annotations"], json({{"openWorldHint", false}, {"readOnlyHint", true}}));
  EXPECT_EQ(listed[2]["inputSchema"]["required"], json({"window"}));
  EXPECT_EQ(host->requests_of("__catalog").size(), 2u);
  EXPECT_TRUE(host->requests_of("__catalog")[1]["payload"]["args"].is_null());
  host->windows.clear();
  EXPECT_EQ(rpc("tools/list")["result"]["tools"].size(), 7u);
  EXPECT_EQ(host->requests_of("__catalog").size(), 2u);  // from the cache, no event
}

TEST_F(McpServer, ACatalogueThatIsNotAnArrayListsOnlyTheServerTools) {
  host->answer = [](const std::string&, const json&) -> std::optional<json> { return json{{"ok", json::object()}}; };
  EXPECT_EQ(rpc("tools/list")["result"]["tools"].size(), 5u);
  EXPECT_EQ(rpc("tools/list")["result"]["tools"].size(), 5u);
  EXPECT_EQ(host->requests_of("__catalog").size(), 1u);
}

TEST_F(McpServer, ForwardedCallsAndTheirAnswers) {
  struct Case {
    json reply;  // null: the window never answers
    json result;
  };
  auto text = [](std::string t, bool error) { return text_tool_result(std::move(t), error); };
  const std::vector<Case> cases = {
      {{{"ok", "done"}}, text("done", false)},
      {{{"ok", {{"count", 3}}}}, text("{\n  \"count\": 3\n}", false)},
      {{{"ok", nullptr}}, text("null", false)},
      {{{"ok", json::object()}}, text("{}", false)},
      {"bare", text("null", false)},
      {{{"error", "No such file"}}, text("No such file", true)},
      {{{"error", 5}}, text("null", false)},
      {{{"ok", {{"content", json::array({{{"type", "text"}, {"text", "x"}}})}, {"isError", true}}}},
       {{"content", json::array({{{"type", "text"}, {"text", "x"}}})}, {"isError", true}}},
      {nullptr, text("No answer from Kiv Zova in 120 s (the call may still be running).", true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    host->answer = [&](const std::string&, const json&) -> std::optional<json> {
      if (c.reply.is_null()) return std::nullopt;
      return c.reply;
    };
    EXPECT_EQ(tool("read_file", {{"path", "/x"}})["result"], c.result);
  }
  std::lock_guard lock(mcp.shared->pending_mutex);
  EXPECT_TRUE(mcp.shared->pending_replies.empty());
  // Only the call that went unanswered is cancelled in its window.
  const std::uint64_t last = mcp.shared->next_request_id;
  EXPECT_EQ(host->cancels, (std::vector<std::pair<std::string, std::uint64_t>>{{"main", last}}));
}

// A call nobody waits for any more is cancelled in the window at once: its client went away,
// or its session was deleted. The window never answers here, and the waits are long.
TEST_F(McpServer, AnAbandonedCallIsCancelledInTheWindow) {
  mcp.shared->wait_cap = std::chrono::milliseconds(0);
  std::mutex m;
  std::condition_variable arrived;
  std::vector<std::uint64_t> asked;
  host->answer = [&](const std::string&, const json& p) -> std::optional<json> {
    std::lock_guard lock(m);
    asked.push_back(p["id"]);
    arrived.notify_all();
    return std::nullopt;
  };
  auto wait_asked = [&](std::size_t n) {
    std::unique_lock lock(m);
    arrived.wait(lock, [&] { return asked.size() >= n; });
    return asked.back();
  };
  auto wait_cancelled = [&](std::size_t n) {
    std::unique_lock lock(host->mutex);
    host->cancelled.wait(lock, [&] { return host->cancels.size() >= n; });
    return host->cancels.back();
  };
  const json call = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"},
                     {"params", {{"name", "write_file"}, {"arguments", {{"path", "/x"}}}}}};

  {
    Client gone(port);
    gone.send(post("/mcp", call.dump(), auth()));
    const std::uint64_t id = wait_asked(1);
    gone.end_sending();
    EXPECT_EQ(wait_cancelled(1), (std::pair<std::string, std::uint64_t>{"main", id}));
  }

  const std::string session = start_session();
  Client waiting(port);
  waiting.send(post("/mcp", call.dump(), auth() + "Mcp-Session-Id: " + session + "\r\n"));
  const std::uint64_t id = wait_asked(2);
  Client deleting(port);
  auto deleted = deleting.exchange("DELETE /mcp HTTP/1.1\r\nHost: x\r\n" + auth() + "Mcp-Session-Id: " + session +
                                   "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(deleted.status, 200u);
  EXPECT_EQ(wait_cancelled(2), (std::pair<std::string, std::uint64_t>{"main", id}));
  auto answer = waiting.read();
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.json_body()["result"],
            text_tool_result("The call was stopped: its client went away or ended its session.", true));

  // A stop of the server closes the connection a call waits on: that call is cancelled too.
  Client cut(port);
  cut.send(post("/mcp", call.dump(), auth()));
  const std::uint64_t last = wait_asked(3);
  stop_mcp_server(mcp);
  EXPECT_EQ(wait_cancelled(3), (std::pair<std::string, std::uint64_t>{"main", last}));
  EXPECT_TRUE(cut.at_end());
  std::lock_guard lock(mcp.shared->pending_mutex);
  EXPECT_TRUE(mcp.shared->pending_replies.empty());
}

TEST_F(McpServer, ForwardedArgumentsCarryTheSessionAndTheAskFlag) {
  host->answer = [](const std::string&, const json&) -> std::optional<json> { return json{{"ok", "fine"}}; };
  const std::string session = start_session({{"clientInfo", {{"title", "Claude Code"}}}});
  tool("read_file", {{"path", "/a"}, {"_client", "forged"}}, "Mcp-Session-Id: " + session + "\r\nx-kivcode-ask: 0\r\n");
  tool("read_file", json::array({1, 2}), "Mcp-Session-Id: " + session + "\r\nx-kivcode-ask: 1\r\n");
  tool("read_file", {{"path", "/b"}});
  rpc("tools/call", json::array());
  auto sent = host->requests_of("read_file");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["payload"]["args"],
            json({{"path", "/a"}, {"_session", session}, {"_client", "Claude Code"}, {"_ask", true}}));
  EXPECT_EQ(sent[1]["payload"]["args"], json::array({1, 2}));
  EXPECT_EQ(sent[2]["payload"]["args"], json({{"path", "/b"}}));
  auto unnamed = host->requests_of("");
  ASSERT_EQ(unnamed.size(), 1u);
  EXPECT_EQ(unnamed[0]["payload"]["args"], json::object());
  // Ids count from one across every round trip.
  std::vector<std::uint64_t> ids;
  for (auto& r : host->requests) ids.push_back(r["payload"]["id"]);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
}

TEST(McpTools, ForwardedWaits) {
  const std::vector<std::pair<json, int>> cases = {
      {json::object(), 120},
      {{{"timeout_seconds", 60}}, 75},
      {{{"timeout_seconds", 0}}, 15},
      {{{"timeout_seconds", 5000}}, 1800},
      {{{"timeout_seconds", std::numeric_limits<std::uint64_t>::max()}}, 1800},
      {{{"timeout_seconds", std::numeric_limits<std::int64_t>::max()}}, 1800},
      {{{"timeout_seconds", 2.5}}, 120},
      {{{"timeout_seconds", -1}}, 120},
      {{{"timeout_seconds", "60"}}, 120},
      {json::array({1}), 120},
  };
  for (const auto& [args, seconds] : cases) EXPECT_EQ(forwarded_wait(args).count(), seconds) << args.dump();
}

TEST(McpTools, RepliesAreMatchedByIdAndUnsentRequestsLeaveNothing) {
  McpShared shared;
  deliver_reply(shared, 99, json{{"ok", 1}});  // never issued: nothing happens
  auto unsent = ask_window(shared, "main", "read_file", json::object(), std::chrono::seconds(1));
  EXPECT_EQ(unsent.error(), "The window `main` is not answering.");
  EXPECT_TRUE(shared.pending_replies.empty());
  EXPECT_EQ(shared.next_request_id, 1u);
}

TEST(McpTools, AWindowsPageGoingFailsOnlyTheCallsWaitingOnIt) {
  McpShared shared;
  auto host = std::make_shared<FakeHost>(shared);
  shared.host = host;
  std::mutex m;
  std::condition_variable asked;
  host->answer = [&](const std::string&, const json&) -> std::optional<json> {
    { std::lock_guard lock(m); }
    asked.notify_all();
    return std::nullopt;
  };
  auto call = [&](std::string label) {
    return std::async(std::launch::async, [&shared, label] {
      return ask_window(shared, label, "read_file", json::object(), std::chrono::seconds(600));
    });
  };
  auto on_main = call("main");
  auto on_other = call("w-b");
  {
    std::unique_lock lock(m);
    asked.wait(lock, [&] {
      std::lock_guard pending(shared.pending_mutex);
      return shared.pending_replies.size() == 2;
    });
  }
  fail_window_replies(shared, "main", "gone");
  ASSERT_EQ(on_main.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(on_main.get().error(), "gone");
  EXPECT_EQ(on_other.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  fail_window_replies(shared, "w-b", "closed");
  EXPECT_EQ(on_other.get().error(), "closed");
  // Answered, not abandoned: the page has nothing to stop.
  EXPECT_TRUE(host->cancels.empty());
  EXPECT_TRUE(shared.pending_replies.empty());
}

TEST_F(McpServer, ASecondOrLateReplyChangesNothing) {
  std::uint64_t id = 0;
  host->answer = [&](const std::string&, const json& p) -> std::optional<json> {
    id = p["id"];
    return json{{"ok", "first"}};
  };
  EXPECT_EQ(tool("read_file", json::object())["result"], text_tool_result("first", false));
  deliver_reply(*mcp.shared, id, json{{"ok", "second"}});
  host->answer = nullptr;
  EXPECT_EQ(tool("read_file", json::object())["result"]["isError"], true);  // timed out
  deliver_reply(*mcp.shared, id + 1, json{{"ok", "late"}});
  std::lock_guard lock(mcp.shared->pending_mutex);
  EXPECT_TRUE(mcp.shared->pending_replies.empty());
}

TEST_F(McpServer, WindowToolsListAndChooseWindows) {
  host->windows["w-b"] = shown();
  const std::string session = start_session();
  const std::string as = "Mcp-Session-Id: " + session + "\r\n";
  auto listed = json::parse(tool("list_windows", json::object(), as)["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(listed, json::parse(R"([{"inUse":true,"title":"Title of main","window":"main"},
                                   {"inUse":false,"title":"Title of w-b","window":"w-b"}])"));
  EXPECT_EQ(tool("use_window", {{"window", "x"}}, as)["result"], text_tool_result("No window `x`. Use list_windows.", true));
  EXPECT_EQ(tool("use_window", {{"window", "w-b"}, {"focus", "yes"}}, as)["result"],
            text_tool_result("Now driving window `w-b`.", false));
  EXPECT_TRUE(host->ops.empty());
  host->answer = [](const std::string& label, const json&) -> std::optional<json> { return json{{"ok", label}}; };
  EXPECT_EQ(tool("read_file", json::object(), as)["result"], text_tool_result("w-b", false));
  EXPECT_EQ(tool("read_file", json::object())["result"], text_tool_result("main", false));
  tool("use_window", {{"window", "w-b"}, {"focus", true}}, as);
  EXPECT_EQ(host->ops.size(), 2u);
  // The chosen window closed: the window focused last takes over; the entry stays.
  host->windows.erase("w-b");
  EXPECT_EQ(tool("read_file", json::object(), as)["result"], text_tool_result("main", false));
  std::lock_guard lock(mcp.shared->windows_mutex);
  EXPECT_EQ(mcp.shared->session_windows[session], "w-b");
}

// The application below never runs its main loop, so whatever is posted to its GUI thread
// waits forever: requests that name a window are answered from the window snapshot alone.
TEST_F(McpServer, WindowChecksAreAnsweredWhileTheGuiThreadIsBusy) {
  base::testing::TempDir dir;
  framework::Options options;
  options.state_dir = dir.path();
  framework::Application app(framework::AppContext{}, options);
  windows::Focus focus;
  auto snapshot = std::make_shared<WindowSnapshot>();
  snapshot->put("main", "Main");
  snapshot->put("w-b", "Project B");
  focus.record("w-b");
  mcp.shared->host = application_host(app, focus, snapshot);

  const std::string session = start_session({{"clientInfo", {{"name", "tester"}}}}, "X-KivCode-Window: main\r\n");
  const std::string as = "Mcp-Session-Id: " + session + "\r\n";
  auto listed = json::parse(tool("list_windows", json::object(), as)["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(listed, json::parse(R"([{"inUse":true,"title":"Main","window":"main"},
                                   {"inUse":false,"title":"Project B","window":"w-b"}])"));
  EXPECT_EQ(tool("use_window", {{"window", "w-b"}}, as)["result"], text_tool_result("Now driving window `w-b`.", false));
  EXPECT_EQ(mcp.shared->host->window_in_use(session_window(session)), "w-b");

  // A destroyed window is refused at once, and the calls go back to the one focused last.
  snapshot->remove("w-b");
  EXPECT_EQ(tool("use_window", {{"window", "w-b"}}, as)["result"], text_tool_result("No window `w-b`. Use list_windows.", true));
  EXPECT_EQ(mcp.shared->host->focused_label(), "main");
  EXPECT_EQ(mcp.shared->host->window_in_use(session_window(session)), "main");
  stop_mcp_server(mcp);
}

TEST_F(McpServer, WindowStateActionsWaitPaintAndReport) {
  host->answer = [](const std::string&, const json& p) -> std::optional<json> {
    if (p["tool"] == "__painted") return json{{"ok", {{"width", 1280}, {"height", 800}}}};
    return std::nullopt;
  };
  host->windows["main"] = shown(1600, 1000, 1.25);
  auto report = [&](json args) { return tool("window_state", args)["result"]; };
  const std::string plain =
      R"({"focused":false,"fullscreen":false,"height":800.0,"maximized":false,"minimized":false,"width":1280.0,"window":"main"})";
  EXPECT_EQ(report(json::object()), text_tool_result(plain, false));
  EXPECT_EQ(report({{"action", 5}}), text_tool_result(plain, false));
  EXPECT_EQ(host->saves, 0);
  EXPECT_EQ(report({{"action", "Maximize"}}), text_tool_result("Unknown action `Maximize`.", true));

  auto maximized = json::parse(report({{"action", "maximize"}})["content"][0]["text"].get<std::string>());
  EXPECT_TRUE(maximized["maximized"]);
  EXPECT_EQ(host->saves, 1);
  auto painted = host->requests_of("__painted");
  ASSERT_EQ(painted.size(), 1u);
  EXPECT_EQ(painted[0]["payload"]["args"], json::parse(R"({"expect":{"height":800,"width":1280}})"));

  EXPECT_FALSE(json::parse(report({{"action", "restore"}})["content"][0]["text"].get<std::string>())["maximized"]);
  EXPECT_TRUE(json::parse(report({{"action", "minimize"}})["content"][0]["text"].get<std::string>())["minimized"]);
  EXPECT_EQ(host->requests_of("__painted").size(), 2u);  // minimize confirms no paint

  host->stuck = true;
  EXPECT_EQ(report({{"action", "maximize"}}),
            text_tool_result("The window did not reach that state (the system refused or is busy).", true));
  host->refuse = true;
  EXPECT_EQ(report({{"action", "focus"}}), text_tool_result("The window refused: not now", true));
  host->windows.erase("main");
  EXPECT_EQ(report(json::object()), text_tool_result("No window `main`.", true));
}

TEST_F(McpServer, ScreenshotBringsTheWindowBackCapturesAndPutsItBack) {
  host->answer = [](const std::string&, const json& p) -> std::optional<json> {
    if (p["tool"] == "__painted") return json{{"ok", nullptr}};
    if (p["tool"] == "__rect") {
      if (p["args"]["area"] == "editor") return json{{"ok", {{"x", 10}, {"y", 20}, {"width", 400}, {"height", 300}}}};
      if (p["args"]["area"] == "terminal") return json{{"ok", json::array({0, 0, 3136, 100})}};
      return json{{"ok", nullptr}};
    }
    return std::nullopt;
  };
  host->windows["main"] = shown(1600, 1000, 2);
  auto whole = tool("screenshot", json::object())["result"];
  EXPECT_EQ(whole, json::parse(R"({"content":[{"data":"UElDmain","mimeType":"image/jpeg","type":"image"}],"isError":false})"));
  ASSERT_EQ(host->captures.size(), 1u);
  EXPECT_EQ(host->captures[0].width, 800);
  EXPECT_EQ(host->captures[0].height, 500);
  EXPECT_DOUBLE_EQ(host->captures[0].scale, 0.98);
  EXPECT_EQ(host->captures[0].quality, 82);
  EXPECT_FALSE(host->captures[0].png);

  EXPECT_EQ(tool("screenshot", {{"area", "editor"}, {"format", "png"}})["result"]["content"][0]["mimeType"], "image/png");
  EXPECT_EQ(host->captures[1].x, 10);
  EXPECT_DOUBLE_EQ(host->captures[1].scale, 1);
  EXPECT_EQ(tool("screenshot", {{"format", "PNG"}})["result"]["content"][0]["mimeType"], "image/jpeg");
  tool("screenshot", {{"area", "terminal"}});
  EXPECT_DOUBLE_EQ(host->captures.back().scale, 0.25);

  EXPECT_EQ(tool("screenshot", {{"area", ".nothing"}})["error"]["message"], "Area `.nothing` is not on screen.");

  // A minimized window comes back for the picture and goes down again.
  host->windows["main"].minimized = true;
  host->ops.clear();
  EXPECT_FALSE(tool("screenshot", json::object())["result"]["isError"]);
  EXPECT_TRUE(host->windows["main"].minimized);
  EXPECT_EQ(host->ops.front().second, WindowOp::Unminimize);
  EXPECT_EQ(host->ops.back().second, WindowOp::Minimize);

  host->can_capture = false;
  auto failed = tool("screenshot", json::object());
  EXPECT_EQ(failed["error"]["code"], -32603);
  EXPECT_EQ(failed["error"]["message"], "Screenshots of Kiv Zova are not available on this system yet.");
  host->windows["main"].width = 1;
  host->windows["main"].height = 1;
  EXPECT_EQ(capture_window(*mcp.shared, "main", std::nullopt, false).error(), "That area has no size on screen now.");
  EXPECT_EQ(capture_window(*mcp.shared, "main", Rect{0, 0, 0.5, 10}, false).error(), "That area has no size on screen now.");
  EXPECT_EQ(capture_window(*mcp.shared, "w-x", std::nullopt, false).error(), "No window `w-x`.");
}

TEST_F(McpServer, ApproveFallsBackToTheDefaultDenial) {
  const std::string denial = R"({"behavior":"deny","message":"The user did not answer in Kiv Zova."})";
  EXPECT_EQ(tool("approve", {{"tool_name", "Bash"}})["result"], text_tool_result(denial, false));
  host->answer = [](const std::string&, const json& p) -> std::optional<json> {
    return json{{"ok", {{"behavior", "allow"}, {"updatedInput", p["args"]["input"]}}}};
  };
  EXPECT_EQ(tool("approve", {{"tool_name", "Bash"}, {"input", {{"command", "ls"}}}})["result"],
            text_tool_result(R"({"behavior":"allow","updatedInput":{"command":"ls"}})", false));
  host->answer = [](const std::string&, const json&) -> std::optional<json> { return json{{"ok", "yes"}}; };
  EXPECT_EQ(tool("approve", {{"tool_name", "Bash"}})["result"], text_tool_result(denial, false));
}

}  // namespace
}  // namespace app::mcp
