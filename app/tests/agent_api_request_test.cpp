// Streamed requests through the provider bridge: data lines as ordered events, endless lines,
// provider headers and errors, no connection, redirects that carry no key, cancels and proxies.
#include <gtest/gtest.h>

#include "app/tests/agent_api_fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace app::testing;

TEST(AgentApiRequest, DataLinesArriveAsEventsInOrder) {
  FakeProvider fake([](HttpConn& conn, const SeenRequest&) {
    stream(conn, {"event: message_start\r\n", "data: {\"a\":1}\r\n", "\r\n", ": comment\n", "data:\n",
                  "data:{\"b\":2}\n", "da", "ta: split ", "line \n", " data: dropped\n", "data: x\ndata: y\n",
                  "data:   spaced  \n", "data: [DONE]\n", "  data: last  "});
  });
  Bridge b;
  b.memory().set("ai/custom/lab/key", "sk-1");
  auto r = b.call("agent_api_request", b.request_args("r1", "custom:lab", fake.base() + "/", 1));
  ASSERT_TRUE(r) << r.text();
  EXPECT_EQ(r.text(), "null");
  EXPECT_TRUE(b.page.wait_end(1));
  EXPECT_EQ(b.lines(1), (std::vector<json>{"{\"a\":1}", "", "{\"b\":2}", "split line ", "x", "y", "spaced  ", "[DONE]",
                                           "last"}));
  for (const auto& m : b.page.copy(1)) EXPECT_EQ(m.value.dump(), json({{"kind", "data"}, {"line", m.value["line"]}}).dump());
  const auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer sk-1");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(seen[0].headers.at("user-agent"), "Kiv Zova/0.8.3");
  EXPECT_EQ(seen[0].body, R"({"model":"m","stream":true})");
}

// A provider that sends 200 MiB without a line feed: the request fails once the line passes
// its cap and reads no further (the provider cannot write it all); the whole lines before it
// have gone out. The page takes them on its own thread, possibly after the reply (as the
// interface does, it reads them once the channel has ended), and the 64 MiB the request must
// read before it may fail take a loaded machine's sanitized build many seconds.
TEST(AgentApiRequest, AnEndlessLineFailsTheRequest) {
  constexpr size_t kPiece = 1u << 20, kEndless = 200u << 20;
  std::atomic<size_t> written{0};
  FakeProvider fake([&](HttpConn& conn, const SeenRequest&) {
    if (!conn.write("HTTP/1.1 200 X\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\ndata: first\n")) return;
    const std::string piece(kPiece, 'x');
    while (written < kEndless && conn.write(piece)) written += kPiece;
  });
  Bridge b;
  b.memory().set("ai/custom/x/key", "k");
  auto r = b.call("agent_api_request", b.request_args("long", "custom:x", fake.base(), 1), std::chrono::seconds(120));
  EXPECT_EQ(error_members(r), same("agent.api.network", "the provider sent a line longer than 64 MiB"));
  EXPECT_TRUE(b.page.wait_end(1));
  EXPECT_EQ(b.lines(1), (std::vector<json>{"first"}));
  EXPECT_LT(written.load(), kEndless);
}

