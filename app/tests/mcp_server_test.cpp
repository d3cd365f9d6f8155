// The MCP endpoint over real loopback sockets: its token and lifecycle, the request table,
// the HTTP transport's limits, and the tools against windows of a fake host that answers
// through agent_reply's own path.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "app/mcp/app_host.h"
#include "app/mcp/files.h"
#include "app/mcp/handler.h"
#include "app/mcp/mcp.h"
#include "app/mcp/server.h"
#include "app/mcp/tools.h"
#include "base/json_text.h"
#include "base/tests/test_util.h"
#include "base/unique_fd.h"
#include "core/jsonc.h"
#include "framework/application.h"

namespace app::mcp {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;
using json = nlohmann::json;

class CountingKeyring : public Keyring {
 public:
  std::optional<std::string> get(const std::string& entry) override {
    std::lock_guard lock(mutex_);
    ++reads;
    auto it = entries.find(entry);
    return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void set(const std::string& entry, const std::string& text) override {
    std::lock_guard lock(mutex_);
    entries[entry] = text;
  }
  void remove(const std::string& entry) override {
    std::lock_guard lock(mutex_);
    entries.erase(entry);
  }
  std::map<std::string, std::string> entries;
  int reads = 0;

 private:
  std::mutex mutex_;
};

// Windows in memory; a request to a window is answered at once by `answer` when it gives a value.
class FakeHost : public Host {
 public:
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
  std::string focused_label() override {
    std::lock_guard lock(mutex);
    return windows.contains(focused) ? focused : "main";
  }
  std::optional<std::string> title(const std::string& label) override { return "Title of " + label; }
  std::optional<WindowStates> states(const std::string& label) override {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, std::string> apply(const std::string& label, WindowOp op) override {
    std::lock_guard lock(mutex);
    ops.emplace_back(label, op);
    auto it = windows.find(label);
    if (it == windows.end()) return std::unexpected(std::string("gone"));
    if (refuse) return std::unexpected(std::string("not now"));
    auto& s = it->second;
    switch (op) {
      case WindowOp::Minimize: s.minimized = true; break;
      case WindowOp::Unminimize: s.minimized = false; break;
      case WindowOp::Maximize: s.maximized = !stuck; break;
      case WindowOp::Unmaximize: s.maximized = false; break;
      case WindowOp::Show: s.visible = true; break;
      case WindowOp::Hide: s.visible = false; break;
      case WindowOp::FullscreenOn: s.fullscreen = true; break;
      case WindowOp::FullscreenOff: s.fullscreen = false; break;
      case WindowOp::Focus: s.focused = true; break;
    }
    return {};
  }
  void save_geometry() override { ++saves; }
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
    cancels.emplace_back(label, id);
    cancelled.notify_all();
  }
  std::expected<std::string, std::string> capture(const std::string& label, const CaptureRequest& request) override {
    std::lock_guard lock(mutex);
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

WindowStates shown(int w = 1600, int h = 1000, double scale = 1) {
  WindowStates s;
  s.visible = true;
  s.width = w;
  s.height = h;
  s.scale = scale;
  return s;
}

struct Reply {
  bool closed = false;  // the server closed without a full answer
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  json json_body() const { return json::parse(body); }
};

// One client connection to the server.
class Client {
 public:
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
    parser.body_limit(64u << 20);
    beast::error_code ec;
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
      if (!out.headers.contains(name)) out.headers[name] = std::string(f.value());
    }
    out.body = r.body();
    return out;
  }
  Reply exchange(std::string_view bytes) {
    send(bytes);
    return read();
  }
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
  boost::asio::io_context context_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

std::string post(std::string_view target, std::string_view body, std::string_view extra) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(extra) + "\r\n" + std::string(body);
}

class McpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    keyring = std::make_shared<CountingKeyring>();
    mcp.keyring = keyring;
    host = std::make_shared<FakeHost>(*mcp.shared);
    host->windows["main"] = shown();
    mcp.shared->host = host;
    mcp.shared->wait_cap = std::chrono::milliseconds(300);
    auto started = start_mcp_server(mcp, 0);
    ASSERT_TRUE(started) << started.error().message;
    port = started->port;
    token = started->token;
  }
  void TearDown() override {
    stop_mcp_server(mcp);
    mcp.shared->host.reset();
  }

