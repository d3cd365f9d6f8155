// The files the MCP endpoint writes for agents: the client config, the agents' own settings
// files, and the bounds on reading them. Knows nothing of the tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/mcp/files.h"
#include "app/tests/mcp_fixture.h"
#include "base/json_text.h"
#include "base/tests/test_util.h"
#include "core/jsonc.h"

namespace app::mcp {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace app::mcp::testing;

// A home folder of its own under a temporary folder, and the environment that names it.
struct AgentHome {
  base::testing::TempDir dir;
  fs::path home = dir.path() / "home";
  EnvLookup env = [this](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home.string();
    return std::nullopt;
  };
};

TEST(McpFiles, ClientConfigAndTheAntigravityEntry) {
  AgentHome agent_home;
  const fs::path& home = agent_home.home;
  fs::create_directories(home);
  const EnvLookup& env = agent_home.env;
  McpStatus off;
  EXPECT_EQ(write_client_config(off, "main", std::nullopt, false, env).error().message, "The MCP server is off.");
  McpStatus on{true, 4000, "http://127.0.0.1:4000/mcp", "tok"};
  auto path = write_client_config(on, "main", std::nullopt, false, env);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (home / ".local/share/kiv-code/Agent/mcp-main.json").string());
  EXPECT_EQ(base::testing::read_file(*path), R"({
  "mcpServers": {
    "kiv-code": {
      "headers": {
        "Authorization": "Bearer tok",
        "x-kivcode-window": "main"
      },
      "type": "http",
      "url": "http://127.0.0.1:4000/mcp"
    }
  }
}
)");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home / ".local/share/kiv-code/Agent").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto gemini = write_client_config(on, "w-3f2a", std::string("gemini"), true, env);
  ASSERT_TRUE(gemini);
  EXPECT_TRUE(gemini->ends_with("/gemini-w-3f2a.json"));
  EXPECT_EQ(json::parse(base::testing::read_file(*gemini))["mcpServers"]["kiv-code"],
            json::parse(R"({"headers":{"Authorization":"Bearer tok","x-kivcode-ask":"1","x-kivcode-window":"w-3f2a"},
                            "httpUrl":"http://127.0.0.1:4000/mcp","trust":true})"));
  EXPECT_TRUE(write_client_config(on, "w-3f2a", std::string("Gemini"), false, env)->ends_with("/mcp-w-3f2a.json"));
  EXPECT_EQ(file_label("w-a b.c"), "w-a_b_c");
  EXPECT_EQ(file_label("wé/ü"), "w___");

  Mcp mcp;
  mcp.keyring = std::make_shared<MemoryKeyring>();
  const fs::path file = home / ".gemini/config/mcp_config.json";
  EXPECT_EQ(antigravity_config(mcp, "main", false, env), false);  // no file
  EXPECT_EQ(antigravity_config(mcp, "main", true, env).error().message, "The MCP server is off.");
  EXPECT_FALSE(fs::exists(file));
  fs::create_directories(file.parent_path());
  base::testing::write_file(file, R"({"mcpServers":{"other":{"url":"x"}},"theme":1})");
  EXPECT_EQ(antigravity_config(mcp, "main", false, env), false);
  EXPECT_EQ(antigravity_config(mcp, "main", true, env).error().message, "The MCP server is off.");
  EXPECT_EQ(base::testing::read_file(file), R"({"mcpServers":{"other":{"url":"x"}},"theme":1})");

  ASSERT_TRUE(start_mcp_server(mcp, 0));
  auto status = mcp_status_info(mcp);
  EXPECT_EQ(antigravity_config(mcp, "w-2", true, env), true);
  EXPECT_EQ(json::parse(base::testing::read_file(file)),
            json({{"mcpServers",
                   {{"other", {{"url", "x"}}},
                    {"kiv-code",
                     {{"headers", {{"Authorization", "Bearer " + status.token}, {"x-kivcode-window", "w-2"}}},
                      {"url", status.url}}}}},
                  {"theme", 1}}));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(antigravity_config(mcp, "w-2", false, env), true);

  base::testing::write_file(file, "[1,2]");
  EXPECT_EQ(antigravity_config(mcp, "main", true, env), true);
  auto replaced = json::parse(base::testing::read_file(file));
  EXPECT_EQ(replaced.size(), 1u);
  EXPECT_TRUE(replaced["mcpServers"].contains("kiv-code"));

  base::testing::write_file(file, "{oops");
  auto invalid = antigravity_config(mcp, "main", true, env);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().message.starts_with(file.string() + " is not valid JSON: ")) << invalid.error().message;
  EXPECT_EQ(base::testing::read_file(file), "{oops");
  EXPECT_EQ(antigravity_config(mcp, "main", true, [](const char*) { return std::optional<std::string>(); }).error().message,
            "No home folder.");
  // No temporary siblings stay behind.
  for (auto& entry : fs::directory_iterator(file.parent_path())) EXPECT_EQ(entry.path().filename(), "mcp_config.json");
  stop_mcp_server(mcp);
}

