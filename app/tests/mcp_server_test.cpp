// The MCP endpoint over real loopback sockets: its token and lifecycle, the request table and
// the HTTP transport's limits. The tools behind it are tested in mcp_tools_test.cpp.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include "app/mcp/handler.h"
#include "app/tests/mcp_fixture.h"

#include <sys/resource.h>
#include "base/unique_fd.h"

namespace app::mcp {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace app::mcp::testing;

TEST(McpState, StatusOfAFreshProcessAndTokensFromTheKeyring) {
  Mcp fresh;
  auto keyring = std::make_shared<MemoryKeyring>();
  fresh.keyring = keyring;
  EXPECT_EQ(serialize_mcp_status(mcp_status_info(fresh)).dump(), R"({"running":false,"port":0,"url":"","token":""})");
  stop_mcp_server(fresh);  // nothing runs: nothing changes
  EXPECT_FALSE(mcp_status_info(fresh).running);

  const std::string short_token(31, 'a'), kept = "0123456789abcdefghijABCDEFGHIJ!@#$%^&*()";
  keyring->entries["agent/mcp-token"] = short_token;
  ASSERT_TRUE(load_mcp_token(fresh));
  std::string made = mcp_status_info(fresh).token;
  EXPECT_EQ(made.size(), 64u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(keyring->entries["agent/mcp-token"], made);

  keyring->entries["agent/mcp-token"] = kept;
  ASSERT_TRUE(load_mcp_token(fresh));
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
  other.keyring = std::make_shared<MemoryKeyring>();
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
  const auto few = [&] { return thread_count() <= threads + kMaxConnections + 8; };
  for (int i = 0; i < 3000 && !few(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(few()) << thread_count() << " threads";
  EXPECT_EQ(rpc("ping")["result"], json::object());
}

// Under a lowered descriptor limit, 200 strangers that trickle a head or a body beside 150
// clients with the token on kept-alive connections: every one of those connections still
// answers, a new client is served, and every stranger is closed (made room for, or past the
// read limit).
TEST_F(McpServer, StrangersNeverTakeAKeptAliveConnectionWithTheToken) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Each client of the test holds a few descriptors of its own (its socket and its event loop).
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 2048);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{old};
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{}})";
  std::vector<std::unique_ptr<Client>> kept;
  for (int i = 0; i < 150; ++i) {
    kept.push_back(std::make_unique<Client>(port));
    ASSERT_EQ(kept.back()->exchange(post("/mcp", ping, auth())).status, 200u) << i;
  }
  std::vector<std::unique_ptr<Client>> strangers;
  for (int i = 0; i < 200; ++i) {
    strangers.push_back(std::make_unique<Client>(port));
    if (i % 2) strangers.back()->send("POST /mcp HTTP/1.1\r\nHost: x\r\n");
    else strangers.back()->send("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{");
  }
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i]->exchange(post("/mcp", ping, auth())).status, 200u) << i;
  EXPECT_EQ(rpc("ping")["result"], json::object());
  for (size_t i = 0; i < strangers.size(); ++i) {
    strangers[i]->send("x");
    EXPECT_TRUE(strangers[i]->at_end()) << i;
  }
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i]->exchange(post("/mcp", ping, auth())).status, 200u) << i;
}

// Four clients with the token that declare bodies at the cap and trickle them in hold only what
// has come: 44 calls of other agents meanwhile are all answered, and the four are answered too.
TEST_F(McpServer, SlowBodiesHoldOnlyTheBytesThatCame) {
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBodyLimit) + "\r\n" + auth() + "\r\n";
  const std::string part(1u << 20, ' ');
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    slow.back()->send(head);
    slow.back()->send(part);
  }
  for (int i = 0; i < 44; ++i) EXPECT_EQ(rpc("ping")["result"], json::object()) << i;
  for (auto& client : slow) {
    // The rest of a body that is not JSON: read whole, then refused as such.
    client->send(std::string(kBodyLimit - part.size(), ' '));
    const Reply r = client->read();
    if (!r.closed) EXPECT_EQ(r.status, 400u);  // a loaded machine may pass the read limit first
  }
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

}  // namespace
}  // namespace app::mcp