  std::string auth() const { return "Authorization: Bearer " + token + "\r\n"; }
  Reply call(const json& message, std::string extra = "") {
    Client c(port);
    return c.exchange(post("/mcp", message.dump(), auth() + extra));
  }
  json rpc(const std::string& method, json params = json::object(), std::string extra = "") {
    auto r = call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}, extra);
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.json_body();
  }
  json tool(const std::string& name, json args, std::string extra = "") {
    return rpc("tools/call", {{"name", name}, {"arguments", args}}, extra);
  }
  std::string start_session(json params = {{"clientInfo", {{"name", "tester"}}}}, std::string extra = "") {
    auto r = call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}}, extra);
    return r.headers["mcp-session-id"];
  }

  std::optional<std::string> session_window(const std::string& session) {
    std::lock_guard lock(mcp.shared->windows_mutex);
    if (auto it = mcp.shared->session_windows.find(session); it != mcp.shared->session_windows.end()) return it->second;
    return std::nullopt;
  }

  Mcp mcp;
  std::shared_ptr<CountingKeyring> keyring;
  std::shared_ptr<FakeHost> host;
  std::uint16_t port = 0;
  std::string token;
};

TEST(McpState, StatusOfAFreshProcessAndTokensFromTheKeyring) {
  Mcp fresh;
  auto keyring = std::make_shared<CountingKeyring>();
  fresh.keyring = keyring;
  EXPECT_EQ(serialize_mcp_status(mcp_status_info(fresh)).dump(), R"({"running":false,"port":0,"url":"","token":""})");
  stop_mcp_server(fresh);  // nothing runs: nothing changes
  EXPECT_FALSE(mcp_status_info(fresh).running);

  const std::string short_token(31, 'a'), kept = "0123456789abcdefghijABCDEFGHIJ!@#$%^&*()";
  keyring->entries["agent/mcp-token"] = short_token;
  load_mcp_token(fresh);
  std::string made = mcp_status_info(fresh).token;
  EXPECT_EQ(made.size(), 64u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(keyring->entries["agent/mcp-token"], made);

  keyring->entries["agent/mcp-token"] = kept;
  load_mcp_token(fresh);
  EXPECT_EQ(mcp_status_info(fresh).token, kept);

  auto renewed = new_mcp_token(fresh);
  EXPECT_FALSE(renewed.running);
  EXPECT_NE(renewed.token, kept);
  EXPECT_EQ(keyring->entries["agent/mcp-token"], renewed.token);
  EXPECT_NE(random_hex_token(16), random_hex_token(16));
  EXPECT_EQ(random_hex_token(16).size(), 32u);
}

TEST_F(McpServer, SamePortTwiceReadsNoKeyringAndATakenPortSaysWhich) {
  const int reads = keyring->reads;
  auto again = start_mcp_server(mcp, port);
  ASSERT_TRUE(again);
  EXPECT_EQ(keyring->reads, reads);
  EXPECT_EQ(again->url, "http://127.0.0.1:" + std::to_string(port) + "/mcp");

  Mcp other;
  other.keyring = std::make_shared<CountingKeyring>();
  auto taken = start_mcp_server(other, port);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().zova, "agent");
  EXPECT_EQ(taken.error().message, "A porta " + std::to_string(port) +
                                       " não está livre (Address already in use (os error 98)). Escolha outra nas "
                                       "configurações.");
  EXPECT_EQ(taken.error().detail, taken.error().message);
  EXPECT_FALSE(mcp_status_info(other).running);
}