// The settings' one-time set-up writes the token into the agents' own files, never into a
// command line: the entry their "mcp add --scope user" would make, the rest of the file kept,
// the file closed to other users.
TEST(McpFiles, TheAgentsOwnSettingsFilesGetTheEntry) {
  AgentHome agent_home;
  const fs::path& home = agent_home.home;
  fs::create_directories(home);
  const EnvLookup& env = agent_home.env;
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };
  Mcp mcp;
  mcp.keyring = std::make_shared<MemoryKeyring>();
  const fs::path claude = home / ".claude.json";
  const fs::path gemini = home / ".gemini" / "settings.json";
  EXPECT_EQ(cli_user_config(mcp, "codex", true, env).error().message, "Unknown command-line agent codex.");
  EXPECT_EQ(cli_user_config(mcp, "claude", false, env), false);
  EXPECT_EQ(cli_user_config(mcp, "claude", true, env).error().message, "The MCP server is off.");
  EXPECT_FALSE(fs::exists(claude));

  ASSERT_TRUE(start_mcp_server(mcp, 0));
  const auto status = mcp_status_info(mcp);
  const json auth = {{"Authorization", "Bearer " + status.token}};

  // A new file, private from the start.
  EXPECT_EQ(cli_user_config(mcp, "claude", true, env), true);
  EXPECT_EQ(json::parse(base::testing::read_file(claude)),
            json({{"mcpServers", {{"kiv-code", {{"type", "http"}, {"url", status.url}, {"headers", auth}}}}}}));
  EXPECT_EQ(mode_of(claude), 0600u);
  EXPECT_EQ(cli_user_config(mcp, "claude", false, env), true);

  // A file the agent keeps, world-readable: its other entries stay, and others may no longer read it.
  base::testing::write_file(claude, R"({"numStartups": 3, "mcpServers": {"db": {"type": "stdio", "command": "db-mcp"}}, "projects": {"/p": {}}})");
  ::chmod(claude.c_str(), 0644);
  EXPECT_EQ(cli_user_config(mcp, "claude", false, env), false);
  EXPECT_EQ(cli_user_config(mcp, "claude", true, env), true);
  json expected = json::parse(R"({"numStartups": 3, "mcpServers": {"db": {"type": "stdio", "command": "db-mcp"}}, "projects": {"/p": {}}})");
  expected["mcpServers"]["kiv-code"] = {{"type", "http"}, {"url", status.url}, {"headers", auth}};
  EXPECT_EQ(json::parse(base::testing::read_file(claude)), expected);
  EXPECT_EQ(mode_of(claude), 0600u);

  // Gemini CLI's settings keep their comments; its folder is made when missing.
  EXPECT_EQ(cli_user_config(mcp, "gemini", true, env), true);
  EXPECT_EQ(mode_of(home / ".gemini"), 0700u);
  base::testing::write_file(gemini, "{\n  // the look\n  \"theme\": \"Dracula\",\n}\n");
  EXPECT_EQ(cli_user_config(mcp, "gemini", true, env), true);
  const std::string written = base::testing::read_file(gemini);
  EXPECT_NE(written.find("// the look"), std::string::npos) << written;
  EXPECT_EQ(json::parse(core::strip_jsonc(written)),
            json({{"theme", "Dracula"}, {"mcpServers", {{"kiv-code", {{"httpUrl", status.url}, {"headers", auth}}}}}}));

  // A settings file kept elsewhere through a link stays a link.
  const fs::path kept = agent_home.dir.path() / "dotfiles" / "claude.json";
  fs::create_directories(kept.parent_path());
  base::testing::write_file(kept, "{}");
  fs::remove(claude);
  fs::create_symlink(kept, claude);
  EXPECT_EQ(cli_user_config(mcp, "claude", true, env), true);
  EXPECT_TRUE(fs::is_symlink(claude));
  EXPECT_TRUE(json::parse(base::testing::read_file(kept))["mcpServers"].contains("kiv-code"));

  // What it cannot read as an object, it leaves as it was.
  for (const char* text : {"{oops", "[1, 2]"}) {
    base::testing::write_file(gemini, text);
    auto refused = cli_user_config(mcp, "gemini", true, env);
    ASSERT_FALSE(refused) << text;
    EXPECT_TRUE(refused.error().message.starts_with(gemini.string())) << refused.error().message;
    EXPECT_EQ(base::testing::read_file(gemini), text);
    EXPECT_EQ(cli_user_config(mcp, "gemini", false, env), false);
  }
  EXPECT_EQ(cli_user_config(mcp, "claude", true, [](const char*) { return std::optional<std::string>(); }).error().message,
            "No home folder.");
  for (const fs::path& folder : {home, home / ".gemini", kept.parent_path()})
    for (auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename().string().find("kiv-code"), std::string::npos) << entry.path();
  stop_mcp_server(mcp);
}

