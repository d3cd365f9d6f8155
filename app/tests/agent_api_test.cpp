// The provider bridge against a fake provider on 127.0.0.1 (an OS-picked port): streamed
// answers in pieces, model lists in pages, images inline and linked, error bodies, proxies;
// keys in a keyring of memory and in the real Secret Service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/agent_api.h"
#include "app/tests/command_harness.h"
#include "app/tests/fixtures.h"
#include "app/tests/test_page.h"
#include "base/base64.h"
#include "base/tests/test_util.h"
#include "core/tests/http_test_server.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using core::testing::HttpConn;
using core::testing::HttpTestServer;
using core::testing::SeenRequest;
using testing::MemoryKeyring;

// Answers each request with the test's route; keeps every request seen.
class FakeProvider {
 public:
  using Route = std::function<void(HttpConn&, const SeenRequest&)>;
  explicit FakeProvider(Route route, const char* address = "127.0.0.1")
      : route_(std::move(route)), server_(
                                      [this](HttpConn& conn) {
          SeenRequest r;
          while (conn.read_request(r)) {
            {
              std::lock_guard lock(mutex_);
              seen_.push_back(r);
            }
            cv_.notify_all();
            route_(conn, r);
            if (r.headers.count("connection") && r.headers["connection"] == "close") break;
          }
        },
                                      nullptr, address) {}

  std::string base(const std::string& path = "/v1") const { return server_.url(path); }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool wait_requests(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= n; });
  }

 private:
  Route route_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SeenRequest> seen_;
  HttpTestServer server_;
};

// A streamed answer: its head, then each piece as it is written; the connection ends it.
void stream(HttpConn& conn, const std::vector<std::string>& pieces, int status = 200) {
  conn.write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
  for (const auto& p : pieces) {
    conn.write(p);
    std::this_thread::yield();
  }
  ::shutdown(conn.fd(), SHUT_WR);
}

// Waits for the client to go (or the server to stop).
void until_client_leaves(HttpConn& conn) {
  while (!conn.read_some().empty()) {
  }
}

struct Bridge {
  std::shared_ptr<Keyring> keyring = std::make_shared<MemoryKeyring>();
  testing::Harness harness;
  testing::TestPage page;
  base::testing::TempDir dir;

  Bridge() {
    harness.add(agent_api::commands(keyring));
    ::setenv("HOME", dir.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
  }
  MemoryKeyring& memory() { return static_cast<MemoryKeyring&>(*keyring); }
  testing::Answered call(std::string_view name, const json& args) {
    framework::Call c = testing::json_call(name, args);
    page.bind(c);
    return harness.call(std::move(c));
  }
  // An answer that comes later: dispatched now, taken with `wait`.
  struct Later {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<framework::Answer> answer;
    testing::Answered wait() {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answer.has_value(); })) << "no answer";
      if (!answer) return {};
      return testing::Answered{answer->status, answer->mime, answer->body};
    }
  };
  std::shared_ptr<Later> start(std::string_view name, const json& args) {
    framework::Call c = testing::json_call(name, args);
    page.bind(c);
    auto later = std::make_shared<Later>();
    harness.dispatcher().dispatch(std::move(c), framework::Reply([later](framework::Answer a) {
                                    std::lock_guard lock(later->mutex);
                                    later->answer = std::move(a);
                                    later->cv.notify_all();
                                  }));
    return later;
  }
  json request_args(const std::string& id, const std::string& provider, const std::string& base, std::uint32_t channel,
                    const std::string& path = "chat/completions") {
    return {{"id", id},     {"providerId", provider}, {"path", path}, {"body", {{"stream", true}, {"model", "m"}}},
            {"base", base}, {"proxy", nullptr},       {"events", "__CHANNEL__:" + std::to_string(channel)}};
  }
  std::vector<json> lines(std::uint32_t channel) {
    std::vector<json> out;
    for (const auto& m : page.copy(channel)) out.push_back(m.value["line"]);
    return out;
  }
};

