// Remote control records without a hub: the saved session form, hub addresses, links and
// refusals, and UTC times.
#include <gtest/gtest.h>

#include "app/remote/executor.h"
#include "app/remote/hub_client.h"
#include "app/remote/session.h"

namespace app::remote {
namespace {

using json = nlohmann::json;

// The expected text is one full literal, so it fixes member order and escaping as well as the
// values. Devices go in as zeta, alpha and come out as alpha, zeta: the form lists them sorted by
// id.
TEST(RemoteRecords, TheSavedFormReadsBackAsWrittenAndRefusesWhatIsMissing) {
  Saved s;
  s.hub = "https://hub.example/remote/v1";
  s.session_id = "s-1";
  s.executor_token = "tok";
  s.executor_secret = std::string(43, 'A') + "=";
  s.key_id = 7;
  s.session_key = std::string(43, 'B') + "=";
  s.devices["zeta"] = {"Zé \"phone\"", "pz"};
  s.devices["alpha"] = {"Alpha", "pa"};
  s.expires_at = "2030-01-01T00:00:00Z";
  s.sealed = 42;
  const std::string text = saved_to_text(s);
  EXPECT_EQ(text,
            R"({"hub":"https://hub.example/remote/v1","session_id":"s-1","executor_token":"tok","executor_secret":")" +
                std::string(43, 'A') + R"(=","key_id":7,"session_key":")" + std::string(43, 'B') +
                R"(=","devices":{"alpha":{"name":"Alpha","public":"pa"},"zeta":{"name":"Zé \"phone\"","public":"pz"}},"expires_at":"2030-01-01T00:00:00Z","sealed":42})");
  auto back = saved_from_text(text);
  ASSERT_TRUE(back);
  // Writing the record out again compares every member at once, since the literal above already
  // ties the text to the fields.
  EXPECT_EQ(saved_to_text(*back), text);

