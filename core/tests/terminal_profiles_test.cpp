// Terminal profiles: shells discovered from SHELL and the shells file, the default among
// them, the kinds' wire names, and paths for shells of another path style.
#include "core/terminal/profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/tests/test_util.h"

namespace core::terminal {
namespace {

using base::testing::TempDir;

// The map is copied into the lambda, so the lookup does not depend on the caller's variable; an
// absent name gives nullopt.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Keeps the order of the profiles, so comparing the ids also checks which shell was found first.
std::vector<std::string> ids(const std::vector<TerminalProfile>& profiles) {
  std::vector<std::string> out;
  for (const auto& p : profiles) out.push_back(p.id);
  return out;
}

TEST(Profiles, ShellsComeFromShellThenTheShellsFileOncePerName) {
  TempDir dir;
  const std::string d = dir.path().string();
  for (auto sub : {"/bin", "/usr/bin", "/opt"}) std::filesystem::create_directories(d + sub);
  // The files are empty, so no case can depend on their content, only on what is found at each
  // path.
  for (auto f : {"/bin/bash", "/usr/bin/bash", "/usr/bin/zsh", "/bin/tmux", "/usr/bin/nologin", "/bin/false",
                 "/usr/bin/git-shell", "/usr/bin/screen", "/bin/true"})
    base::testing::write_file(d + f, "");
  // sh points to a real file and dangling to nothing, which separates a usable link from a broken
  // one. The sh profile keeps the link's own path as its id, not that of bash.
  std::filesystem::create_symlink(d + "/bin/bash", d + "/bin/sh");
  std::filesystem::create_symlink(d + "/missing", d + "/bin/dangling");
  const std::string shells = d + "/shells";
  // Duplicates are judged by file name, not by path: with SHELL at /bin/bash, the file's
  // /usr/bin/bash is dropped and zsh is kept. Padding and a trailing carriage return are trimmed,
  // while relative paths, folders such as /bin, and tools such as tmux or nologin are skipped.
  // Without a usable SHELL, the first profile found is the default.
  struct Case {
    std::string name;
    std::optional<std::string> shell;
    std::string file;  // "" for no shells file
    std::vector<std::string> ids;
    std::optional<std::string> chosen;
  } cases[] = {
      {"SHELL wins over the same name in the file", d + "/bin/bash",
       d + "/bin/bash\n" + d + "/usr/bin/bash\n" + d + "/usr/bin/zsh\n", {d + "/bin/bash", d + "/usr/bin/zsh"},
       d + "/bin/bash"},
      {"a missing SHELL is skipped", d + "/nowhere/fish", "\n" + d + "/usr/bin/zsh\r\n" + d + "/bin/bash\n",
       {d + "/usr/bin/zsh", d + "/bin/bash"}, d + "/usr/bin/zsh"},
      {"no file, SHELL alone", d + "/usr/bin/zsh", "", {d + "/usr/bin/zsh"}, d + "/usr/bin/zsh"},
      {"nothing at all", std::nullopt, "", {}, std::nullopt},
      {"comments, padding and relative lines", std::nullopt,
       "# /etc/shells: valid login shells\n   " + d + "/usr/bin/zsh   \nusr/bin/fish\n", {d + "/usr/bin/zsh"},
       d + "/usr/bin/zsh"},
      {"tools and non-shells never appear", std::nullopt,
       d + "/bin/tmux\n" + d + "/usr/bin/nologin\n" + d + "/bin/false\n" + d + "/usr/bin/git-shell\n" + d +
           "/usr/bin/screen\n" + d + "/bin/true\n" + d + "/bin/sh\n",
       {d + "/bin/sh"}, d + "/bin/sh"},
      {"a link counts by its target, a dangling one not at all", std::nullopt,
       d + "/bin/dangling\n" + d + "/bin\n" + d + "/bin/sh\n", {d + "/bin/sh"}, d + "/bin/sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that does not exist is not an error, so this also works in the first round.
    // It keeps one case's list from leaking into the next, which matters where no shells file is
    // wanted.
    std::filesystem::remove(shells);
    if (!c.file.empty()) base::testing::write_file(shells, c.file);
    std::map<std::string, std::string> vars;
    // SHELL enters the map only when the case gives one, so the lookup reports it as unset rather
    // than empty.
    if (c.shell) vars["SHELL"] = *c.shell;
    const auto env = env_of(vars);
    const auto profiles = discover_shell_profiles(env, shells);
    EXPECT_EQ(ids(profiles), c.ids);
    // The default is picked from the profiles just found, using the same environment; an empty
    // list gives nullopt.
    EXPECT_EQ(default_profile_id(profiles, env), c.chosen);
    // The id and the program are both the full path, and the name is its last part, so
    // /usr/bin/zsh is shown as zsh.
    for (const auto& p : profiles) {
      EXPECT_EQ(p.program, p.id);
      EXPECT_EQ(p.name, std::filesystem::path(p.id).filename().string());
      EXPECT_EQ(p.kind, ProfileKind::Shell);
      EXPECT_TRUE(p.args.empty() && p.env.empty());
    }
  }
  // SHELL that is not UTF-8 counts as unset.
  EXPECT_TRUE(discover_shell_profiles(env_of({{"SHELL", "/bin/\xff"}}), d + "/none").empty());
}

TEST(Profiles, KindsHaveTheirWireNamesAndPathStyles) {
  // Persistence does not follow from the path style: Shell and Custom are both unix, yet only
  // Shell hosts persistent sessions.
  struct Case {
    ProfileKind kind;
    std::string_view name, style;
    bool persistent;
  } cases[] = {{ProfileKind::Cmd, "cmd", "windows", false},       {ProfileKind::PowerShell, "powershell", "windows", false},
               {ProfileKind::Pwsh, "pwsh", "windows", false},     {ProfileKind::GitBash, "gitbash", "msys", false},
               {ProfileKind::Wsl, "wsl", "wsl", true},            {ProfileKind::Shell, "shell", "unix", true},
               {ProfileKind::Custom, "custom", "unix", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(kind_name(c.kind), c.name);
    EXPECT_EQ(path_style(c.kind), c.style);
    EXPECT_EQ(hosts_persistent_sessions(c.kind), c.persistent);
  }
}

TEST(Profiles, WindowsPathsTakeTheMountPrefix) {
  struct Case {
    std::string path, prefix, out;
  } cases[] = {
      {"C:\\Users\\ana\\x.txt", "/mnt/", "/mnt/c/Users/ana/x.txt"},
      {"D:", "/mnt/", "/mnt/d"},
      {"D:\\", "/mnt/", "/mnt/d"},
      {"C:foo", "/mnt/", "/mnt/c/foo"},
      {"\\\\srv\\share", "/mnt/", "//srv/share"},
      {"e:/work", "/", "/e/work"},
      {"C:\\\\\\deep", "/", "/c/deep"},
      {"", "/mnt/", ""},
      {"/home/ana", "/mnt/", "/home/ana"},
      {"1:\\x", "/", "1:/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_shell_path(c.path, c.prefix), c.out) << c.path;
}

}  // namespace
}  // namespace core::terminal
