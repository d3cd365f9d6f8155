/*
 * Writes the connection entry "kiv-code", with the server's URL and token, into files that agents
 * read. One kind is the application's own, one per window and format, and is replaced whole. The
 * other kind belongs to the user, so it is read and checked first, and the other servers in it are
 * kept. For those files, a call with `write` false only looks for the entry and needs no running
 * server, while writing fails when the server is off.
 */
#include "app/mcp/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "app/lib/args.h"
#include "app/lib/private_files.h"
#include "base/durable_write.h"
#include "base/fingerprint.h"
#include "base/io.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "core/jsonc.h"

namespace app::mcp {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// With `ask` false the third header is left out, not sent with another value.
json headers(const McpStatus& status, const std::string& window, bool ask) {
  // The names the server reads.
  json h = {{"Authorization", "Bearer " + status.token}, {"x-kivcode-window", window}};
  if (ask) h["x-kivcode-ask"] = "1";
  return h;
}

// Through a temporary sibling, flushed, then renamed: a failed write never cuts the old file.
std::expected<void, CommandError> replace_private_file(const fs::path& path, const std::string& text) {
  // In the same folder, so the rename stays within one file system and swaps the file in one step.
  // The random ending keeps two writers off each other's temporary file.
  fs::path temporary = path;
  temporary += ".tmp-" + random_hex_token(4);
  if (auto written = write_private_file(temporary, text, true); !written) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(io_error_to_command_error(written.error()));
  }
  // The path takes over the temporary file itself, along with its mode. If the path was a symbolic
  // link, the link is replaced and its target is left alone.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved first, as removing the temporary file may change errno.
    int err = errno;
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(core::io_error_text(base::os_error_text(err)));
  }
  return {};
}

std::string pretty(const json& value) { return base::dump_json_pretty(value) + "\n"; }

// The user's file as text: none when it cannot be read, is not UTF-8 or is far larger than
// any agent's configuration.
base::IoResult<std::string> read_config_text(const fs::path& file) {
  auto bytes = base::read_file_bytes(file, kMaxConfigBytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > kMaxConfigBytes)
    return base::io_fail(base::IoErrorKind::InvalidData, "larger than " + std::to_string(kMaxConfigBytes >> 20) + " MiB");
  std::string text(bytes->begin(), bytes->end());
  if (!base::is_valid_utf8(text)) return base::io_fail(base::IoErrorKind::InvalidData, std::string(kNotUtf8));
  return text;
}

}  // namespace

// Makes a window label fit for a file name: ASCII letters, digits and "-" stay, and any other
// character becomes one "_", however many bytes it takes. "main:é1" gives "main__1", since the two
// bytes of "é" count once.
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
  // The two formats name the address differently: "httpUrl" for gemini, "url" with a "type" for
  // the rest. Any format other than "gemini", or none, gets the second.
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

// A missing or blank file counts as an empty configuration. An unreadable one answers false when
// only asked, but is an error when writing, so it is not replaced by a nearly empty file. Invalid
// JSON is an error in both cases.
std::expected<bool, CommandError> antigravity_config(Mcp& mcp, const std::string& window, bool write,
                                                     const EnvLookup& env) {
  auto home = env("HOME");
  if (!home) return std::unexpected(agent_error("No home folder."));
  const fs::path file = fs::path(*home) / ".gemini" / "config" / "mcp_config.json";
  json content = json::object();
  std::error_code missing;
  if (fs::exists(file, missing)) {
    auto text = read_config_text(file);
    if (!text) {
      if (!write) return false;
      return std::unexpected(io_error_to_command_error(text.error()));
    }
    if (text->find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
      // Written back in the pretty form, whose indentation grows with the square of the depth.
      if (nesting_exceeds(*text, kMaxConfigDepth))
        return std::unexpected(agent_error(file.string() + " is not valid JSON: nested more than " +
                                           std::to_string(kMaxConfigDepth) + " levels deep"));
      try {
        content = json::parse(*text);
      } catch (const json::parse_error& e) {
        return std::unexpected(agent_error(file.string() + " is not valid JSON: " + e.what()));
      }
    }
  }
  // Decided before the server's status is looked at, so the question can be answered while the
  // server is off.
  if (!write) {
    return content.is_object() && content.contains("mcpServers") && content["mcpServers"].is_object() &&
           content["mcpServers"].contains("kiv-code");
  }
  McpStatus status = mcp_status_info(mcp);
  if (!status.running) return std::unexpected(agent_error("The MCP server is off."));
  // String keys can only be set in an object; on an array the lookup would throw. So a top level
  // or "mcpServers" of another type gives way to an empty object.
  if (!content.is_object()) content = json::object();
  if (!content.contains("mcpServers") || !content["mcpServers"].is_object()) content["mcpServers"] = json::object();
  json h = headers(status, window, false);
  content["mcpServers"]["kiv-code"] = {{"headers", h}, {"url", status.url}};
  if (auto made = create_private_dirs(file.parent_path()); !made)
    return std::unexpected(io_error_to_command_error(made.error()));
  // The whole file is written anew from the parsed value, so its keys come out sorted and its old
  // layout is not kept.
  if (auto written = replace_private_file(file, pretty(content)); !written) return std::unexpected(written.error());
  return true;
}