// The error object with its members in one order (zova, message, detail).
json error_of(const testing::Answered& a) {
  EXPECT_FALSE(a) << a.text();
  const json got = json::parse(a.text(), nullptr, false);
  if (!got.is_object()) return got;
  json out;
  for (const char* key : {"zova", "message", "detail"})
    if (got.contains(key)) out[key] = got[key];
  return out;
}

json same(std::string_view code, const std::string& text) { return {{"zova", code}, {"message", text}, {"detail", text}}; }

// ---- providers ----

TEST(AgentApiProvider, ResolvesIdsAndChecksCustomAddresses) {
  struct Case {
    std::string id;
    std::optional<std::string> base;
    std::optional<std::string> resolved;  // none: refused
    std::string code = "agent.api.badBase";
    std::string message = "";
  } cases[] = {
      {"anthropic", "http://ignored", "https://api.anthropic.com/v1"},
      {"openai", std::nullopt, "https://api.openai.com/v1"},
      {"gemini", std::nullopt, "https://generativelanguage.googleapis.com/v1beta/openai"},
      {"xai", std::nullopt, "https://api.x.ai/v1"},
      {"Anthropic", std::nullopt, std::nullopt, "agent.api", "unknown provider Anthropic"},
      {"custom", std::nullopt, std::nullopt, "agent.api", "unknown provider custom"},
      {"custom:x", std::nullopt, std::nullopt, "agent.api.badBase", ""},
      {"custom:", "  \u00a0", std::nullopt, "agent.api.badBase", ""},
      {"custom:x", " \thttps://lab.example/v1// \n", "https://lab.example/v1"},
      {"custom:x", "HTTPS://Lab.Example/v1", "HTTPS://Lab.Example/v1"},
      {"custom:x", "http://localhost:9999/v1", "http://localhost:9999/v1"},
      {"custom:x", "http://127.0.0.1/v1", "http://127.0.0.1/v1"},
      {"custom:x", "http://10.1.2.3", "http://10.1.2.3"},
      {"custom:x", "http://172.31.255.1", "http://172.31.255.1"},
      {"custom:x", "http://192.168.0.20", "http://192.168.0.20"},
      {"custom:x", "http://169.254.3.4", "http://169.254.3.4"},
      {"custom:x", "http://[::1]:8080", "http://[::1]:8080"},
      {"custom:x", "http://[fd00::5]", "http://[fd00::5]"},
      {"custom:x", "http://printer.local", "http://printer.local"},
      {"custom:x", "http://172.32.0.1", std::nullopt, "agent.api.badBase", "http://172.32.0.1"},
      {"custom:x", "http://192.169.0.1", std::nullopt, "agent.api.badBase", "http://192.169.0.1"},
      {"custom:x", "http://[fe80::1]", std::nullopt, "agent.api.badBase", "http://[fe80::1]"},
      {"custom:x", "http://lab.example", std::nullopt, "agent.api.badBase", "http://lab.example"},
      {"custom:x", "http://local", std::nullopt, "agent.api.badBase", "http://local"},
      {"custom:x", "ftp://127.0.0.1", std::nullopt, "agent.api.badBase", "ftp://127.0.0.1"},
      {"custom:x", "https:", std::nullopt, "agent.api.badBase", "https:"},
      {"custom:x", "file:///etc", std::nullopt, "agent.api.badBase", "file:///etc"},
      {"custom:x", "not an address", std::nullopt, "agent.api.badBase", "not an address"},
  };
  for (const auto& c : cases) {
    auto r = agent_api::resolve_provider(c.id, c.base);
    if (c.resolved) {
      ASSERT_TRUE(r) << c.id << " " << c.base.value_or("-") << ": " << r.error().message;
      EXPECT_EQ(r->base, *c.resolved);
      EXPECT_EQ(r->format == agent_api::Format::Anthropic, c.id == "anthropic");
    } else {
      ASSERT_FALSE(r) << c.id << " " << c.base.value_or("-");
      EXPECT_EQ(r.error(), CommandError::with_text(c.code, c.message)) << c.id << " " << c.base.value_or("-");
    }
  }
}

