// The MCP tests' world: windows of a fake host that answer through agent_reply's own path,
// an HTTP client on a real loopback socket, and a fixture with a started server and a keyring
// in memory. Knows no single test's expectations.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/mcp/app_host.h"
#include "app/mcp/mcp.h"
#include "app/mcp/server.h"
#include "app/mcp/tools.h"
#include "app/tests/fixtures.h"

namespace app::mcp::testing {

using app::testing::MemoryKeyring;

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using json = nlohmann::json;

// Windows in memory; a request to a window is answered at once by `answer` when it gives a value.
class FakeHost : public Host {
 public:
  // The host keeps a plain reference to the shared state, while that state holds the host through
  // a pointer in `SetUp`; the shared state must therefore outlive the host.
  explicit FakeHost(McpShared& shared) : shared_(shared) {}
  std::vector<std::string> labels() override {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [label, _] : windows) out.push_back(label);
    return out;
  }
  bool exists(const std::string& label) override {
    std::lock_guard lock(mutex);
    return windows.contains(label);
  }
  // Falls back to "main" when `focused` names a window that is not in the map, even if "main" is
  // not there either.
  std::string focused_label() override {
    std::lock_guard lock(mutex);
    return windows.contains(focused) ? focused : "main";
  }
  // Answers for every label, known or not, and needs no lock because it touches no member.
  std::optional<std::string> title(const std::string& label) override { return "Title of " + label; }
  std::optional<WindowStates> states(const std::string& label) override {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, std::string> apply(const std::string& label, WindowOp op) override {
    std::lock_guard lock(mutex);
    // Recorded before the checks, so `ops` also holds attempts that fail. An unknown label gives
    // "gone" even when `refuse` is set.
    ops.emplace_back(label, op);
    auto it = windows.find(label);
    if (it == windows.end()) return std::unexpected(std::string("gone"));
    if (refuse) return std::unexpected(std::string("not now"));
    auto& s = it->second;
    switch (op) {
      case WindowOp::Minimize: s.minimized = true; break;
      case WindowOp::Unminimize: s.minimized = false; break;
      // With `stuck` the call still reports success but leaves the window unmaximized, so a caller
      // sees the difference only by reading `states` again.
      case WindowOp::Maximize: s.maximized = !stuck; break;
      case WindowOp::Unmaximize: s.maximized = false; break;
      case WindowOp::Show: s.visible = true; break;
      case WindowOp::Hide: s.visible = false; break;
      case WindowOp::FullscreenOn: s.fullscreen = true; break;
      case WindowOp::FullscreenOff: s.fullscreen = false; break;
      // Sets only this window's flag: the other windows keep theirs, and `focused_label` still
      // follows the `focused` member.
      case WindowOp::Focus: s.focused = true; break;
    }
    return {};
  }
  void save_geometry() override { ++saves; }
  // The request is recorded, then `answer` is copied under the lock and called without it, so the
  // callback may use methods that lock the same non-recursive mutex. A reply is delivered on the
  // calling thread before this returns. With no callback, or one that gives nullopt, the request
  // stays unanswered, yet the result is still true.
  bool emit_request(const std::string& label, const json& payload) override {
    std::function<std::optional<json>(const std::string&, const json&)> reply;
    {
      std::lock_guard lock(mutex);
      requests.push_back({{"label", label}, {"payload", payload}});
      reply = answer;
    }
    if (reply)
      if (auto r = reply(label, payload)) deliver_reply(shared_, payload["id"].get<std::uint64_t>(), *r);
    return true;
  }
  void emit_cancel(const std::string& label, std::uint64_t id) override {
    std::lock_guard lock(mutex);
    // A test can wait on `cancelled` with `mutex` and look for its entry here; the entry is added
    // before the wake-up.
    cancels.emplace_back(label, id);
    cancelled.notify_all();
  }
  std::expected<std::string, std::string> capture(const std::string& label, const CaptureRequest& request) override {
    std::lock_guard lock(mutex);
    // Kept even when the capture is then refused. A successful result ends in the label, which
    // shows which window was asked for.
    captures.push_back(request);
    if (!can_capture) return std::unexpected(std::string("no"));
    return "UElD" + label;
  }

  std::vector<json> requests_of(std::string_view tool) {
    std::lock_guard lock(mutex);
    std::vector<json> out;
    for (auto& r : requests)
      if (r["payload"]["tool"] == tool) out.push_back(r);
    return out;
  }

  std::mutex mutex;
  std::map<std::string, WindowStates> windows;
  std::string focused = "main";
  // Runs without `mutex` held, on whichever thread called `emit_request`.
  std::function<std::optional<json>(const std::string&, const json&)> answer;
  std::vector<json> requests;
  std::vector<std::pair<std::string, WindowOp>> ops;
  std::vector<CaptureRequest> captures;
  std::vector<std::pair<std::string, std::uint64_t>> cancels;
  std::condition_variable cancelled;
  bool refuse = false, stuck = false, can_capture = true;
  int saves = 0;

 private:
  McpShared& shared_;
};

inline WindowStates shown(int w = 1600, int h = 1000, double scale = 1) {
  WindowStates s;
  s.visible = true;
  s.width = w;
  s.height = h;
  s.scale = scale;
  return s;
}

struct Reply {
  // Any read error sets this, and the partial response is dropped: status stays 0 and the body
  // empty.
  bool closed = false;  // the server closed without a full answer
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // Throws when the body is not JSON, an empty one included.
  json json_body() const { return json::parse(body); }
};

// One client connection to the server.
class Client {
 public:
  // Throws `boost::system::system_error` when nothing listens on the port, which tests use to show
  // that the server has stopped.
  explicit Client(std::uint16_t port) : socket_(context_) {
    socket_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }
  // A server that closes early may cut the sending short; what it answered is still read.
  void send(std::string_view bytes) {
    beast::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  }
  Reply read() {
    Reply out;
    http::response_parser<http::string_body> parser;
    // Raises Beast's default cap to 64 MiB, so a large answer is not mistaken for a closed
    // connection.
    parser.body_limit(64u << 20);
    beast::error_code ec;
    // Bytes that arrive past this response stay in `buffer_` for the next call, as when a 100 and
    // the final answer come together. The parser is new each time because it takes a single
    // message.
    http::read(socket_, buffer_, parser, ec);
    if (ec) {
      out.closed = true;
      return out;
    }
    auto& r = parser.get();
    out.status = r.result_int();
    for (auto& f : r) {
      std::string name(f.name_string());
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      // For a repeated header the first value wins.
      if (!out.headers.contains(name)) out.headers[name] = std::string(f.value());
    }
    out.body = r.body();
    return out;
  }
  Reply exchange(std::string_view bytes) {
    send(bytes);
    return read();
  }
  // Closes only the sending half; `read` still works afterwards.
  void end_sending() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
  }
  // True when the server closed the connection (nothing more to read).
  bool at_end() {
    beast::error_code ec;
    char c;
    socket_.read_some(boost::asio::buffer(&c, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  // Declared before the socket, which is built on it and must be destroyed first.
  boost::asio::io_context context_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// `extra` is whole header lines, each ending in CRLF, since the blank line follows it directly. A
// body of "{}" gives Content-Length: 2.
inline std::string post(std::string_view target, std::string_view body, std::string_view extra) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(extra) + "\r\n" + std::string(body);
}

class McpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    keyring = std::make_shared<MemoryKeyring>();
    mcp.keyring = keyring;
    // Host, keyring and wait cap are in place before the server starts and can take a request.
    host = std::make_shared<FakeHost>(*mcp.shared);
    host->windows["main"] = shown();
    mcp.shared->host = host;
    mcp.shared->wait_cap = std::chrono::milliseconds(300);
    // Port 0 lets the system pick a free one; the real number comes back in the result.
    auto started = start_mcp_server(mcp, 0);
    ASSERT_TRUE(started) << started.error().message;
    port = started->port;
    token = started->token;
  }
  void TearDown() override {
    // The server is stopped before its host is taken away.
    stop_mcp_server(mcp);
    mcp.shared->host.reset();
  }

  // Built from the fixture's copy of the token; a test that renews the token must update `token`
  // too.
  std::string auth() const { return "Authorization: Bearer " + token + "\r\n"; }
  // Opens a new connection for each call, so nothing carries over between calls except through
  // headers such as the session id.
  Reply call(const json& message, std::string extra = "") {
    Client c(port);
    return c.exchange(post("/mcp", message.dump(), auth() + extra));
  }
  json rpc(const std::string& method, json params = json::object(), std::string extra = "") {
    auto r = call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}, extra);
    // Does not end the test on a mismatch; an empty body then makes `json_body` throw.
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.json_body();
  }
  json tool(const std::string& name, json args, std::string extra = "") {
    return rpc("tools/call", {{"name", name}, {"arguments", args}}, extra);
  }
  std::string start_session(json params = {{"clientInfo", {{"name", "tester"}}}}, std::string extra = "") {
    auto r = call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}}, extra);
    // Empty when the server sent no such header; the status is not checked here.
    return r.headers["mcp-session-id"];
  }

  // Copies the label out while the lock is held; nullopt means the session has no window on
  // record.
  std::optional<std::string> session_window(const std::string& session) {
    std::lock_guard lock(mcp.shared->windows_mutex);
    if (auto it = mcp.shared->session_windows.find(session); it != mcp.shared->session_windows.end()) return it->second;
    return std::nullopt;
  }

  // Declared first and so destroyed last, after `host`, which refers into its shared state.
  Mcp mcp;
  std::shared_ptr<MemoryKeyring> keyring;
  std::shared_ptr<FakeHost> host;
  std::uint16_t port = 0;
  std::string token;
};

}  // namespace app::mcp::testing
