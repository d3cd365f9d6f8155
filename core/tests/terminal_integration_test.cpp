// From a profile to a launch: the environment every terminal gets, the integration
// arguments and variables of each kind, and the scripts written into their folder.
#include "core/terminal/shell_integration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/base64.h"
#include "base/tests/test_util.h"
#include "core/terminal/scripts.h"

namespace core::terminal {
namespace {

using base::testing::TempDir;
using Env = std::vector<std::pair<std::string, std::string>>;

// The lambda holds its own copy of the map, so the lookup stays usable after the argument is gone.
// A name that is missing gives nullopt, while a name set to "" gives an empty string; the zsh case
// with an empty ZDOTDIR depends on that difference.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// One string fills the first three fields, and the rest are set by position, so this helper must
// follow the field order of TerminalProfile.
TerminalProfile profile(std::string program, ProfileKind kind, std::vector<std::string> args = {}, Env env = {}) {
  return {program, program, program, std::move(args), std::move(env), kind};
}

// Env is a vector, so comparisons with it check order as well as content. PATH must stay at index
// 4, because a check below reads it by position.
const Env kBase = {{"TERM", "xterm-256color"},
                   {"COLORTERM", "truecolor"},
                   {"TERM_PROGRAM", "kiv-code"},
                   {"TERM_PROGRAM_VERSION", "0.8.3"},
                   {"PATH", "/usr/bin:/bin"}};

// Appends without merging, so a repeated name appears twice: with({{"TERM", "dumb"}}) holds
// xterm-256color first and dumb last.
Env with(Env more) {
  Env e = kBase;
  e.insert(e.end(), more.begin(), more.end());
  return e;
}

TEST(ShellIntegration, EveryLaunchGetsTheTerminalsEnvironmentThenTheProfiles) {
  // WSLENV already lists TERM_PROGRAM here, so the WSL case expects only TERM_PROGRAM_VERSION and
  // COLORTERM to be added, after the user's own entries.
  const auto env = env_of({{"HOME", "/home/ana"}, {"PATH", "/usr/bin:/bin"}, {"WSLENV", "FOO/u:TERM_PROGRAM"}});
  struct Case {
    std::string name;
    TerminalProfile p;
    std::optional<std::string> cwd;
    ShellLaunch want;
  } cases[] = {
      {"a shell in HOME", profile("/bin/bash", ProfileKind::Shell), std::nullopt,
       {"/bin/bash", {}, kBase, "/home/ana", 100, 30}},
      {"a custom program's variables come last", profile("vim", ProfileKind::Custom, {"-n"}, {{"TERM", "dumb"}}), "/srv",
       {"vim", {"-n"}, with({{"TERM", "dumb"}}), "/srv", 100, 30}},
      {"wsl goes there with --cd and forwards what is missing", profile("wsl.exe", ProfileKind::Wsl, {"-d", "Debian"}),
       std::nullopt,
       {"wsl.exe",
        {"-d", "Debian", "--cd", "~"},
        with({{"WSLENV", "FOO/u:TERM_PROGRAM:TERM_PROGRAM_VERSION:COLORTERM"}}),
        "/home/ana",
        100,
        30}},
  };
  // The sizes 100 and 30 differ, so passing them in the wrong order would fail the comparison.
  for (const auto& c : cases) EXPECT_EQ(profile_launch_spec(c.p, c.cwd, 100, 30, env, "0.8.3"), c.want) << c.name;

  // With nothing set, the WSLENV list must start without a leading colon. The requested folder
  // goes to --cd only; the launch's own cwd comes from HOME in the WSL case above, so without HOME
  // it is nullopt.
  auto empty = profile_launch_spec(profile("wsl.exe", ProfileKind::Wsl), "C:\\x", 1, 1, env_of({}), "0.8.3");
  EXPECT_EQ(empty.args, (std::vector<std::string>{"--cd", "C:\\x"}));
  EXPECT_EQ(empty.env.back(), (std::pair<std::string, std::string>{"WSLENV", "TERM_PROGRAM:TERM_PROGRAM_VERSION:COLORTERM"}));
  EXPECT_EQ(empty.cwd, std::nullopt);
  // An unset PATH is still passed on, with an empty value, so the base entries keep their
  // positions.
  EXPECT_EQ(empty.env[4], (std::pair<std::string, std::string>{"PATH", ""}));
}

TEST(ShellIntegration, EachKindStartsItsShellWithTheScripts) {
  const std::string folder = "/data/kiv-code/Shell";
  // The expected text comes from the same encoder the integration uses, so this table checks only
  // where the argument goes. The encoding itself is pinned by the next test.
  const auto encoded = powershell_encoded_command(scripts::kPowerShell);
  // Bash reads --init-file only when it is not a login shell, so -l and --login are taken out and
  // replaced by KIV_ZOVA_LOGIN=1. With -l -x -i --login, one -i remains and -x follows it. Zsh
  // keeps its arguments and is steered through ZDOTDIR, with the user's folder saved in
  // KIV_USER_ZDOTDIR; an empty ZDOTDIR falls back to HOME. The program name must match exactly:
  // zsh5 gets nothing.
  struct Case {
    std::string name;
    std::string program;
    ProfileKind kind;
    std::vector<std::string> args;
    // What the lookup sees, kept apart from the launch's own environment, which starts as kBase in
    // each case.
    std::map<std::string, std::string> editor;
    std::vector<std::string> want_args;
    Env want_env;  // added
  } cases[] = {
      {"bash", "/bin/bash", ProfileKind::Shell, {}, {}, {"--init-file", folder + "/bash.sh", "-i"}, {}},
      {"bash asked to log in", "/usr/bin/bash", ProfileKind::Shell, {"-l", "-x", "-i", "--login"}, {},
       {"--init-file", folder + "/bash.sh", "-i", "-x"}, {{"KIV_ZOVA_LOGIN", "1"}}},
      {"zsh with the user's folder", "/usr/bin/zsh", ProfileKind::Shell, {"-l"}, {{"ZDOTDIR", "/home/ana/.zsh"}},
       {"-l"}, {{"KIV_USER_ZDOTDIR", "/home/ana/.zsh"}, {"ZDOTDIR", folder + "/zsh"}}},
      {"zsh with an empty ZDOTDIR", "/bin/zsh", ProfileKind::Shell, {}, {{"ZDOTDIR", ""}, {"HOME", "/home/ana"}}, {},
       {{"KIV_USER_ZDOTDIR", "/home/ana"}, {"ZDOTDIR", folder + "/zsh"}}},
      {"another shell", "/usr/bin/zsh5", ProfileKind::Shell, {"-i"}, {}, {"-i"}, {}},
      {"fish", "/usr/bin/fish", ProfileKind::Shell, {}, {}, {}, {}},
      {"custom", "/bin/bash", ProfileKind::Custom, {"-l"}, {}, {"-l"}, {}},
      {"cmd", "cmd.exe", ProfileKind::Cmd, {"/k"}, {}, {"/k"}, {}},
      {"powershell", "powershell.exe", ProfileKind::PowerShell, {"-NoLogo"}, {},
       {"-NoLogo", "-NoExit", "-EncodedCommand", encoded}, {}},
      {"pwsh", "pwsh", ProfileKind::Pwsh, {}, {}, {"-NoExit", "-EncodedCommand", encoded}, {}},
      {"git bash", "C:\\Git\\bin\\bash.exe", ProfileKind::GitBash, {"--login", "-i"}, {},
       {"--init-file", "/data/kiv-code/Shell/bash.sh", "-i"}, {{"KIV_ZOVA_LOGIN", "1"}}},
      {"wsl", "wsl.exe", ProfileKind::Wsl, {"--cd", "~"}, {},
       {"--cd", "~", "-e", "sh", "-c", std::string(scripts::kWslLauncher), "kiv", "/data/kiv-code/Shell/bash.sh",
        "/data/kiv-code/Shell/zsh"},
       {}},
  };
  for (const auto& c : cases) {
    // The launch is changed in place, so each case builds a new one.
    ShellLaunch launch{c.program, c.args, kBase, "/home", 80, 24};
    apply_shell_integration(launch, c.kind, folder, env_of(c.editor));
    EXPECT_EQ(launch.args, c.want_args) << c.name;
    EXPECT_EQ(launch.env, with(c.want_env)) << c.name;
    EXPECT_EQ(launch.program, c.program) << c.name;
  }
}

TEST(ShellIntegration, PowerShellReadsTheScriptAsUtf16LittleEndianBase64) {
  // Each letter becomes two bytes, low byte first and with no byte order mark: 64 00 69 00 72 00
  // encodes to ZABpAHIA.
  EXPECT_EQ(powershell_encoded_command("dir"), "ZABpAHIA");
  // Covers two-byte, three-byte and four-byte UTF-8. The emoji, U+1F600, lies outside the 16-bit
  // range and becomes the surrogates D83D DE00, stored as 3D D8 00 DE.
  EXPECT_EQ(powershell_encoded_command("é€😀"), base::base64_encode(std::vector<std::uint8_t>{
                                                      0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));
}

// The inode tells a file that was replaced from one left in place, which the text alone cannot
// show.
struct FileState {
  ino_t inode;
  std::string text;
};
FileState state_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {st.st_ino, base::testing::read_file(path)};
}

TEST(ShellIntegration, ScriptsAreWrittenWhereTheyDifferAndReplacedNeverCut) {
  TempDir dir;
  const std::string folder = dir.path().string() + "/deep/Shell";
  // Neither deep nor Shell exists yet, so the call must create the parent folders too.
  ASSERT_TRUE(write_integration_files(folder));
  const std::string bash = folder + "/bash.sh";
  const std::pair<std::string, std::string_view> files[] = {{bash, scripts::kBash},
                                                            {folder + "/zsh/.zshenv", scripts::kZshenv},
                                                            {folder + "/zsh/.zprofile", scripts::kZprofile},
                                                            {folder + "/zsh/.zshrc", scripts::kZshrc}};
  std::vector<FileState> first;
  for (const auto& [path, text] : files) {
    first.push_back(state_of(path));
    EXPECT_EQ(first.back().text, text) << path;
  }
  // The same text twice: nothing is touched.
  ASSERT_TRUE(write_integration_files(folder));
  for (size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(state_of(files[i].first).inode, first[i].inode);

  // A stale script is replaced by a new file; a shell that opened the old one reads it whole.
  base::testing::write_file(bash, "# stale\n");
  // Opened before the rewrite on purpose: an open descriptor keeps the old file alive after
  // another takes its name. Truncating bash.sh in place would change what this reader gets below.
  std::ifstream reader(bash);
  ASSERT_TRUE(write_integration_files(folder));
  EXPECT_EQ(state_of(bash).text, scripts::kBash);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "# stale\n");
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find("kiv-code-tmp"), std::string::npos) << "no temporary file stays";

  // A folder that cannot be made is the first error.
  base::testing::write_file(dir.path().string() + "/blocked", "");
  // The parent is a regular file, so creating a folder under it fails whatever permissions the
  // test runs with.
  EXPECT_FALSE(write_integration_files(dir.path().string() + "/blocked/Shell"));
}

}  // namespace
}  // namespace core::terminal
