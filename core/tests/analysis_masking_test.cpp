// The one masking of the analysis panel: secret names and addresses against the case table the
// interface's tests read too, the secret values of an environment file, and texts and answers
// with those values wherever they stand.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/analysis/masking.h"

namespace core::analysis {
namespace {

using json = nlohmann::ordered_json;

// A missing table reads as empty text, which json::parse rejects with an exception, so the tests
// fail instead of checking nothing.
json case_table() {
  std::ifstream in(std::string(KIV_SOURCE_DIR) + "/testdata/masking/cases.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

TEST(AnalysisMasking, SecretNamesByTheirParts) {
  const json table = case_table();
  // Without this, an empty list would let the loop below pass with no check made.
  ASSERT_FALSE(table["secretNames"].empty());
  for (const auto& n : table["secretNames"]) EXPECT_TRUE(is_secret_name(n.get<std::string>())) << n;
  for (const auto& n : table["plainNames"]) EXPECT_FALSE(is_secret_name(n.get<std::string>())) << n;
}

TEST(AnalysisMasking, AddressesLoseTheirUserInformationWhateverItHolds) {
  const json table = case_table();
  ASSERT_FALSE(table["addresses"].empty());
  // A case is a pair: the address as given, then its masked form.
  for (const auto& c : table["addresses"]) EXPECT_EQ(mask_address_user_info(c[0].get<std::string>()), c[1].get<std::string>()) << c[0];
}

TEST(AnalysisMasking, TheSecretValuesOfAnEnvironmentFile) {
  // The lines mix secrets with near misses: MONKEY_NAME merely contains "KEY", AUTH_GUARD holds a
  // plain word, two secret names have null or nothing as value, and the last line is commented
  // out. None of these may yield a value.
  const std::string env =
      "APP_NAME=Shop\n"
      "APP_URL=https://staging:St4ging p#ss/w@staging.shop.test\n"
      "STRIPE_SK=sk_live_stripe\n"
      "GITHUB_PAT=\"ghp_github pat\"\n"
      "JWT=eyJhbGciOi.x.y # a comment\n"
      "APP_KEY=base64:a2l2LXpvdmE=\n"
      "REDIS_URL=redis://:p%40ss%2Fw@127.0.0.1:6379\n"
      "MAIL_PASSWORD=null\n"
      "DB_PASSWORD=\n"
      "AUTH_GUARD=web\n"
      "MONKEY_NAME=bonobo-the-great\n"
      "# OLD_PASS=commented-out\n";
  // Longest first, and equal lengths in byte order: the four values of 14 characters start with S,
  // e, g and s. An address yields its user information and the password alone, percent-encoded
  // parts also decoded, and a base64 value also without its prefix.
  EXPECT_EQ(env_secret_values(env), (std::vector<std::string>{
                                        "staging:St4ging p#ss/w", "base64:a2l2LXpvdmE=", "St4ging p#ss/w", "eyJhbGciOi.x.y",
                                        "ghp_github pat", "sk_live_stripe", "a2l2LXpvdmE=", ":p%40ss%2Fw", "p%40ss%2Fw", ":p@ss/w",
                                        "p@ss/w"}));
}

TEST(AnalysisMasking, TextsAndAnswersLoseEverySecretValue) {
  const auto secrets = env_secret_values("STRIPE_SK=sk_live_stripe\nDB_PASSWORD=hunter22\nLEGACY=https://old:l3gacy pw@old.test\n");
  // The mask has six dots whatever the secret's length. The address loses user and password under
  // one mask, while the fourth text shows the password found by itself.
  const std::pair<std::string, std::string> texts[] = {
      {"insert into settings (key, value) values (stripe, sk_live_stripe)", "insert into settings (key, value) values (stripe, ••••••)"},
      {"SQLSTATE[HY000]: attempt to write (SQL: update x set p = 'hunter22')", "SQLSTATE[HY000]: attempt to write (SQL: update x set p = '••••••')"},
      {"Redirects to https://old:l3gacy pw@old.test/x", "Redirects to https://••••••@old.test/x"},
      {"the pass l3gacy pw alone", "the pass •••••• alone"},
      {"nothing here", "nothing here"},
  };
  for (const auto& [in, want] : texts) EXPECT_EQ(mask_secret_text(in, secrets), want) << in;

  // Object keys are masked like strings, and numbers stay. "u:p" is not among the secrets; it goes
  // because of its place in an address.
  json answer = json::parse(R"({"rows":[["hunter22",{"url":"https://u:p@h"}]],"hunter22":1,"deep":[[[["sk_live_stripe"]]]],"n":3})");
  mask_secret_json(answer, secrets);
  EXPECT_EQ(answer, json::parse(R"({"rows":[["••••••",{"url":"https://••••••@h"}]],"••••••":1,"deep":[[[["••••••"]]]],"n":3})"));
  // However deep the application's answer is nested.
  std::string deep(5000, '[');
  // The value sits inside 5000 nested arrays, so the masking must cope with that depth and still
  // reach it.
  deep += "\"hunter22\"" + std::string(5000, ']');
  json nested = json::parse(deep);
  mask_secret_json(nested, secrets);
  EXPECT_EQ(nested.dump().find("hunter22"), std::string::npos);
}

}  // namespace
}  // namespace core::analysis