TEST_F(McpServer, StopClosesKeptAliveConnectionsAndANewTokenRefusesTheOldOne) {
  Client kept(port);
  auto first = kept.exchange(post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", auth()));
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  auto second = kept.exchange(post("/mcp", R"({"id":2,"method":"ping"})", auth()));
  EXPECT_EQ(second.status, 200u);  // the same connection serves on

  const std::string old = auth();
  new_mcp_token(mcp);
  token = mcp_status_info(mcp).token;
  EXPECT_EQ(kept.exchange(post("/mcp", R"({"id":3,"method":"ping"})", old)).status, 401u);
  EXPECT_EQ(kept.exchange(post("/mcp", R"({"id":4,"method":"ping"})", auth())).status, 200u);

  const std::string session = start_session();
  stop_mcp_server(mcp);
  EXPECT_TRUE(kept.at_end());
  EXPECT_THROW(Client{port}, boost::system::system_error);

  // Sessions outlive a stop and a start.
  auto restarted = start_mcp_server(mcp, 0);
  ASSERT_TRUE(restarted);
  port = restarted->port;
  std::lock_guard lock(mcp.shared->clients_mutex);
  EXPECT_EQ(mcp.shared->session_clients[session], "tester");
}

TEST_F(McpServer, RequestTable) {
  const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
  struct Case {
    std::string request;
    unsigned status;
    std::string body;
  };
  const std::string bearer = "Bearer " + token;
  auto with = [&](std::string method, std::string target, std::string headers) {
    return method + " " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(ping.size()) + "\r\n" +
           headers + "\r\n" + ping;
  };
  const std::string ok = "Authorization: " + bearer + "\r\n";
  const std::vector<Case> cases = {
      {with("POST", "/mcp", ok), 200, R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {with("POST", "/mcp/", ok), 200, ""},
      {with("POST", "/mcp//", ok), 200, ""},
      {with("POST", "/mcp?x=1", ok), 200, ""},
      {with("POST", "/MCP", ok), 404, ""},
      {with("POST", "/mcp/x", ok), 404, ""},
      {with("POST", "/", ok), 404, ""},
      {with("POST", "/mcp", ok + "Origin: http://127.0.0.1\r\n"), 403, ""},
      {with("POST", "/mcp", ""), 401, R"({"error":"invalid token"})"},
      {with("DELETE", "/mcp", "Authorization: Bearer wrong\r\n"), 401, R"({"error":"invalid token"})"},
      {with("POST", "/mcp", "Authorization: bearer " + token + "\r\n"), 401, ""},
      {with("POST", "/mcp", "Authorization: Bearer    " + token + "   \r\n"), 200, ""},
      {with("POST", "/mcp", "Authorization: Bearer " + token + "x\r\n"), 401, ""},
      {with("GET", "/mcp", ok), 405, ""},
      {with("DELETE", "/mcp", ok), 200, ""},
      {with("DELETE", "/mcp", ok + "Mcp-Session-Id: nobody\r\n"), 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find("\r\n\r\n")));
    Client client(port);
    auto r = client.exchange(c.request);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) EXPECT_EQ(r.body, c.body);
    if (c.status == 405) EXPECT_EQ(r.headers["allow"], "POST, DELETE");
    if (c.status == 401) EXPECT_EQ(r.headers["content-type"], "application/json");
    if (c.status == 404 || c.status == 403 || c.status == 405) EXPECT_EQ(r.body, "");
    EXPECT_TRUE(r.headers.contains("date"));
    EXPECT_FALSE(r.headers.contains("transfer-encoding"));
  }

  struct Body {
    std::string body;
    unsigned status;
    std::string answer;
  };
  const std::vector<Body> bodies = {
      {"", 400, R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"{\"id\":1,", 400, ""},
      {"{} x", 400, ""},
      {std::string(100000, '[') + std::string(100000, ']'), 400, ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 202, ""},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"read_file"}})", 202, ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {R"({"id":null,"method":"ping"})", 200, R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a-b","method":"ping"})", 200, R"({"id":"a-b","jsonrpc":"2.0","result":{}})"},
      {R"({"id":2.5,"method":"ping"})", 200, R"({"id":2.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":3,"method":"resources/list"})", 200,
       R"({"error":{"code":-32601,"message":"method not found"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"PING"})", 200, R"({"error":{"code":-32601,"message":"method not found"},"id":3,"jsonrpc":"2.0"})"},
  };
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.body.substr(0, 80));
    Client client(port);
    auto r = client.exchange(post("/mcp", b.body, auth() + "Mcp-Session-Id: s-1\r\n"));
    EXPECT_EQ(r.status, b.status);
    if (!b.answer.empty()) EXPECT_EQ(r.body, b.answer);
    if (b.status == 202) EXPECT_EQ(r.body, "");
    if (b.status == 200) EXPECT_EQ(r.headers["mcp-session-id"], "s-1");
  }
  EXPECT_TRUE(host->requests_of("read_file").empty());
}