namespace {

// The agents' files also hold their projects' histories: large, but never this large.
constexpr std::uintmax_t kMaxSettingsBytes = 64u << 20;
constexpr int kMaxSettingsDepth = 256;

// The file's top-level object (empty when the file is missing or blank) and its text.
struct SettingsFile {
  // Both optionals are empty only when the file does not exist. A blank file has a text and a
  // fingerprint but an empty `content`, and cli_user_config relies on that difference to choose
  // between creating and updating.
  std::optional<std::string> text;
  std::optional<base::Fingerprint> fingerprint;
  json content = json::object();
};

std::expected<SettingsFile, CommandError> read_settings(const fs::path& file) {
  SettingsFile out;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // Only a missing file counts as new. Any other failure, such as a folder that may not be
    // entered, is reported.
    if (errno == ENOENT) return out;
    return std::unexpected(core::io_error_text(base::os_error_text(errno)));
  }
  // Stat follows links, so a link to a regular file passes. A folder or a pipe is refused before
  // anything is read from it.
  if (!S_ISREG(st.st_mode)) return std::unexpected(agent_error(file.string() + " is not a file."));
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsBytes)
    return std::unexpected(agent_error(file.string() + " is larger than 64 MiB."));
  // Taken before the read: a write by the agent itself in between is noticed, not overwritten.
  auto fingerprint = base::file_fingerprint(file);
  if (!fingerprint) return std::unexpected(io_error_to_command_error(fingerprint.error()));
  out.fingerprint = *fingerprint;
  auto text = read_utf8_file(file);
  if (!text) return std::unexpected(io_error_to_command_error(text.error()));
  // Comments are removed only for the parse; `text` keeps the user's original, which is what a
  // later edit starts from.
  const std::string plain = core::strip_jsonc(*text);
  if (plain.find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
    bool too_deep = false;
    try {
      out.content = json::parse(plain, [&](int depth, json::parse_event_t, json&) {
        if (depth > kMaxSettingsDepth) too_deep = true;
        // Returning false makes the parser drop the value but neither stops it nor throws. The
        // flag is what turns the incomplete tree into an error, and it has to be checked before
        // the object test.
        return !too_deep;
      });
    } catch (const json::parse_error& e) {
      return std::unexpected(agent_error(file.string() + " is not valid JSON: " + e.what()));
    }
    if (too_deep) return std::unexpected(agent_error(file.string() + " is nested too deeply."));
    if (!out.content.is_object()) return std::unexpected(agent_error(file.string() + " does not hold a JSON object."));
  }
  out.text = std::move(*text);
  return out;
}

}  // namespace

// Adds or looks up the entry in the user-wide file of "claude" or "gemini"; other names are
// refused. When only asking, any failure to read or parse the file answers false.
std::expected<bool, CommandError> cli_user_config(Mcp& mcp, const std::string& client, bool write, const EnvLookup& env) {
  const bool claude = client == "claude";
  if (!claude && client != "gemini") return std::unexpected(agent_error("Unknown command-line agent " + client + "."));
  auto home = env("HOME");
  if (!home) return std::unexpected(agent_error("No home folder."));
  const fs::path file = claude ? fs::path(*home) / ".claude.json" : fs::path(*home) / ".gemini" / "settings.json";
  auto settings = read_settings(file);
  if (!settings) {
    if (!write) return false;
    return std::unexpected(settings.error());
  }
  auto servers = settings->content.find("mcpServers");
  const bool has_servers = servers != settings->content.end() && servers->is_object();
  if (!write) return has_servers && servers->contains("kiv-code");

  McpStatus status = mcp_status_info(mcp);
  if (!status.running) return std::unexpected(agent_error("The MCP server is off."));
  // Starts from the servers already listed, so the others survive; an older "kiv-code" entry is
  // overwritten as a whole.
  json all = has_servers ? *servers : json::object();
  // Only the token: this file serves the agent in general, so unlike write_client_config it names
  // no window.
  const json auth = {{"Authorization", "Bearer " + status.token}};
  all["kiv-code"] = claude ? json{{"type", "http"}, {"url", status.url}, {"headers", auth}}
                           : json{{"httpUrl", status.url}, {"headers", auth}};
  std::string text;
  if (settings->text && settings->text->find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
    // Changes one key in the user's own text instead of writing out the parsed value, as
    // antigravity_config does.
    auto changed = core::jsonc_set_key(*settings->text, "mcpServers", all);
    if (!changed) return std::unexpected(agent_error(file.string() + " does not hold a JSON object."));
    text = std::move(*changed);
  } else {
    text = "{\n  \"mcpServers\": " + core::jsonc_write_value(all) + "\n}\n";
  }
  if (auto made = create_private_dirs(file.parent_path()); !made)
    return std::unexpected(io_error_to_command_error(made.error()));
  // No fingerprint means read_settings found no file, so there is no existing version to compare
  // with.
  if (!settings->fingerprint) {
    // A new file is private from its first byte.
    if (auto written = replace_private_file(file, text); !written) return std::unexpected(written.error());
    return true;
  }
  // Closed to others before the token goes in; the durable write keeps that mode.
  auto target = base::resolve_save_target(file);
  if (!target) return std::unexpected(io_error_to_command_error(target.error()));
  if (::chmod(target->c_str(), 0600) != 0) return std::unexpected(core::io_error_text(base::os_error_text(errno)));
  // The new text was built from the version read earlier, so that version's fingerprint goes
  // along; writing over a newer one would lose the agent's own changes.
  auto written = base::durable_write(file, base::as_bytes(text), settings->fingerprint, base::DurableWriteMode::Auto);
  if (!written) return std::unexpected(core::save_error_to_command_error(written.error()));
  return true;
}

}  // namespace app::mcp