TEST(AgentApiProvider, ProviderErrorsTakeTheProvidersText) {
  const std::string long_body(1000, 'x');
  struct Case {
    long status;
    std::string body;
    std::string code, text;
  } cases[] = {
      {401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})", "agent.api.badKey", "invalid x-api-key"},
      {403, R"({"error":{"message":"forbidden"}})", "agent.api.badKey", "forbidden"},
      {402, R"({"message":"no credit"})", "agent.api.credit", "no credit"},
      {429, R"([{"error":{"message":"slow down"}}])", "agent.api.limit", "slow down"},
      {500, R"({"error":{"message":"Overloaded"}})", "agent.api.refused", "Overloaded"},
      {500, R"({"error":"plain"})", "agent.api.refused", "plain"},
      {500, R"({"message":{"a":1},"error":"e"})", "agent.api.refused", R"({"message":{"a":1},"error":"e"})"},
      {500, R"({"error":{"message":5}})", "agent.api.refused", R"({"error":{"message":5}})"},
      {503, long_body, "agent.api.refused", std::string(400, 'x')},
      {400, std::string(399, 'a') + "\xC3\xA9\xC3\xA9", "agent.api.refused", std::string(399, 'a') + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const auto e = agent_api::provider_error(c.status, c.body);
    EXPECT_EQ(e.zova, c.code) << c.body;
    EXPECT_EQ(e.message, c.text);
    EXPECT_EQ(e.detail, "HTTP " + std::to_string(c.status) + ": " + c.text);
  }
}

TEST(AgentApiProvider, EntryNamesProxiesAndImageKinds) {
  EXPECT_EQ(agent_api::agent_key_entry_name("anthropic"), "ai/anthropic/key");
  EXPECT_EQ(agent_api::agent_key_entry_name("custom:lab-x7q2"), "ai/custom/lab-x7q2/key");
  EXPECT_EQ(agent_api::agent_key_entry_name("custom:a:b"), "ai/custom/a/b/key");

  EXPECT_EQ(agent_api::provider_client("   ", std::nullopt)->proxy, "");
  EXPECT_EQ(agent_api::provider_client(std::nullopt, std::nullopt)->proxy, "");
  EXPECT_EQ(agent_api::provider_client(" proxy.lan:3128 ", std::nullopt)->proxy, "http://proxy.lan:3128");
  EXPECT_EQ(agent_api::provider_client("socks5h://127.0.0.1:1080", std::nullopt)->proxy, "socks5h://127.0.0.1:1080");
  EXPECT_EQ(agent_api::provider_client("ftp://x", std::nullopt).error().zova, "agent.api.network");

  struct Mime {
    std::string bytes, mime;
  } mimes[] = {
      {"\xFF\xD8", "image/jpeg"},       {"RIFF\x01\x02\x03\x04WEBPVP8 ", "image/webp"}, {"RIFF1234WEBP", "image/webp"},
      {"RIFF1234WEB", "image/png"},     {"GIF89a", "image/gif"},                      {"GI", "image/png"},
      {"\x89PNG\r\n", "image/png"},     {"x", "image/png"},                           {"", "image/png"},
  };
  for (const auto& m : mimes) {
    const std::vector<std::uint8_t> b(m.bytes.begin(), m.bytes.end());
    EXPECT_EQ(agent_api::sniff_image_mime(b), m.mime) << m.bytes;
  }
  struct Stem {
    std::string name, stem;
  } stems[] = {
      {"2026-05-01_10-22-03_a-red-fox", "2026-05-01_10-22-03_a-red-fox"},
      {"\xC3\x9C" "ber Bild!", "ber-Bild"},
      {"!!!", "imagem"},
      {"\xCE\xB1\xCE\xB2\xCE\xB3", "imagem"},
      {"", "imagem"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(79, 'a') + "\xC3\xA9" + "zzz", std::string(79, 'a')},
      {"a/../b", "a----b"},
  };
  for (const auto& s : stems) EXPECT_EQ(agent_api::image_stem(s.name), s.stem) << s.name;
  struct B64 {
    std::string text;
    std::optional<std::string> bytes;
  } b64s[] = {
      {"aGk=", "hi"}, {"aGkh", "hi!"}, {"", ""}, {"aGk", std::nullopt}, {"aG=k", std::nullopt},
      {"aG k", std::nullopt}, {"aGk=\naGk=", std::nullopt}, {"a===", std::nullopt}, {"aGk-", std::nullopt},
  };
  for (const auto& b : b64s) {
    auto got = agent_api::decode_base64_strict(b.text);
    if (!b.bytes) EXPECT_FALSE(got) << b.text;
    else EXPECT_EQ(got ? std::string(got->begin(), got->end()) : "(none)", *b.bytes) << b.text;
  }
}