TEST_F(McpServer, EmptyServerTokenRefusesEveryRequest) {
  {
    std::lock_guard lock(mcp.shared->token_mutex);
    mcp.shared->token.clear();
  }
  for (std::string header : {"", "Authorization: Bearer \r\n", "Authorization: Bearer  \r\n"}) {
    Client client(port);
    EXPECT_EQ(client.exchange(post("/mcp", R"({"id":1,"method":"ping"})", header)).status, 401u);
  }
}

// The process's peak resident size, and its threads now.
std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Clients without the token cost next to nothing: 32 bodies of 16 MiB, each short of its last
// byte, hold none of their bytes; 1,000 connections that send nothing hold a bounded number of
// threads; a client with the token is answered all along.
TEST_F(McpServer, ClientsWithoutTheTokenCostNextToNothing) {
  const std::string body(kBodyLimit, ' ');
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const std::size_t before = peak_resident_bytes();
  std::vector<std::unique_ptr<Client>> refused;
  for (int i = 0; i < 32; ++i) {
    refused.push_back(std::make_unique<Client>(port));
    refused.back()->send(head);
    refused.back()->send(std::string_view(body).substr(0, body.size() - 1));
  }
  // A client with the token is served while they wait.
  EXPECT_EQ(rpc("ping")["result"], json::object());
  for (auto& client : refused) {
    client->send(" ");
    EXPECT_EQ(client->read().status, 401u);
  }
  EXPECT_LT(peak_resident_bytes() - before, std::size_t{128} << 20);
  refused.clear();

  const std::size_t threads = thread_count();
  std::vector<base::UniqueFd> idle;
  for (int i = 0; i < 1000; ++i) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
    idle.push_back(std::move(fd));
  }
  EXPECT_EQ(rpc("ping")["result"], json::object());
  const auto few = [&] { return thread_count() <= threads + kMaxIdleConnections + 8; };
  for (int i = 0; i < 3000 && !few(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(few()) << thread_count() << " threads";
  EXPECT_EQ(rpc("ping")["result"], json::object());
}

TEST_F(McpServer, BodyCapAndTheTransportsLimits) {
  {
    // Exactly the cap is read (and is not JSON: 400); one byte more is refused.
    Client client(port);
    std::string body(kBodyLimit, ' ');
    body[0] = '1';
    EXPECT_EQ(client.exchange(post("/mcp", body, auth())).status, 202u);
    Client over(port);
    EXPECT_EQ(over.exchange(post("/mcp", std::string(kBodyLimit + 1, ' '), auth())).status, 413u);
  }
  {
    // A chunked request body, then another request on the same connection.
    Client client(port);
    const std::string chunked = "POST /mcp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + auth() +
                                "\r\n5\r\n{\"id\"\r\n13\r\n:1,\"method\":\"ping\"}\r\n0\r\n\r\n";
    auto r = client.exchange(chunked);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(client.exchange(post("/mcp", R"({"id":2,"method":"ping"})", auth())).status, 200u);
  }
  {
    // 100-continue: the interim answer comes before the body is sent.
    Client client(port);
    const std::string body = R"({"id":5,"method":"ping"})";
    client.send("POST /mcp HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n" + auth() + "\r\n");
    EXPECT_EQ(client.read().status, 100u);
    client.send(body);
    EXPECT_EQ(client.read().body, R"({"id":5,"jsonrpc":"2.0","result":{}})");
  }
  {
    // A refused request that announces a huge body is not read: the answer comes, then the end.
    Client client(port);
    auto r = client.exchange("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\n{}");
    EXPECT_EQ(r.status, 401u);
    EXPECT_TRUE(client.at_end());
  }
  {
    // An early refusal drops the body and the connection serves the next request.
    Client client(port);
    EXPECT_EQ(client.exchange(post("/nope", "{\"id\":1}", auth())).status, 404u);
    EXPECT_EQ(client.exchange(post("/mcp", R"({"id":2,"method":"ping"})", auth())).status, 200u);
  }
  {
    // A client that ends its sending side while its call waits for a window gets no answer.
    Client client(port);
    client.send(post("/mcp", R"({"id":1,"method":"tools/call","params":{"name":"read_file"}})", auth()));
    client.end_sending();
    EXPECT_TRUE(client.read().closed);
  }
  {
    Client client(port);
    client.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    EXPECT_TRUE(client.read().closed);
  }
  {
    Client client(port);
    std::string big = "POST /mcp HTTP/1.1\r\nHost: x\r\n" + auth();
    while (big.size() < 420000) big += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    auto r = client.exchange(big + "Content-Length: 2\r\n\r\n{}");
    EXPECT_TRUE(r.closed || r.status >= 400);
    EXPECT_NE(r.status, 202u);
  }
  {
    // An HTTP/1.0 request without keep-alive is answered and closed.
    Client client(port);
    const std::string body = R"({"id":1,"method":"ping"})";
    auto r = client.exchange("POST /mcp HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + auth() +
                             "\r\n" + body);
    EXPECT_EQ(r.status, 200u);
    EXPECT_TRUE(client.at_end());
  }
}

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

TEST(McpFiles, ClientConfigAndTheAntigravityEntry) {
  base::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home.string();
    return std::nullopt;
  };
  McpStatus off;
  EXPECT_EQ(write_client_config(off, "main", std::nullopt, false, env).error().message, "The MCP server is off.");
  McpStatus on{true, 4000, "http://127.0.0.1:4000/mcp", "tok"};
  auto path = write_client_config(on, "main", std::nullopt, false, env);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (home / ".local/share/kiv-code/Agent/mcp-main.json").string());
  EXPECT_EQ(base::testing::read_file(*path), R"({
  "mcpServers": {
    "kiv-code": {
      "headers": {
        "Authorization": "Bearer tok",
        "x-kivcode-window": "main"
      },
      "type": "http",
      "url": "http://127.0.0.1:4000/mcp"
    }
  }
}
)");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home / ".local/share/kiv-code/Agent").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto gemini = write_client_config(on, "w-3f2a", std::string("gemini"), true, env);
  ASSERT_TRUE(gemini);
  EXPECT_TRUE(gemini->ends_with("/gemini-w-3f2a.json"));
  EXPECT_EQ(json::parse(base::testing::read_file(*gemini))["mcpServers"]["kiv-code"],
            json::parse(R"({"headers":{"Authorization":"Bearer tok","x-kivcode-ask":"1","x-kivcode-window":"w-3f2a"},
                            "httpUrl":"http://127.0.0.1:4000/mcp","trust":true})"));
  EXPECT_TRUE(write_client_config(on, "w-3f2a", std::string("Gemini"), false, env)->ends_with("/mcp-w-3f2a.json"));
  EXPECT_EQ(file_label("w-a b.c"), "w-a_b_c");
  EXPECT_EQ(file_label("wé/ü"), "w___");

  Mcp mcp;
  mcp.keyring = std::make_shared<CountingKeyring>();
  const fs::path file = home / ".gemini/config/mcp_config.json";
  EXPECT_EQ(antigravity_config(mcp, "main", false, env), false);  // no file
  EXPECT_EQ(antigravity_config(mcp, "main", true, env).error().message, "The MCP server is off.");
  EXPECT_FALSE(fs::exists(file));
  fs::create_directories(file.parent_path());
  base::testing::write_file(file, R"({"mcpServers":{"other":{"url":"x"}},"theme":1})");
  EXPECT_EQ(antigravity_config(mcp, "main", false, env), false);
  EXPECT_EQ(antigravity_config(mcp, "main", true, env).error().message, "The MCP server is off.");
  EXPECT_EQ(base::testing::read_file(file), R"({"mcpServers":{"other":{"url":"x"}},"theme":1})");

  ASSERT_TRUE(start_mcp_server(mcp, 0));
  auto status = mcp_status_info(mcp);
  EXPECT_EQ(antigravity_config(mcp, "w-2", true, env), true);
  EXPECT_EQ(json::parse(base::testing::read_file(file)),
            json({{"mcpServers",
                   {{"other", {{"url", "x"}}},
                    {"kiv-code",
                     {{"headers", {{"Authorization", "Bearer " + status.token}, {"x-kivcode-window", "w-2"}}},
                      {"url", status.url}}}}},
                  {"theme", 1}}));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(antigravity_config(mcp, "w-2", false, env), true);

  base::testing::write_file(file, "[1,2]");
  EXPECT_EQ(antigravity_config(mcp, "main", true, env), true);
  auto replaced = json::parse(base::testing::read_file(file));
  EXPECT_EQ(replaced.size(), 1u);
  EXPECT_TRUE(replaced["mcpServers"].contains("kiv-code"));

  base::testing::write_file(file, "{oops");
  auto invalid = antigravity_config(mcp, "main", true, env);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().message.starts_with(file.string() + " is not valid JSON: ")) << invalid.error().message;
  EXPECT_EQ(base::testing::read_file(file), "{oops");
  EXPECT_EQ(antigravity_config(mcp, "main", true, [](const char*) { return std::optional<std::string>(); }).error().message,
            "No home folder.");
  // No temporary siblings stay behind.
  for (auto& entry : fs::directory_iterator(file.parent_path())) EXPECT_EQ(entry.path().filename(), "mcp_config.json");
  stop_mcp_server(mcp);
}

