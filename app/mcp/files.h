// The connection files given to command-line agents: one per window in "Agent" of the data
// folder, and the server's entry in the agents' own per-user settings files. They hold the
// token: folders made 0700, files 0600, never left half written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/lib/app_dirs.h"
#include "app/lib/error_json.h"
#include "app/mcp/mcp.h"

namespace app::mcp {

// The per-user file is read up to this size and this depth of arrays and objects; a deeper
// one is refused as invalid and left as it is.
inline constexpr std::uint64_t kMaxConfigBytes = 64ull << 20;
inline constexpr std::size_t kMaxConfigDepth = 128;

// The label with every character other than an ASCII letter, digit or "-" as one "_".
std::string file_label(const std::string& label);

// Writes "mcp-<label>.json" ("gemini-<label>.json" for the "gemini" form) and answers its path.
std::expected<std::string, CommandError> write_client_config(const McpStatus& status, const std::string& window,
                                                             const std::optional<std::string>& format, bool ask,
                                                             const EnvLookup& env = process_env());

// Whether the per-user file names the server, or (with `write`) adds the entry and answers true.
std::expected<bool, CommandError> antigravity_config(Mcp& mcp, const std::string& window, bool write,
                                                     const EnvLookup& env = process_env());

// The user-level settings file where a command-line agent keeps its MCP servers: Claude Code's
// ".claude.json" ("claude") and Gemini CLI's ".gemini/settings.json" ("gemini") in the home
// folder. Whether it names the server, or (with `write`) adds the entry its own "mcp add
// --scope user" would make, keeping every other entry and comment, leaves the file readable by
// the user alone and answers true: so the token never has to go on a command line.
std::expected<bool, CommandError> cli_user_config(Mcp& mcp, const std::string& client, bool write,
                                                  const EnvLookup& env = process_env());

}  // namespace app::mcp