// ---- streamed requests ----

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
// have gone out.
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
  auto r = b.call("agent_api_request", b.request_args("long", "custom:x", fake.base(), 1));
  EXPECT_EQ(error_of(r), same("agent.api.network", "the provider sent a line longer than 64 MiB"));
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
  EXPECT_EQ(error_of(b.call("agent_api_request", b.request_args("a2", "anthropic", "", 2, "messages"))),
            (json{{"zova", "agent.api.badKey"}, {"message", "invalid x-api-key"}, {"detail", "HTTP 401: invalid x-api-key"}}));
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
    EXPECT_EQ(error_of(b.call("agent_api_request", b.request_args("x", c.provider, "", 3, c.path))), c.error) << c.path;
  }
  // A key that would add a header line never leaves.
  b.memory().set("ai/openai/key", "sk\r\nx-evil: 1");
  EXPECT_EQ(error_of(b.call("agent_api_request", b.request_args("x", "openai", "", 4)))["zova"], "agent.api.network");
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
  auto e = error_of(b.call("agent_api_request", b.request_args("n", "custom:x", base, 1)));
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
  auto untrusted = error_of(b.call("agent_api_request", b.request_args("t", "custom:x", tls.url("/v1"), 2)));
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
    const auto e = error_of(b.call(c.command, c.args));
    EXPECT_EQ(e["zova"], "agent.api.network");
    EXPECT_NE(e["message"].get<std::string>().find("another origin"), std::string::npos) << e.dump();
    EXPECT_EQ(e["message"].get<std::string>().find("redirected-key"), std::string::npos) << e.dump();
  }
  EXPECT_EQ(provider.seen().size(), 4u);
  EXPECT_TRUE(elsewhere.seen().empty());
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
  EXPECT_TRUE(b.page.copy(1).empty());

  // Mid-stream: what arrived whole goes out, the unfinished line does not.
  auto streaming = b.start("agent_api_request", b.request_args("c2", "custom:x", fake.base(), 2));
  ASSERT_TRUE(b.page.wait_for([&] { return b.page.copy_unlocked(2).size() >= 2; }));
  EXPECT_EQ(b.call("agent_api_cancel", {{"id", "c2"}}).text(), "null");
  EXPECT_EQ(streaming->wait().text(), "null");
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
  EXPECT_EQ(error_of(b.call("agent_api_request", args))["zova"], "agent.api.network");
}

// ---- model lists and keys ----

std::string page_of(int from, int count, bool more) {
  json data = json::array();
  for (int i = from; i < from + count; ++i) data.push_back({{"id", "m" + std::to_string(i)}, {"display_name", "M" + std::to_string(i)}});
  json page = {{"data", data}, {"has_more", more}};
  if (more) page["last_id"] = "m" + std::to_string(from + count - 1);
  return page.dump();
}

