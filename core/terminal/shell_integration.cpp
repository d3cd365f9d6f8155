/*
 * Turns a profile into a launch and makes the started shell load the integration scripts.
 * profile_launch_spec comes first, because apply_shell_integration edits the arguments and
 * variables it built. Bash, zsh, Git Bash and WSL launches refer to files below `folder`, which
 * write_integration_files must have written before the shell starts; PowerShell gets its script
 * inside the arguments. None of these functions starts a process.
 */
#include "core/terminal/shell_integration.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/base64.h"
#include "base/durable_write.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "core/terminal/scripts.h"

namespace core::terminal {

namespace {

// Drops the CR of a CR LF pair and keeps a lone one: "a\r\nb\rc" becomes "a\nb\rc". A POSIX shell
// would take a CR at the end of a line as part of the command.
std::string without_cr_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The new text goes to a sibling first and is renamed over the old file.
base::IoResult<void> replace_file(const std::string& path, std::string_view text) {
  // An equal file is left untouched. A file that cannot be read, such as one not there yet, goes
  // on to be written.
  auto existing = base::read_file_bytes(path);
  if (existing && std::string_view(reinterpret_cast<const char*>(existing->data()), existing->size()) == text)
    return {};
  auto temporary = base::sibling_artefact_path(path, base::kArtefactTmp);
  if (!temporary) return base::io_fail(base::IoErrorKind::Other, temporary.error().message());
  // O_EXCL makes the open fail if something already has that name, instead of writing into it.
  base::UniqueFd fd(::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return base::last_os_fail();
  base::TempFileGuard guard(*temporary);
  if (auto w = base::pwrite_all(fd.get(), base::as_bytes(text), 0); !w) return w;
  // Closed before the rename, so that an error reported at close leaves the old file in place.
  if (auto c = base::close_fd(fd); !c) return c;
  if (::rename(temporary->c_str(), path.c_str()) != 0) return base::last_os_fail();
  guard.release();
  return {};
}

// Compares whole arguments: "-i" does not match a combined "-il", which stays.
void remove_args(std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
  std::erase_if(args, [&](const std::string& a) { return std::ranges::find(names, a) != names.end(); });
}

bool has_arg(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
  return std::ranges::any_of(args, [&](const std::string& a) { return std::ranges::find(names, a) != names.end(); });
}

// WSLENV with the three variables a distribution needs forwarded, each added once.
std::string wsl_env(const EnvLookup& env) {
  std::string list = env("WSLENV").value_or("");
  // A list that is not valid UTF-8 is dropped whole and started anew.
  if (!base::is_valid_utf8(list)) list.clear();
  // An entry may carry flags after a slash, so names are compared up to it. "COLORTERM/u" becomes
  // "COLORTERM/u:TERM_PROGRAM:TERM_PROGRAM_VERSION", with COLORTERM not repeated.
  for (std::string_view name : {"TERM_PROGRAM", "TERM_PROGRAM_VERSION", "COLORTERM"}) {
    bool present = false;
    std::string_view rest = list;
    while (!present) {
      const size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      present = entry.substr(0, entry.find('/')) == name;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (present) continue;
    // `rest` views into `list`, so the list may grow only here, after the scan. The test avoids a
    // leading colon.
    if (!list.empty()) list += ':';
    list += name;
  }
  return list;
}

}  // namespace

ShellLaunch profile_launch_spec(const TerminalProfile& profile, const std::optional<std::string>& cwd,
                                std::uint16_t cols, std::uint16_t rows, const EnvLookup& env, std::string_view version) {
  ShellLaunch launch;
  launch.program = profile.program;
  launch.args = profile.args;
  launch.env = {{"TERM", "xterm-256color"},
                {"COLORTERM", "truecolor"},
                {"TERM_PROGRAM", std::string(kTermProgram)},
                {"TERM_PROGRAM_VERSION", std::string(version)},
                {"PATH", env("PATH").value_or("")}};
  // The profile's variables follow the common ones, so a profile can replace TERM or PATH.
  launch.env.insert(launch.env.end(), profile.env.begin(), profile.env.end());
  // The requested folder goes to the distribution through --cd, with "~" for its home, while the
  // launching process itself uses HOME. WSLENV is added last and so wins over one set in the
  // profile.
  if (profile.kind == ProfileKind::Wsl) {
    launch.args.push_back("--cd");
    launch.args.push_back(cwd.value_or("~"));
    launch.cwd = env("HOME");
    launch.env.emplace_back("WSLENV", wsl_env(env));
  } else {
    launch.cwd = cwd ? cwd : env("HOME");
  }
  launch.cols = cols;
  launch.rows = rows;
  return launch;
}

base::IoResult<void> write_integration_files(const std::string& folder) {
  const std::string zsh = base::join(folder, "zsh");
  std::error_code ec;
  // Creates `folder` too, as the parent of "zsh"; folders already there are no error.
  std::filesystem::create_directories(zsh, ec);
  if (ec) return base::os_fail(ec.value());
  const std::pair<std::string, std::string_view> files[] = {{base::join(folder, "bash.sh"), scripts::kBash},
                                                            {base::join(zsh, ".zshenv"), scripts::kZshenv},
                                                            {base::join(zsh, ".zprofile"), scripts::kZprofile},
                                                            {base::join(zsh, ".zshrc"), scripts::kZshrc}};
  for (const auto& [path, text] : files)
    if (auto r = replace_file(path, without_cr_lf(text)); !r) return r;
  return {};
}

// Meant for one call per launch: a second would add the PowerShell or WSL arguments again.
void apply_shell_integration(ShellLaunch& launch, ProfileKind kind, const std::string& folder, const EnvLookup& env) {
  const std::string bash_sh = base::join(folder, "bash.sh");
  const std::string zsh_dir = base::join(folder, "zsh");
  auto prepend = [&](std::initializer_list<std::string> front) { launch.args.insert(launch.args.begin(), front); };
  switch (kind) {
    case ProfileKind::Cmd:
    case ProfileKind::Custom:
      return;
    case ProfileKind::PowerShell:
    case ProfileKind::Pwsh:
      // Base64 spares the script any quoting on the command line, and -NoExit keeps the shell open
      // once it has run.
      launch.args.insert(launch.args.end(),
                         {"-NoExit", "-EncodedCommand", powershell_encoded_command(without_cr_lf(scripts::kPowerShell))});
      return;
    case ProfileKind::GitBash:
      // Bash ignores --init-file in a login shell, so the login flags go and a variable tells the
      // script instead. Here it is set even if the profile had no such flag. The new arguments go
      // in front because bash wants its long options before the short ones.
      remove_args(launch.args, {"--login", "-l", "-i"});
      prepend({"--init-file", to_shell_path(bash_sh, "/"), "-i"});
      launch.env.emplace_back("KIV_ZOVA_LOGIN", "1");
      return;
    case ProfileKind::Wsl:
      // After the script of sh -c, "kiv" becomes $0 and the two paths $1 and $2.
      launch.args.insert(launch.args.end(), {"-e", "sh", "-c", without_cr_lf(scripts::kWslLauncher), "kiv",
                                             to_shell_path(bash_sh, "/mnt/"), to_shell_path(zsh_dir, "/mnt/")});
      return;
    case ProfileKind::Shell:
      break;
  }
  // The file name decides: "/usr/bin/zsh" counts as zsh. A shell that is neither zsh nor bash
  // keeps its launch unchanged.
  const std::string name = base::file_name(launch.program).value_or(launch.program);
  if (name == "zsh") {
    // zsh reads its startup files from ZDOTDIR, which is pointed at our wrappers. The user's own
    // folder is passed along beside it; an unset or empty ZDOTDIR means HOME.
    auto user = env("ZDOTDIR");
    if (!user || user->empty()) user = env("HOME").value_or("");
    launch.env.emplace_back("KIV_USER_ZDOTDIR", *user);
    launch.env.emplace_back("ZDOTDIR", zsh_dir);
  } else if (name == "bash") {
    // Must be asked before remove_args strips the flags. Arguments of just "-l" become
    // "--init-file", the script and "-i", with the login variable set.
    const bool login = has_arg(launch.args, {"--login", "-l"});
    remove_args(launch.args, {"--login", "-l", "-i"});
    prepend({"--init-file", bash_sh, "-i"});
    if (login) launch.env.emplace_back("KIV_ZOVA_LOGIN", "1");
  }
}

// "A" becomes the bytes 41 00 and then "QQA=". The loop has no step of its own: next_code_point
// moves `i` on.
std::string powershell_encoded_command(std::string_view script) {
  std::vector<std::uint8_t> utf16;
  utf16.reserve(script.size() * 2);
  for (size_t i = 0; i < script.size();) base::append_utf16(utf16, base::next_code_point(script, i), false);
  return base::base64_encode(utf16);
}

}  // namespace core::terminal
