#include "app/mcp/files.h"

#include <cstdio>

#include "app/lib/private_files.h"

namespace app::mcp {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

json headers(const McpStatus& status, const std::string& window, bool ask) {
  // The names the server reads.
  json h = {{"Authorization", "Bearer " + status.token}, {"x-kivcode-window", window}};
  if (ask) h["x-kivcode-ask"] = "1";
  return h;
}

// Through a temporary sibling, flushed, then renamed: a failed write never cuts the old file.
std::expected<void, CommandError> replace_private_file(const fs::path& path, const std::string& text) {
  fs::path temporary = path;
  temporary += ".tmp-" + random_hex_token(4);
  if (auto written = write_private_file(temporary, text, true); !written) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(io_error_to_command_error(written.error()));
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    int err = errno;
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(core::io_error_text(base::os_error_text(err)));
  }
  return {};
}

std::string pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n"; }

}  // namespace

std::string file_label(const std::string& label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(label[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('_');
    // The rest of a character of several bytes.
    while (i + 1 < label.size() && (static_cast<unsigned char>(label[i + 1]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

std::expected<std::string, CommandError> write_client_config(const McpStatus& status, const std::string& window,
                                                             const std::optional<std::string>& format, bool ask,
                                                             const EnvLookup& env) {
  if (!status.running) return std::unexpected(agent_error("The MCP server is off."));
  const bool gemini = format && *format == "gemini";
  json entry = gemini ? json{{"headers", headers(status, window, ask)}, {"httpUrl", status.url}, {"trust", true}}
                      : json{{"headers", headers(status, window, ask)}, {"type", "http"}, {"url", status.url}};
  auto dirs = resolve_app_dirs(env);
  if (!dirs) return std::unexpected(agent_error(dirs.error()));
  const fs::path folder = fs::path(dirs->data) / "Agent";
  if (auto made = create_private_dirs(folder); !made) return std::unexpected(io_error_to_command_error(made.error()));
  const fs::path file = folder / ((gemini ? "gemini-" : "mcp-") + file_label(window) + ".json");
  if (auto written = replace_private_file(file, pretty(json{{"mcpServers", {{"kiv-code", entry}}}})); !written)
    return std::unexpected(written.error());
  return file.string();
}

std::expected<bool, CommandError> antigravity_config(Mcp& mcp, const std::string& window, bool write,
                                                     const EnvLookup& env) {
  auto home = env("HOME");
  if (!home) return std::unexpected(agent_error("No home folder."));
  const fs::path file = fs::path(*home) / ".gemini" / "config" / "mcp_config.json";
  json content = json::object();
  std::error_code missing;
  if (fs::exists(file, missing)) {
    auto text = read_utf8_file(file);
    if (!text) {
      if (!write) return false;
      return std::unexpected(io_error_to_command_error(text.error()));
    }
    if (text->find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
      try {
        content = json::parse(*text);
      } catch (const json::parse_error& e) {
        return std::unexpected(agent_error(file.string() + " is not valid JSON: " + e.what()));
      }
    }
  }
  if (!write) {
    return content.is_object() && content.contains("mcpServers") && content["mcpServers"].is_object() &&
           content["mcpServers"].contains("kiv-code");
  }
  McpStatus status = mcp_status_info(mcp);
  if (!status.running) return std::unexpected(agent_error("The MCP server is off."));
  if (!content.is_object()) content = json::object();
  if (!content.contains("mcpServers") || !content["mcpServers"].is_object()) content["mcpServers"] = json::object();
  json h = headers(status, window, false);
  content["mcpServers"]["kiv-code"] = {{"headers", h}, {"url", status.url}};
  if (auto made = create_private_dirs(file.parent_path()); !made)
    return std::unexpected(io_error_to_command_error(made.error()));
  if (auto written = replace_private_file(file, pretty(content)); !written) return std::unexpected(written.error());
  return true;
}

}  // namespace app::mcp