TEST(AgentApiModels, ListsAreReadPageByPage) {
  std::map<std::string, std::pair<int, std::string>> answers;
  std::mutex answers_mutex;
  FakeProvider fake([&](HttpConn& conn, const SeenRequest& r) {
    std::lock_guard lock(answers_mutex);
    auto it = answers.find(r.target);
    if (it == answers.end()) it = answers.find("*");
    conn.answer(it->second.first, it->second.second);
  });
  ::setenv("KIV_ZOVA_API_BASE", fake.base("").c_str(), 1);
  Bridge b;
  b.memory().set("ai/anthropic/key", "k");
  b.memory().set("ai/openai/key", "k");
  const auto models = [&](const std::string& provider) { return b.call("agent_api_models", {{"providerId", provider}, {"base", nullptr}, {"proxy", nullptr}}); };
  const auto set = [&](std::map<std::string, std::pair<int, std::string>> a) {
    std::lock_guard lock(answers_mutex);
    answers = std::move(a);
  };

  // Two pages, the second asked after the first's last id.
  set({{"/v1/models?limit=1000", {200, page_of(0, 2, true)}}, {"/v1/models?limit=1000&after_id=m1", {200, page_of(2, 1, false)}}});
  auto two = models("anthropic");
  ASSERT_TRUE(two) << two.text();
  EXPECT_EQ(two.json(), json::parse(R"([{"id":"m0","name":"M0","image":false},{"id":"m1","name":"M1","image":false},{"id":"m2","name":"M2","image":false}])"));
  EXPECT_EQ(fake.seen().back().headers.at("x-api-key"), "k");

  // A provider that always has more is asked ten times.
  const size_t before = fake.seen().size();
  set({{"*", {200, page_of(0, 1, true)}}});
  auto ten = models("anthropic");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten.json().size(), 10u) << "duplicates stay";
  EXPECT_EQ(fake.seen().size() - before, 10u);

  // Entries: skipped shapes, "models/" prefixes, names, image flags.
  set({{"/v1/models", {200, R"({"data":[{"id":"models/models/gemini-2.5-pro"},{"name":"no id"},{"id":5},"x",
      {"id":"dall-e-3","capabilities":{"image_generation":false}},{"id":"gpt-4o","capabilities":{"image_generation":true}},
      {"id":"Grok-2-Image-1212"},{"id":"imagen-4.0-generate-001"},{"id":"gpt-image-1"},{"id":"DALL-E-3","display_name":""},
      {"id":"grok-4"},{"id":"gemini-2.5-flash-image"},{"id":"models/"}],"has_more":true,"last_id":"x"})"}}});
  auto shapes = models("openai");
  ASSERT_TRUE(shapes) << shapes.text();
  EXPECT_EQ(shapes.json(), json::parse(R"([{"id":"gemini-2.5-pro","name":"gemini-2.5-pro","image":false},
      {"id":"dall-e-3","name":"dall-e-3","image":false},{"id":"gpt-4o","name":"gpt-4o","image":true},
      {"id":"Grok-2-Image-1212","name":"Grok-2-Image-1212","image":true},{"id":"imagen-4.0-generate-001","name":"imagen-4.0-generate-001","image":true},
      {"id":"gpt-image-1","name":"gpt-image-1","image":true},{"id":"DALL-E-3","name":"","image":true},
      {"id":"grok-4","name":"grok-4","image":false},{"id":"gemini-2.5-flash-image","name":"gemini-2.5-flash-image","image":false},
      {"id":"","name":"","image":false}])"));
  EXPECT_EQ(fake.seen().back().headers.at("authorization"), "Bearer k");

  struct Case {
    int status;
    std::string body;
    json result;  // an error, or the list
  } cases[] = {
      {404, "", same("agent.api.noList", "HTTP 404")},
      {405, "", same("agent.api.noList", "HTTP 405")},
      {501, "", same("agent.api.noList", "HTTP 501")},
      {200, "<html>hi</html>", same("agent.api.noList", "not JSON")},
      {401, R"({"error":{"message":"bad key"}})", {{"zova", "agent.api.badKey"}, {"message", "bad key"}, {"detail", "HTTP 401: bad key"}}},
      {429, R"({"error":{"message":"wait"}})", {{"zova", "agent.api.limit"}, {"message", "wait"}, {"detail", "HTTP 429: wait"}}},
      {200, "{}", json::array()},
      {200, R"({"data":{}})", json::array()},
      {200, "[1]", json::array()},
  };
  for (const auto& c : cases) {
    set({{"*", {c.status, c.body}}});
    auto r = models("openai");
    EXPECT_EQ(r ? r.json() : error_of(r), c.result) << c.status << " " << c.body;
  }
  // A failure on the second page fails the whole listing.
  set({{"/v1/models?limit=1000", {200, page_of(0, 2, true)}}, {"*", {500, R"({"error":{"message":"down"}})"}}});
  EXPECT_EQ(error_of(models("anthropic"))["detail"], "HTTP 500: down");
  // No key: refused before the provider id is even looked at.
  EXPECT_EQ(error_of(models("nobody")), same("agent.api.noKey", "no key"));
  ::unsetenv("KIV_ZOVA_API_BASE");
}

