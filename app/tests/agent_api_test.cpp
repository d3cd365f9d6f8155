// The provider bridge's providers, model lists and keys against a fake provider: ids and custom
// addresses, provider errors, lists read page by page, keys checked before they are kept and
// kept in the real Secret Service. Requests and images are in their own files.
#include <gtest/gtest.h>

#include <map>

#include "app/tests/agent_api_fixture.h"
#include "base/base64.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace app::testing;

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
    EXPECT_EQ(r ? r.json() : error_members(r), c.result) << c.status << " " << c.body;
  }
  // A failure on the second page fails the whole listing.
  set({{"/v1/models?limit=1000", {200, page_of(0, 2, true)}}, {"*", {500, R"({"error":{"message":"down"}})"}}});
  EXPECT_EQ(error_members(models("anthropic"))["detail"], "HTTP 500: down");
  // No key: refused before the provider id is even looked at.
  EXPECT_EQ(error_members(models("nobody")), same("agent.api.noKey", "no key"));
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
    EXPECT_EQ(error_members(set_key("openai", bad)), same("agent.api.badKey", "empty or with spaces")) << bad;
  EXPECT_EQ(fake.seen().size(), asked) << "nothing was sent";

  status = 404;
  EXPECT_EQ(set_key("custom:lab", "k2").json(), json::array()) << "a custom endpoint without a list keeps its key";
  EXPECT_EQ(b.memory().get("ai/custom/lab/key"), "k2");
  EXPECT_EQ(error_members(set_key("xai", "k3")), same("agent.api.noList", "HTTP 404"));
  EXPECT_FALSE(b.memory().get("ai/xai/key"));
  status = 401;
  EXPECT_EQ(error_members(set_key("custom:lab", "k4"))["zova"], "agent.api.badKey");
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

}  // namespace
}  // namespace app