// The settings' one-time set-up writes the token into the agents' own files, never into a
// command line: the entry their "mcp add --scope user" would make, the rest of the file kept,
// the file closed to other users.
TEST(McpFiles, TheAgentsOwnSettingsFilesGetTheEntry) {
  base::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home.string();
    return std::nullopt;
  };
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };
  Mcp mcp;
  mcp.keyring = std::make_shared<CountingKeyring>();
  const fs::path claude = home / ".claude.json";
  const fs::path gemini = home / ".gemini" / "settings.json";
  EXPECT_EQ(cli_user_config(mcp, "codex", true, env).error().message, "Unknown command-line agent codex.");
  EXPECT_EQ(cli_user_config(mcp, "claude", false, env), false);
  EXPECT_EQ(cli_user_config(mcp, "claude", true, env).error().message, "The MCP server is off.");
  EXPECT_FALSE(fs::exists(claude));

  ASSERT_TRUE(start_mcp_server(mcp, 0));
  const auto status = mcp_status_info(mcp);
  const json auth = {{"Authorization", "Bearer " + status.token}};

  // A new file, private from the start.
  EXPECT_EQ(cli_user_config(mcp, "claude", true, env), true);
  EXPECT_EQ(json::parse(base::testing::read_file(claude)),
            json({{"mcpServers", {{"kiv-code", {{"type", "http"}, {"url", status.url}, {"headers", auth}}}}}}));
  EXPECT_EQ(mode_of(claude), 0600u);
  EXPECT_EQ(cli_user_config(mcp, "claude", false, env), true);

  // A file the agent keeps, world-readable: its other entries stay, and others may no longer read it.
  base::testing::write_file(claude, R"({"numStartups": 3, "mcpServers": {"db": {"type": "stdio", "command": "db-mcp"}}, "projects": {"/p": {}}})");
  ::chmod(claude.c_str(), 0644);
  EXPECT_EQ(cli_user_config(mcp, "claude", false, env), false);
  EXPECT_EQ(cli_user_config(mcp, "claude", true, env), true);
  json expected = json::parse(R"({"numStartups": 3, "mcpServers": {"db": {"type": "stdio", "command": "db-mcp"}}, "projects": {"/p": {}}})");
  expected["mcpServers"]["kiv-code"] = {{"type", "http"}, {"url", status.url}, {"headers", auth}};
  EXPECT_EQ(json::parse(base::testing::read_file(claude)), expected);
  EXPECT_EQ(mode_of(claude), 0600u);

  // Gemini CLI's settings keep their comments; its folder is made when missing.
  EXPECT_EQ(cli_user_config(mcp, "gemini", true, env), true);
  EXPECT_EQ(mode_of(home / ".gemini"), 0700u);
  base::testing::write_file(gemini, "{\n  // the look\n  \"theme\": \"Dracula\",\n}\n");
  EXPECT_EQ(cli_user_config(mcp, "gemini", true, env), true);
  const std::string written = base::testing::read_file(gemini);
  EXPECT_NE(written.find("// the look"), std::string::npos) << written;
  EXPECT_EQ(json::parse(core::strip_jsonc(written)),
            json({{"theme", "Dracula"}, {"mcpServers", {{"kiv-code", {{"httpUrl", status.url}, {"headers", auth}}}}}}));

  // A settings file kept elsewhere through a link stays a link.
  const fs::path kept = dir.path() / "dotfiles" / "claude.json";
  fs::create_directories(kept.parent_path());
  base::testing::write_file(kept, "{}");
  fs::remove(claude);
  fs::create_symlink(kept, claude);
  EXPECT_EQ(cli_user_config(mcp, "claude", true, env), true);
  EXPECT_TRUE(fs::is_symlink(claude));
  EXPECT_TRUE(json::parse(base::testing::read_file(kept))["mcpServers"].contains("kiv-code"));

  // What it cannot read as an object, it leaves as it was.
  for (const char* text : {"{oops", "[1, 2]"}) {
    base::testing::write_file(gemini, text);
    auto refused = cli_user_config(mcp, "gemini", true, env);
    ASSERT_FALSE(refused) << text;
    EXPECT_TRUE(refused.error().message.starts_with(gemini.string())) << refused.error().message;
    EXPECT_EQ(base::testing::read_file(gemini), text);
    EXPECT_EQ(cli_user_config(mcp, "gemini", false, env), false);
  }
  EXPECT_EQ(cli_user_config(mcp, "claude", true, [](const char*) { return std::optional<std::string>(); }).error().message,
            "No home folder.");
  for (const fs::path& folder : {home, home / ".gemini", kept.parent_path()})
    for (auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename().string().find("kiv-code"), std::string::npos) << entry.path();
  stop_mcp_server(mcp);
}