TEST(AgentApiKeys, AKeyIsCheckedAgainstItsProviderBeforeItIsKept) {
  std::atomic<int> status{200};
  FakeProvider fake([&](HttpConn& conn, const SeenRequest&) {
    const int s = status;
    conn.answer(s, s == 200 ? page_of(0, 1, false) : (s == 401 ? R"({"error":{"message":"nope"}})" : ""));
  });
  ::setenv("KIV_ZOVA_API_BASE", fake.base("").c_str(), 1);
  Bridge b;
  const auto set_key = [&](const std::string& provider, const std::string& key) {
    return b.call("agent_api_key_set", {{"providerId", provider}, {"key", key}, {"base", fake.base()}, {"proxy", nullptr}});
  };
  auto stored = set_key("openai", " \t sk-abc\r\n");
  ASSERT_TRUE(stored) << stored.text();
  EXPECT_EQ(stored.json(), json::parse(R"([{"id":"m0","name":"M0","image":false}])"));
  EXPECT_EQ(b.memory().get("ai/openai/key"), "sk-abc");
  EXPECT_EQ(fake.seen().back().headers.at("authorization"), "Bearer sk-abc");

  const size_t asked = fake.seen().size();
  for (const std::string bad : {"sk abc", "sk\tabc", "", "   ", "sk\xC2\xA0" "abc"})
    EXPECT_EQ(error_of(set_key("openai", bad)), same("agent.api.badKey", "empty or with spaces")) << bad;
  EXPECT_EQ(fake.seen().size(), asked) << "nothing was sent";

  status = 404;
  EXPECT_EQ(set_key("custom:lab", "k2").json(), json::array()) << "a custom endpoint without a list keeps its key";
  EXPECT_EQ(b.memory().get("ai/custom/lab/key"), "k2");
  EXPECT_EQ(error_of(set_key("xai", "k3")), same("agent.api.noList", "HTTP 404"));
  EXPECT_FALSE(b.memory().get("ai/xai/key"));
  status = 401;
  EXPECT_EQ(error_of(set_key("custom:lab", "k4"))["zova"], "agent.api.badKey");
  EXPECT_EQ(b.memory().get("ai/custom/lab/key"), "k2") << "the earlier key stays";

  // Presence, never the keys themselves.
  b.memory().set("ai/gemini/key", "");
  b.memory().set("ai/custom/a/key", "ka");
  auto keys = b.call("agent_api_keys", {{"custom", {"custom:a", "openai", "x", "custom:a", "custom:lab"}}});
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys.json(), (json{{"anthropic", false}, {"openai", true}, {"gemini", false}, {"xai", false}, {"custom:a", true}, {"custom:lab", true}}));
  EXPECT_EQ(keys.text().find("sk-abc"), std::string::npos);
  EXPECT_EQ(b.call("agent_api_keys", json::object()).json(), (json{{"anthropic", false}, {"openai", true}, {"gemini", false}, {"xai", false}}));
  EXPECT_EQ(b.call("agent_api_key_delete", {{"providerId", "openai"}}).text(), "null");
  EXPECT_EQ(b.call("agent_api_key_delete", {{"providerId", "never"}}).text(), "null");
  EXPECT_FALSE(b.memory().get("ai/openai/key"));
  ::unsetenv("KIV_ZOVA_API_BASE");
}

TEST(AgentApiKeys, KeysLiveInTheSecretService) {
  base::testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  testing::KeyringSession session;
  std::shared_ptr<Keyring> keyring = std::make_shared<SecretServiceKeyring>();
  testing::Harness harness(agent_api::commands(keyring));
  core::ssh::testing::run_text("printf %s sk-real | secret-tool store --label=x service 'Kiv Zova' account 'ai/custom/lab/key'");
  auto keys = harness.json("agent_api_keys", {{"custom", {"custom:lab"}}});
  EXPECT_EQ(keys.json()["custom:lab"], true);
  EXPECT_EQ(keys.json()["openai"], false);
  EXPECT_EQ(harness.json("agent_api_key_delete", {{"providerId", "custom:lab"}}).text(), "null");
  EXPECT_EQ(testing::keyring_lookup("ai/custom/lab/key"), "(none)");
}

