/*
 * Finds the shells that can be offered as profiles, picks the default among them and converts
 * Windows paths for shells that write drives differently. The environment lookup and the shells
 * file come in as arguments. Discovery uses a shell's path as its profile id, and the default
 * choice relies on that when it compares ids with SHELL.
 */
#include "core/terminal/profiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "base/paths.h"
#include "base/utf8.h"
#include "core/strings.h"

namespace core::terminal {

namespace {

struct KindInfo {
  std::string_view name, style;
};
// Indexed by the numeric value of ProfileKind without a range check, so the rows must stay in the
// enum's order and a new kind needs a row.
constexpr std::array<KindInfo, 7> kKinds = {{{"cmd", "windows"},
                                             {"powershell", "windows"},
                                             {"pwsh", "windows"},
                                             {"gitbash", "msys"},
                                             {"wsl", "wsl"},
                                             {"shell", "unix"},
                                             {"custom", "unix"}}};


std::optional<std::string> shell_variable(const EnvLookup& env) {
  auto shell = env("SHELL");
  if (!shell || !base::is_valid_utf8(*shell)) return std::nullopt;
  return shell;
}

}  // namespace

std::string_view kind_name(ProfileKind kind) { return kKinds[static_cast<size_t>(kind)].name; }
std::string_view path_style(ProfileKind kind) { return kKinds[static_cast<size_t>(kind)].style; }
bool hosts_persistent_sessions(ProfileKind kind) { return kind == ProfileKind::Wsl || kind == ProfileKind::Shell; }

std::vector<TerminalProfile> discover_shell_profiles(const EnvLookup& env, const std::string& shells_file) {
  std::vector<std::string> candidates;
  // SHELL goes first so that it wins over an entry of the same name: with /opt/bin/bash here, a
  // listed /bin/bash is dropped. A file that cannot be opened adds nothing.
  if (auto shell = shell_variable(env)) candidates.push_back(*shell);
  std::ifstream in(shells_file, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  std::string line;
  while (std::getline(text, line)) {
    std::string_view t = trim_ascii_space(line);
    if (!t.empty() && t.front() == '/') candidates.emplace_back(t);
  }

  static constexpr std::array<std::string_view, 6> kNotShells = {"false", "true", "tmux", "screen", "nologin",
                                                                 "git-shell"};
  std::vector<TerminalProfile> profiles;
  for (const auto& path : candidates) {
    std::string name = base::file_name(path).value_or(path);
    if (std::ranges::find(kNotShells, name) != kNotShells.end()) continue;
    // Only accepted profiles count as duplicates, so a path that no longer exists does not shut
    // out a later one with the same name.
    if (std::ranges::any_of(profiles, [&](const TerminalProfile& p) { return p.name == name; })) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    profiles.push_back({path, name, path, {}, {}, ProfileKind::Shell});
  }
  return profiles;
}

std::optional<std::string> default_profile_id(const std::vector<TerminalProfile>& profiles, const EnvLookup& env) {
  if (auto shell = shell_variable(env)) {
    for (const auto& p : profiles)
      if (p.id == *shell) return p.id;
  }
  // Also reached when SHELL is set but discovery left it out, for instance because it names
  // nologin.
  if (profiles.empty()) return std::nullopt;
  return profiles.front().id;
}

std::string to_shell_path(std::string_view path, std::string_view prefix) {
  auto slashes = [](std::string_view s) {
    std::string out(s);
    std::ranges::replace(out, '\\', '/');
    return out;
  };
  // With the prefix "/mnt/", "C:\Users\me" becomes "/mnt/c/Users/me" and "C:\" becomes "/mnt/c".
  // The letter is appended directly, so the prefix must bring its own final slash.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  if (!drive) return slashes(path);
  std::string rest = slashes(path.substr(2));
  rest.erase(0, rest.find_first_not_of('/') == std::string::npos ? rest.size() : rest.find_first_not_of('/'));
  const char letter = static_cast<char>(path[0] >= 'A' && path[0] <= 'Z' ? path[0] - 'A' + 'a' : path[0]);
  std::string out = std::string(prefix) + letter;
  if (!rest.empty()) out += "/" + rest;
  return out;
}

}  // namespace core::terminal
