// Finding the Node.js that runs language servers and npm: the configured program, or a search
// of PATH, the usual folders, Volta and nvm; each candidate probed with "--version".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace core::packages {

struct NodeInfo {
  std::string path;     // as tried: not made absolute, links not followed
  std::string version;  // without leading "v"
};

// The candidates in probing order (existing regular files, duplicates dropped), for no
// configured path. `home` is HOME, none when unset.
std::vector<std::string> node_candidates(const std::optional<std::string>& home);

// The first candidate that runs, exits 0 and prints a version; a configured path (trimmed,
// not blank) is the only candidate. A probe that runs longer than `limit` is killed and fails.
std::optional<NodeInfo> discover_node(const std::optional<std::string>& configured, const std::optional<std::string>& home,
                                      std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace core::packages