// ---- images ----

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg";

std::string b64(const std::string& s) { return base::base64_encode(std::vector<std::uint8_t>(s.begin(), s.end())); }

TEST(AgentApiImage, ImagesComeInlineOrByLink) {
  std::string answer;
  std::mutex answer_mutex;
  FakeProvider fake([&](HttpConn& conn, const SeenRequest& r) {
    if (r.target == "/img/a.jpg") return (void)conn.answer(200, kJpeg);
    if (r.target == "/img/expired") return (void)conn.answer(403, "<html>expired</html>");
    std::lock_guard lock(answer_mutex);
    conn.answer(200, answer);
  });
  Bridge b;
  b.memory().set("ai/custom/x/key", "k");
  b.memory().set("ai/anthropic/key", "k");
  const auto image = [&](const std::string& provider, const std::string& body) {
    {
      std::lock_guard lock(answer_mutex);
      answer = body;
    }
    return b.call("agent_api_image", {{"providerId", provider}, {"body", {{"model", "gpt-image-1"}, {"prompt", "fox"}, {"n", 1}}},
                                      {"base", fake.base()}, {"proxy", nullptr}});
  };
  const std::string link = fake.base("/img/a.jpg");
  auto two = image("custom:x", json{{"data", {{{"b64_json", b64(kPng) + "\n"}}, {{"url", link}}, "skip", {{"revised", 1}}}}}.dump());
  ASSERT_TRUE(two) << two.text();
  EXPECT_EQ(two.json(), (json::array({{{"data", b64(kPng)}, {"mime", "image/png"}}, {{"data", b64(kJpeg)}, {"mime", "image/jpeg"}}})));
  auto seen = fake.seen();
  EXPECT_EQ(seen[seen.size() - 2].target, "/v1/images/generations");
  EXPECT_EQ(seen[seen.size() - 2].body, R"({"model":"gpt-image-1","n":1,"prompt":"fox"})");
  EXPECT_EQ(seen.back().headers.count("authorization"), 0u) << "a download carries no key";

  struct Case {
    std::string body;
    json result;
  } cases[] = {
      {json{{"data", {{{"b64_json", b64(kJpeg)}, {"url", link}}}}}.dump(), json::array({{{"data", b64(kJpeg)}, {"mime", "image/jpeg"}}})},
      {json{{"data", {{{"b64_json", 5}, {"url", link}}}}}.dump(), json::array({{{"data", b64(kJpeg)}, {"mime", "image/jpeg"}}})},
      {json{{"data", {{{"b64_json", "aGk= aGk="}}}}}.dump(), same("agent.api.refused", "image data")},
      {json{{"data", {{{"url", fake.base("/img/expired")}}}}}.dump(), same("agent.api.refused", "HTTP 403")},
      {"{}", same("agent.api.refused", "no image in the answer")},
      {R"({"data":[]})", same("agent.api.refused", "no image in the answer")},
      {R"({"data":[{"x":1}]})", same("agent.api.refused", "no image in the answer")},
  };
  for (const auto& c : cases) {
    auto r = image("custom:x", c.body);
    EXPECT_EQ(r ? r.json() : error_of(r), c.result) << c.body;
  }
  auto broken = error_of(image("custom:x", "not json"));
  EXPECT_EQ(broken["zova"], "agent.api.refused");
  EXPECT_NE(broken["message"], "");
  const size_t asked = fake.seen().size();
  EXPECT_EQ(error_of(image("anthropic", "{}")), same("agent.api.refused", "no image models"));
  EXPECT_EQ(fake.seen().size(), asked);
}