  json base = json::parse(text);
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    std::optional<uint64_t> sealed;  // none: does not read back
  };
  // Of the members dropped here, sealed alone may be absent, and then counts as 0. A missing
  // expires_at or devices, a key_id that is negative or text, or one device without its public key
  // refuses the whole record.
  const Case cases[] = {
      {"without sealed", [](json& j) { j.erase("sealed"); }, 0},
      {"with extra members", [](json& j) { j["extra"] = 1; j["devices"]["alpha"]["more"] = true; }, 42},
      {"without expires_at", [](json& j) { j.erase("expires_at"); }, std::nullopt},
      {"without devices", [](json& j) { j.erase("devices"); }, std::nullopt},
      {"a negative key id", [](json& j) { j["key_id"] = -1; }, std::nullopt},
      {"a key id as text", [](json& j) { j["key_id"] = "7"; }, std::nullopt},
      {"a device without its key", [](json& j) { j["devices"]["alpha"].erase("public"); }, std::nullopt},
      {"an array", [](json& j) { j = json::array(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    json j = base;
    c.change(j);
    auto r = saved_from_text(j.dump());
    EXPECT_EQ(r.has_value(), c.sealed.has_value()) << c.what;
    if (r && c.sealed) {
      EXPECT_EQ(r->sealed, *c.sealed) << c.what;
      // Unknown members are dropped on reading, not carried along. Neither word occurs in the base
      // text, so finding one would mean that it survived.
      EXPECT_EQ(saved_to_text(*r).find("extra"), std::string::npos) << c.what;
      EXPECT_EQ(saved_to_text(*r).find("more"), std::string::npos) << c.what;
    }
  }
  EXPECT_FALSE(saved_from_text("not json"));
}

TEST(RemoteRecords, AddressesLinksAndRefusalsFollowTheHubsText) {
  struct Link {
    std::string hub, link;
  };
  // Trailing slashes go first, then /remote/v1 at the end, even when it is doubled, and then
  // /remoto# and the code are appended. Another path such as /api stays in the link.
  for (const auto& c : std::vector<Link>{{"https://h.io/remote/v1", "https://h.io/remoto#C"},
                                         {"https://h.io/remote/v1///", "https://h.io/remoto#C"},
                                         {"https://h.io/remote/v1/remote/v1", "https://h.io/remoto#C"},
                                         {"https://h.io/api///", "https://h.io/api/remoto#C"},
                                         {"https://h.io", "https://h.io/remoto#C"}}) {
    EXPECT_EQ(pairing_link(c.hub, "C"), c.link) << c.hub;
  }
  EXPECT_EQ(normalise_hub(" \t\u00a0https://h.io/x//\u3000\n"), "https://h.io/x");
  // White space is trimmed before the slashes at the end and not again after them: " / / " becomes
  // "/ /" and then "/ ", which keeps its last space.
  EXPECT_EQ(normalise_hub(" / / "), "/ ");
  EXPECT_EQ(normalise_hub("  //  "), "");
  // A leading http becomes ws, so https gives wss; an address without a scheme just gains /ws.
  EXPECT_EQ(hub_endpoint("https://h.io/remote/v1"), "wss://h.io/remote/v1/ws");
  EXPECT_EQ(hub_endpoint("http://h.io"), "ws://h.io/ws");
  EXPECT_EQ(hub_endpoint("h.io"), "h.io/ws");

  struct Refusal {
    long status;
    std::string body, message, detail;
  };
  // An error object counts only when its message is text: with the number 5 the whole body is
  // shown, and the outer "top" is not used instead. An error given as text takes the outer
  // message, or the whole body when there is none.
  const Refusal refusals[] = {
      {500, "not json", "refused: not json", "HTTP 500: refused: not json"},
      {502, "", "refused: ", "HTTP 502: refused: "},
      {403, R"({"error":{"zova":"denied","message":"no"}})", "denied: no", "HTTP 403: denied: no"},
      {400, R"({"error":"bad","message":"why"})", "bad: why", "HTTP 400: bad: why"},
      {400, R"({"error":"bad"})", R"(bad: {"error":"bad"})", R"(HTTP 400: bad: {"error":"bad"})"},
      {409, R"({"error":{"message":5},"message":"top"})", R"(refused: {"error":{"message":5},"message":"top"})",
       R"(HTTP 409: refused: {"error":{"message":5},"message":"top"})"},
  };
  for (const auto& r : refusals) {
    const CommandError e = hub_refusal(r.status, r.body);
    EXPECT_EQ(e.zova, "remote.refused");
    EXPECT_EQ(e.message, r.message) << r.body;
    EXPECT_EQ(e.detail, r.detail) << r.body;
  }
}

TEST(RemoteRecords, UtcTimesReadAsTheCalendarSays) {
  struct Case {
    std::string text;
    std::optional<uint64_t> ms;
  };
  // Fields are added up rather than range-checked: month 13 of 1970 is 365 days, month 0 of 1971
  // is December 1970 (334 days), and hour 25 gives 90000000. Fractions are cut to milliseconds, so
  // 1.123456 s is 1123. The T, the Z and all three date parts are required, and times before 1970
  // give none.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-02T00:00:00.5Z", 86400500},
      {"1970-1-2T0:0:0Z", 86400000},
      {"1970-01-01T00:00:01.123456Z", 1123},
      {"2000-03-01T00:00:00Z", 951868800000},
      {"1970-13-01T00:00:00Z", 31536000000},
      {"1971-00-01T00:00:00Z", 28857600000},
      {"1970-01-01T25:00:00Z", 90000000},
      {"+1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00", std::nullopt},
      {"1970-01-01 00:00:00Z", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"1970-01T00:00:00Z", std::nullopt},
      {"1970-01-01T00:00:00.\xC3\xA9Z", std::nullopt},
      {"1970-01-01T00:00:0xZ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_utc_millis(c.text), c.ms) << c.text;
}

}  // namespace
}  // namespace app::remote