TEST(AgentApiRequest, AnthropicHeadersErrorsAndPlainAnswers) {
  FakeProvider fake([](HttpConn& conn, const SeenRequest& r) {
    if (r.headers.count("x-api-key") && r.headers.at("x-api-key") == "bad")
      conn.answer(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})");
    else
      conn.answer(200, R"({"id":"msg","content":[]})");
  });
  ::setenv("KIV_ZOVA_API_BASE", fake.base("").c_str(), 1);
  Bridge b;
  b.memory().set("ai/anthropic/key", "good");
  auto ok = b.call("agent_api_request", b.request_args("a1", "anthropic", "", 1, "messages"));
  ASSERT_TRUE(ok) << ok.text();
  EXPECT_TRUE(b.page.wait_end(1));
  EXPECT_TRUE(b.page.copy(1).empty()) << "a plain JSON answer sends nothing";
  auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/messages");
  EXPECT_EQ(seen[0].headers.at("x-api-key"), "good");
  EXPECT_EQ(seen[0].headers.at("anthropic-version"), "2026-10-21");
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);

  b.memory().set("ai/anthropic/key", "bad");
  EXPECT_EQ(error_members(b.call("agent_api_request", b.request_args("a2", "anthropic", "", 2, "messages"))),
            (json{{"zova", "agent.api.badKey"}, {"message", "invalid x-api-key"}, {"detail", "HTTP 401: invalid x-api-key"}}));
  EXPECT_TRUE(b.page.wait_end(2));
  EXPECT_TRUE(b.page.copy(2).empty());

  // Refused before anything is sent.
  struct Case {
    std::string provider, path, key;
    json error;
  } cases[] = {
      {"anthropic", "models", "good", same("agent.api", "unknown path")},
      {"anthropic", "v1/messages", "good", same("agent.api", "unknown path")},
      {"nobody", "messages", "good", same("agent.api", "unknown provider nobody")},
      {"openai", "chat/completions", "", same("agent.api.noKey", "no key")},
      {"xai", "chat/completions", "-", same("agent.api.noKey", "no key")},
  };
  for (const auto& c : cases) {
    b.memory().entries.clear();
    if (c.key != "-") b.memory().set(agent_api::agent_key_entry_name(c.provider), c.key);
    EXPECT_EQ(error_members(b.call("agent_api_request", b.request_args("x", c.provider, "", 3, c.path))), c.error) << c.path;
  }
  // A key that would add a header line never leaves.
  b.memory().set("ai/openai/key", "sk\r\nx-evil: 1");
  EXPECT_EQ(error_members(b.call("agent_api_request", b.request_args("x", "openai", "", 4)))["zova"], "agent.api.network");
  EXPECT_EQ(fake.seen().size(), 2u);
  ::unsetenv("KIV_ZOVA_API_BASE");
}

TEST(AgentApiRequest, NoConnectionIsANetworkError) {
  std::string base;
  {
    FakeProvider gone([](HttpConn&, const SeenRequest&) {});
    base = gone.base();
  }
  Bridge b;
  b.memory().set("ai/custom/x/key", "k");
  auto e = error_members(b.call("agent_api_request", b.request_args("n", "custom:x", base, 1)));
  EXPECT_EQ(e["zova"], "agent.api.network");
  EXPECT_EQ(e["message"], e["detail"]);

  // A certificate the system does not trust: no key goes out over it.
  core::testing::TestCertificate cert(b.dir.path().string());
  std::atomic<int> answered{0};
  HttpTestServer tls(
      [&](HttpConn& conn) {
        SeenRequest r;
        if (conn.read_request(r)) ++answered;
      },
      &cert);
  auto untrusted = error_members(b.call("agent_api_request", b.request_args("t", "custom:x", tls.url("/v1"), 2)));
  EXPECT_EQ(untrusted["zova"], "agent.api.network");
  EXPECT_EQ(answered, 0);
}

