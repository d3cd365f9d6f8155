// The connection settings as the interface sends them (by key or by position) and the
// plan it turns into: mode, key path, stored secrets and keepalive.
#include <gtest/gtest.h>

#include "app/ssh/commands.h"
#include "app/tests/ssh_fixture.h"

namespace app {
namespace {

using json = nlohmann::json;

// Checks how a ConnSpec is read from JSON and what connect_plan makes of one, with no server
// involved. The helper below hands a value straight to ArgReader, so the first two tests see
// either the filled struct or the exact text of the refusal. The last test builds its ConnSpec by
// hand, changes it step by step and asks for a new plan after each change, with a keyring in
// memory and a made-up environment in place of the user's own.
std::expected<ssh::ConnSpec, std::string> read(const json& v) { return ArgReader<ssh::ConnSpec>::read(v); }

TEST(ConnSpec, DefaultsAndTheArrayForm) {
  auto spec = read({{"id", "a"}, {"name", "A"}, {"host", "h"}, {"user", "u"}, {"other", 1}});
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->port, 22);
  EXPECT_EQ(spec->auth, "");
  EXPECT_FALSE(spec->key_path);
  EXPECT_FALSE(spec->keepalive);
  EXPECT_FALSE(spec->jump);
  EXPECT_FALSE(spec->unattended);

  // The array goes by position: id, name, host, port, user, auth, key path, keepalive, jump,
  // unattended. The nested jump is an array too and may stop after its user.
  auto arr = read(json::array({"a", "A", "h", 2222, "u", "key", "~/k", 9, json::array({"j", "J", "jh", 22, "ju"}), true}));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->port, 2222);
  EXPECT_EQ(arr->auth, "key");
  EXPECT_EQ(arr->key_path, "~/k");
  EXPECT_EQ(arr->keepalive, 9u);
  ASSERT_TRUE(arr->jump);
  EXPECT_EQ(arr->jump->host, "jh");
  EXPECT_TRUE(arr->unattended);
  // A null auth reads as the empty string, the same as one left out.
  auto nulls = read(json::array({"a", "A", "h", 22, "u", nullptr, nullptr, nullptr, nullptr}));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(nulls->auth, "");
}

TEST(ConnSpec, Refusals) {
  struct Case {
    json value;
    std::string error;
  };
  // The texts are compared whole. Four elements stop before the user, eleven are one more than the
  // struct holds, and 70000 is past the 65535 that a u16 can take.
  const Case cases[] = {
      {{{"id", "a"}, {"name", "A"}, {"host", "h"}}, "missing field `user`"},
      {json::array({"a", "A", "h", 22}), "invalid length 4, expected struct ConnSpec with 10 elements"},
      {json::array({"a", "A", "h", 22, "u", "", nullptr, nullptr, nullptr, false, 1}),
       "invalid length 11, expected fewer elements in array"},
      {{{"id", "a"}, {"name", "A"}, {"host", "h"}, {"user", "u"}, {"port", 70000}}, "invalid value: integer `70000`, expected u16"},
      {{{"id", "a"}, {"name", "A"}, {"host", "h"}, {"user", "u"}, {"keepalive", -1}}, "invalid value: integer `-1`, expected u64"},
      {{{"id", "a"}, {"name", "A"}, {"host", "h"}, {"user", "u"}, {"keepalive", 1.5}}, "invalid type: floating point `1.5`, expected u64"},
      {"text", "invalid type: string \"text\", expected struct ConnSpec"},
      {{{"id", "a"}, {"name", "A"}, {"host", "h"}, {"user", "u"}, {"jump", {{"id", "j"}}}}, "missing field `name`"},
  };
  for (const auto& c : cases) {
    auto r = read(c.value);
    ASSERT_FALSE(r) << c.value.dump();
    EXPECT_EQ(r.error(), c.error) << c.value.dump();
  }
}

TEST(ConnSpec, ThePlanOfAConnectionsSettings) {
  ssh::Ssh state;
  auto keyring = std::make_shared<testing::MemoryKeyring>();
  keyring->set("ssh/a/passphrase", "pp");
  state.keyring = keyring;
  state.env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return "/home/me";
    return std::nullopt;
  };
  // No keepalive is given here, which the plan turns into 30 seconds.
  ssh::ConnSpec spec{"a", "A", "h", 22, "u", "key", "~/.ssh/id", std::nullopt, nullptr, false};
  auto plan = ssh::connect_plan(spec, state);
  EXPECT_EQ(plan.key_path, "/home/me/.ssh/id");
  EXPECT_FALSE(plan.agent);
  EXPECT_EQ(plan.stored_passphrase, "pp");
  EXPECT_FALSE(plan.stored_password);
  EXPECT_EQ(plan.keepalive, std::chrono::seconds(30));

  spec.key_path.reset();
  EXPECT_FALSE(ssh::connect_plan(spec, state).key_path) << "key without a path logs in by password";
  // The spec keeps its earlier changes from here on: "agent" wins over the key path set on the
  // next line, which the plan drops.
  spec.auth = "agent";
  spec.key_path = "/k";
  EXPECT_TRUE(ssh::connect_plan(spec, state).agent);
  EXPECT_FALSE(ssh::connect_plan(spec, state).key_path);
  // A given keepalive has a floor of 5 seconds: 0 and 3 both become 5, while 6 stays 6. Zero does
  // not turn it off.
  for (auto [given, used] : {std::pair{0, 5}, {3, 5}, {5, 5}, {6, 6}}) {
    spec.keepalive = given;
    EXPECT_EQ(ssh::connect_plan(spec, state).keepalive, std::chrono::seconds(used)) << given;
  }

  // Only a leading "~/" or "~\" is replaced, and later backslashes stay as they are. With no HOME,
  // "~/x" is left as the relative "x".
  EXPECT_EQ(ssh::expand_tilde("~\\keys\\a", state.env), "/home/me/keys\\a");
  EXPECT_EQ(ssh::expand_tilde("~", state.env), "~");
  EXPECT_EQ(ssh::expand_tilde("~bob/x", state.env), "~bob/x");
  EXPECT_EQ(ssh::expand_tilde("~/x", [](const char*) -> std::optional<std::string> { return std::nullopt; }), "x");
  auto known = ssh::known_hosts_files(state.env);
  ASSERT_TRUE(known);
  EXPECT_EQ(known->app, "/home/me/.local/share/Kiv Zova/ssh/known_hosts");
  EXPECT_EQ(known->user, "/home/me/.ssh/known_hosts");
}

}  // namespace
}  // namespace app
