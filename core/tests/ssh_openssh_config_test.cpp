// The OpenSSH configuration reader: syntax, host patterns and the first value that applies.
#include <gtest/gtest.h>

#include "core/ssh/import/openssh_config.h"

namespace core::ssh {
namespace {

using Host = OpenSshHost;

// Compares host_pattern_matches and openssh_hosts with results written out in tables. The tables
// go from small to large: one pattern against one alias, one Port line inside a fixed block, then
// whole texts against the full list of records. The tests share no state, so a new rule can be
// covered by adding a row.
TEST(OpenSshConfig, PatternTable) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"web", "web", true},   {"WEB", "web", true},     {"w?b", "web", true},     {"w?b", "wb", false},
      {"*", "", true},        {"*", "anything", true},  {"*.example", "a.example", true},
      {"*.example", "a.example.org", false},            {"a*b*c", "aXXbYYc", true}, {"a*b*c", "aXXbYY", false},
      {"", "", true},         {"", "x", false},         {"??", "\xc3\xa9", true},  {"?", "\xc3\xa9", false},
      {"\xc3\x89", "\xc3\xa9", false},
  };
  // Matching works on bytes: c3 a9 needs two question marks and one fails. The folding that lets
  // WEB match web does not reach such bytes, so c3 89 and c3 a9 stay different. A pattern has to
  // cover the whole alias, which is why *.example rejects a.example.org.
  for (const auto& [pattern, alias, want] : cases) EXPECT_EQ(host_pattern_matches(pattern, alias), want) << pattern << " " << alias;
}

TEST(OpenSshConfig, PortForms) {
  // A value that is no number or does not fit 16 bits, such as 70000, leaves the default 22. Zero
  // and a leading plus are accepted.
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"Port=22", 22}, {"Port 2222", 2222}, {"Port = 2223", 2223}, {"Port = = 2224", 2224}, {"Port x22", 22},
      {"Port 70000", 22}, {"Port +2222", 2222}, {"Port 0", 0}, {"  port\t\"2225\"  ", 2225},
  };
  for (const auto& [line, want] : cases) {
    auto hosts = openssh_hosts(std::string("Host a\n") + line + "\n");
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].port, want) << line;
  }
}

TEST(OpenSshConfig, RecordsTable) {
  struct Case {
    const char* name;
    const char* text;
    // Rows fill a record by position: alias, host name, port, user, identity file, jump host. With
    // nothing configured the host name is the alias, the port 22 and the user empty.
    std::vector<Host> want;
  };
  // In the negation row bastion matches the star too, but !bastion excludes it from that block, so
  // only app gets the jump. In the case row Web and web stay two records, yet each block applies
  // to both: user u comes from the first, port 2 from the second.
  const Case cases[] = {
      {"one block, two aliases", "Host web db\n  HostName 10.0.0.5\n",
       {{"web", "10.0.0.5", 22, "", std::nullopt, std::nullopt}, {"db", "10.0.0.5", 22, "", std::nullopt, std::nullopt}}},
      {"patterns give no record", "Host *.example !old web?\n  User x\nHost web\n",
       {{"web", "web", 22, "", std::nullopt, std::nullopt}}},
      {"before the first Host wins", "User root\nHost a\n  User deploy\n", {{"a", "a", 22, "root", std::nullopt, std::nullopt}}},
      {"first block wins", "Host a\n Port 2222\nHost *\n Port 2200\n", {{"a", "a", 2222, "", std::nullopt, std::nullopt}}},
      {"negation", "Host *\n User admin\nHost !bastion *\n ProxyJump bastion\nHost app\nHost bastion\n",
       {{"app", "app", 22, "admin", std::nullopt, "bastion"}, {"bastion", "bastion", 22, "admin", std::nullopt, std::nullopt}}},
      {"jump none and chains", "Host a\n ProxyJump NONE\nHost b\n ProxyJump x,y\n",
       {{"a", "a", 22, "", std::nullopt, std::nullopt}, {"b", "b", 22, "", std::nullopt, "x,y"}}},
      {"identity files", "Host a\n IdentityFile ~/.ssh/id_ed25519\n IdentityFile ~/.ssh/id_rsa\nHost b\n IdentityFile \"/k/my key\"\n",
       {{"a", "a", 22, "", "~/.ssh/id_ed25519", std::nullopt}, {"b", "b", 22, "", "/k/my key", std::nullopt}}},
      {"match applies to nothing", "Match host x\n User y\nHost x\nHost z\n User w\n",
       {{"x", "x", 22, "", std::nullopt, std::nullopt}, {"z", "z", 22, "w", std::nullopt, std::nullopt}}},
      {"aliases differ by case", "Host Web\n User u\nHost web\n User v\n Port 2\n",
       {{"Web", "Web", 2, "u", std::nullopt, std::nullopt}, {"web", "web", 2, "u", std::nullopt, std::nullopt}}},
      {"keywords in any case, bare words, includes, CRLF, comments",
       "Compression\r\nInclude other\r\n# Host hidden\r\nHost a # not a comment\r\n HOSTNAME h1\r\n hostName h2\r\n",
       {{"a", "h1", 22, "", std::nullopt, std::nullopt}, {"#", "h1", 22, "", std::nullopt, std::nullopt},
        {"not", "h1", 22, "", std::nullopt, std::nullopt}, {"comment", "h1", 22, "", std::nullopt, std::nullopt}}},
      {"unicode white space", "Host\u00a0a\u2003b\n\u3000User\u00a0me\n",
       {{"a", "a", 22, "me", std::nullopt, std::nullopt}, {"b", "b", 22, "me", std::nullopt, std::nullopt}}},
      {"empty", "", {}},
  };
  // Whole vectors are compared, so a surplus record or another order fails as well.
  for (const auto& c : cases) EXPECT_EQ(openssh_hosts(c.text), c.want) << c.name;
}

}  // namespace
}  // namespace core::ssh