struct Saving {
  Bridge b;
  fs::path root = b.dir.path();
  Saving() { agent_api::image_folders().program_dir = (root / "program").string(); }
  ~Saving() { agent_api::image_folders().program_dir.reset(); }
  testing::Answered save(const std::string& bytes, const std::string& name, const json& dir) {
    return b.call("agent_save_image", {{"data", b64(bytes)}, {"name", name}, {"dir", dir}});
  }
};

TEST(AgentSaveImage, NamesNumbersAndFolders) {
  Saving s;
  const std::string out = (s.root / "out").string();
  struct Case {
    std::string bytes, name;
    std::string file;
  } cases[] = {
      {kPng, "2026-05-01_10-22-03_a-red-fox", "2026-05-01_10-22-03_a-red-fox.png"},
      {kPng, "2026-05-01_10-22-03_a-red-fox", "2026-05-01_10-22-03_a-red-fox-2.png"},
      {kPng, "2026-05-01_10-22-03_a-red-fox", "2026-05-01_10-22-03_a-red-fox-3.png"},
      {"GIF89a..", "photo.jpg", "photo-jpg.gif"},
      {"x", "\xC3\x9C" "ber Bild!", "ber-Bild.png"},
      {kJpeg, "\xCE\xB1\xCE\xB2", "imagem.jpg"},
      {"RIFF1234WEBPdata", "w", "w.webp"},
  };
  for (const auto& c : cases) {
    auto r = s.save(c.bytes, c.name, "  " + out + "/deep/er  ");
    ASSERT_TRUE(r) << r.text();
    EXPECT_EQ(r.json(), out + "/deep/er/" + c.file);
    EXPECT_EQ(base::testing::read_file(out + "/deep/er/" + c.file), c.bytes);
  }
  // A dangling link in the way is passed over, and nothing is written through it.
  fs::create_symlink(s.root / "target", out + "/deep/er/a.png");
  EXPECT_EQ(s.save(kPng, "a", out + "/deep/er").json(), out + "/deep/er/a-2.png");
  EXPECT_FALSE(fs::exists(s.root / "target"));
  EXPECT_EQ(s.save(kPng, "a", out + "/deep/er").json(), out + "/deep/er/a-3.png");

  // No folder given (or only spaces): beside the program, and the write test leaves nothing.
  for (const json& dir : {json(nullptr), json("   ")}) {
    auto r = s.save(kPng, "p", dir);
    ASSERT_TRUE(r) << r.text();
    EXPECT_EQ(fs::path(r.json().get<std::string>()).parent_path(), s.root / "program/imagens-geradas");
  }
  EXPECT_EQ(base::testing::list_dir(s.root / "program/imagens-geradas"), (std::vector<std::string>{"p-2.png", "p.png"}));

  for (const std::string bad : {"aGk", "aGk=\naGk=", "!!!!"})
    EXPECT_EQ(error_of(s.b.call("agent_save_image", {{"data", bad}, {"name", "x"}, {"dir", out}})), same("io", "image data"));
  EXPECT_TRUE(s.b.call("agent_save_image", {{"data", " " + b64(kPng) + "\n"}, {"name", "trimmed"}, {"dir", out}}));
  base::testing::write_file(s.root / "afile", "");
  EXPECT_EQ(error_of(s.save(kPng, "x", (s.root / "afile/sub").string()))["zova"], "io");
}

TEST(AgentSaveImage, AProgramFolderThatCannotTakeImagesSendsThemToPictures) {
  Saving s;
  // Nothing can be made there, for root too: the program's "folder" is a file.
  base::testing::write_file(s.root / "program", "");
  // No Pictures folder known: "unknown path".
  EXPECT_EQ(error_of(s.save(kPng, "p", nullptr)), same("io", "unknown path"));
  fs::create_directories(s.root / ".config");
  base::testing::write_file(s.root / ".config/user-dirs.dirs", "# made by a test\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  auto r = s.save(kPng, "p", nullptr);
  ASSERT_TRUE(r) << r.text();
  EXPECT_EQ(r.json(), (s.root / "Bilder/Kiv Zova/p.png").string());
  EXPECT_EQ(base::testing::read_file(s.root / "program"), "");
}

}  // namespace
}  // namespace app