// A provider that redirects elsewhere never receives the key or the conversation there: not
// in the header key of Anthropic's form, not in the bearer of the OpenAI form, for chats and
// model lists alike.
TEST(AgentApiRequest, RedirectsToAnotherOriginCarryNoKey) {
  FakeProvider elsewhere([](HttpConn& conn, const SeenRequest&) { stream(conn, {"data: {\"leaked\":true}\n"}); }, "127.0.0.2");
  FakeProvider provider([&](HttpConn& conn, const SeenRequest& r) {
    conn.answer(307, "", "Location: " + elsewhere.base("") + r.target + "\r\n");
  });
  ::setenv("KIV_ZOVA_API_BASE", provider.base("").c_str(), 1);
  Bridge b;
  b.memory().set("ai/anthropic/key", "sk-ant-api03-redirected-key");
  b.memory().set("ai/custom/lab/key", "sk-lab-redirected-key");
  struct Case {
    const char* what;
    std::string command;
    json args;
  } cases[] = {
      {"header key chat", "agent_api_request", b.request_args("r1", "anthropic", "", 1, "messages")},
      {"bearer chat", "agent_api_request", b.request_args("r2", "custom:lab", provider.base(), 2)},
      {"header key models", "agent_api_models", {{"providerId", "anthropic"}, {"base", nullptr}, {"proxy", nullptr}}},
      {"bearer models", "agent_api_models", {{"providerId", "custom:lab"}, {"base", provider.base()}, {"proxy", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto e = error_members(b.call(c.command, c.args));
    EXPECT_EQ(e["zova"], "agent.api.network");
    EXPECT_NE(e["message"].get<std::string>().find("another origin"), std::string::npos) << e.dump();
    EXPECT_EQ(e["message"].get<std::string>().find("redirected-key"), std::string::npos) << e.dump();
  }
  EXPECT_EQ(provider.seen().size(), 4u);
  EXPECT_TRUE(elsewhere.seen().empty());
  EXPECT_TRUE(b.page.wait_end(1) && b.page.wait_end(2));
  EXPECT_TRUE(b.page.copy(1).empty());
  EXPECT_TRUE(b.page.copy(2).empty());
  ::unsetenv("KIV_ZOVA_API_BASE");
}

TEST(AgentApiRequest, ACancelEndsTheRequestWithNull) {
  FakeProvider fake([](HttpConn& conn, const SeenRequest& r) {
    if (r.body.find("\"hold\"") != std::string::npos) {
      until_client_leaves(conn);
      return;
    }
    conn.write("HTTP/1.1 200 X\r\nConnection: close\r\n\r\ndata: one\ndata: two\ndata: unfinished");
    until_client_leaves(conn);
  });
  Bridge b;
  b.memory().set("ai/custom/x/key", "k");
  // Before the status: no events.
  json args = b.request_args("c1", "custom:x", fake.base(), 1);
  args["body"] = {{"hold", true}};
  auto waiting = b.start("agent_api_request", args);
  ASSERT_TRUE(fake.wait_requests(1));
  EXPECT_EQ(b.call("agent_api_cancel", {{"id", "c1"}}).text(), "null");
  auto r = waiting->wait();
  EXPECT_EQ(r.text(), "null");
  EXPECT_TRUE(b.page.wait_end(1));
  EXPECT_TRUE(b.page.copy(1).empty());

  // Mid-stream: what arrived whole goes out, the unfinished line does not.
  auto streaming = b.start("agent_api_request", b.request_args("c2", "custom:x", fake.base(), 2));
  ASSERT_TRUE(b.page.wait_for([&] { return b.page.copy_unlocked(2).size() >= 2; }));
  EXPECT_EQ(b.call("agent_api_cancel", {{"id", "c2"}}).text(), "null");
  EXPECT_EQ(streaming->wait().text(), "null");
  EXPECT_TRUE(b.page.wait_end(2));
  EXPECT_EQ(b.lines(2), (std::vector<json>{"one", "two"}));

  // Unknown and finished ids change nothing.
  EXPECT_EQ(b.call("agent_api_cancel", {{"id", "c2"}}).text(), "null");
  EXPECT_EQ(b.call("agent_api_cancel", {{"id", "never"}}).text(), "null");
}

TEST(AgentApiRequest, GoesThroughTheGivenProxy) {
  // An HTTP proxy sees the whole address; a SOCKS5 proxy the host asked for.
  FakeProvider http_proxy([](HttpConn& conn, const SeenRequest& r) { stream(conn, {"data: via " + r.target + "\n"}); });
  auto asked = std::make_shared<std::string>();
  HttpTestServer socks(core::testing::socks5_front(
      [](HttpConn& conn) {
        SeenRequest r;
        if (conn.read_request(r)) stream(conn, {"data: socks " + r.target + "\n"});
      },
      asked));
  Bridge b;
  b.memory().set("ai/custom/x/key", "k");
  // A name, so that the SOCKS proxy is asked for it (an address would be resolved here).
  const std::string origin = "http://localhost:9/v1";
  json args = b.request_args("p1", "custom:x", origin, 1);
  args["proxy"] = " " + http_proxy.base("").substr(7) + " ";  // no scheme: an HTTP proxy
  ASSERT_TRUE(b.call("agent_api_request", args));
  EXPECT_TRUE(b.page.wait_end(1));
  EXPECT_EQ(b.lines(1), std::vector<json>{"via http://localhost:9/v1/chat/completions"});
  args = b.request_args("p2", "custom:x", origin, 2);
  args["proxy"] = "socks5h://127.0.0.1:" + std::to_string(socks.port());
  ASSERT_TRUE(b.call("agent_api_request", args));
  EXPECT_TRUE(b.page.wait_end(2));
  EXPECT_EQ(b.lines(2), std::vector<json>{"socks /v1/chat/completions"});
  EXPECT_EQ(*asked, "localhost");
  args = b.request_args("p3", "custom:x", origin, 3);
  args["proxy"] = "gopher://x";
  EXPECT_EQ(error_members(b.call("agent_api_request", args))["zova"], "agent.api.network");
}

}  // namespace
}  // namespace app
