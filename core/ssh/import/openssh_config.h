// The user's OpenSSH client configuration as the import reads it: Host blocks with their
// options, OpenSSH's host patterns ("*", "?", "!" negation, ASCII case folded) and first value
// wins. Match blocks apply to nothing; Include lines and "%" tokens are not followed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::ssh {

struct HostBlock {
  std::vector<std::string> patterns;  // empty: never applies (a Match block)
  std::vector<std::pair<std::string, std::string>> options;  // lower-case keyword, cleaned value
};

struct OpenSshHost {
  std::string name;
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::optional<std::string> identity_file;
  std::optional<std::string> jump;
  bool operator==(const OpenSshHost&) const = default;
};

// The blocks in file order, the implicit "*" block first.
std::vector<HostBlock> parse_ssh_config(std::string_view text);
// The first value of `key` in the first block that applies to `alias`.
std::optional<std::string> host_option(const std::vector<HostBlock>& blocks, std::string_view alias, std::string_view key);
bool host_pattern_matches(std::string_view pattern, std::string_view alias);
// One record per concrete alias of the Host lines, in order of first appearance.
std::vector<OpenSshHost> openssh_hosts(std::string_view text);

}  // namespace core::ssh