// The per-user file is the user's: one nested past the depth it is written back at is refused
// and left as it is (its pretty form alone would be gigabytes), one at that depth keeps every
// member, and one past the size cap counts as unreadable.
TEST(McpFiles, TheAntigravityFileIsReadWithinADepthAndASize) {
  AgentHome agent_home;
  const fs::path& home = agent_home.home;
  const fs::path file = home / ".gemini/config/mcp_config.json";
  fs::create_directories(file.parent_path());
  const EnvLookup& env = agent_home.env;
  Mcp mcp;
  mcp.keyring = std::make_shared<MemoryKeyring>();
  ASSERT_TRUE(start_mcp_server(mcp, 0));
  const auto nested = [](size_t depth) {
    // {"deep": [[ … ]], "mcpServers": {}}, the outer object counting as one level.
    return R"({"deep":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + R"(,"mcpServers":{}})";
  };
  for (size_t depth : {size_t{100000}, kMaxConfigDepth + 1}) {
    SCOPED_TRACE(depth);
    const std::string text = nested(depth);
    base::testing::write_file(file, text);
    for (bool write : {false, true}) {
      auto refused = antigravity_config(mcp, "main", write, env);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, file.string() + " is not valid JSON: nested more than 128 levels deep");
      EXPECT_EQ(base::testing::read_file(file), text);
    }
  }
  base::testing::write_file(file, nested(kMaxConfigDepth));
  EXPECT_EQ(antigravity_config(mcp, "main", true, env), true);
  auto kept = json::parse(base::testing::read_file(file));
  EXPECT_EQ(base::dump_json(kept["deep"]), std::string(kMaxConfigDepth - 1, '[') + std::string(kMaxConfigDepth - 1, ']'));
  EXPECT_TRUE(kept["mcpServers"].contains("kiv-code"));

  {
    std::ofstream big(file, std::ios::trunc);
    big << "{}";
  }
  fs::resize_file(file, kMaxConfigBytes + 1);
  EXPECT_EQ(antigravity_config(mcp, "main", false, env), false);
  auto too_big = antigravity_config(mcp, "main", true, env);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().zova, "io");
  EXPECT_EQ(fs::file_size(file), kMaxConfigBytes + 1);
  stop_mcp_server(mcp);
}

}  // namespace
}  // namespace app::mcp