// The per-user file is the user's: one nested past the depth it is written back at is refused
// and left as it is (its pretty form alone would be gigabytes), one at that depth keeps every
// member, and one past the size cap counts as unreadable.
TEST(McpFiles, TheAntigravityFileIsReadWithinADepthAndASize) {
  base::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path file = home / ".gemini/config/mcp_config.json";
  fs::create_directories(file.parent_path());
  EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home.string();
    return std::nullopt;
  };
  Mcp mcp;
  mcp.keyring = std::make_shared<CountingKeyring>();
  ASSERT_TRUE(start_mcp_server(mcp, 0));
  const auto nested = [](size_t depth) {
    // {"deep": [[ … ]], "mcpServers": {}}, the outer object counting as one level.
    return R"({"deep":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + R"(,"mcpServers":{}})";
  };
  for (size_t depth : {size_t{100000}, kMaxConfigDepth + 1}) {
    SCOPED_TRACE(depth);
    const std::string text = nested(depth);
    base::testing::write_file(file, text);
    for (bool write : {false, true}) {
      auto refused = antigravity_config(mcp, "main", write, env);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, file.string() + " is not valid JSON: nested more than 128 levels deep");
      EXPECT_EQ(base::testing::read_file(file), text);
    }
  }
  base::testing::write_file(file, nested(kMaxConfigDepth));
  EXPECT_EQ(antigravity_config(mcp, "main", true, env), true);
  auto kept = json::parse(base::testing::read_file(file));
  EXPECT_EQ(base::dump_json(kept["deep"]), std::string(kMaxConfigDepth - 1, '[') + std::string(kMaxConfigDepth - 1, ']'));
  EXPECT_TRUE(kept["mcpServers"].contains("kiv-code"));

  {
    std::ofstream big(file, std::ios::trunc);
    big << "{}";
  }
  fs::resize_file(file, kMaxConfigBytes + 1);
  EXPECT_EQ(antigravity_config(mcp, "main", false, env), false);
  auto too_big = antigravity_config(mcp, "main", true, env);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().zova, "io");
  EXPECT_EQ(fs::file_size(file), kMaxConfigBytes + 1);
  stop_mcp_server(mcp);
}

}  // namespace
}  // namespace app::mcp
