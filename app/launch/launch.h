// Launch arguments: the file items, options and wait token of a command line, and the
// waiting launcher that "--wait" turns the process into.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::launch {

struct LaunchItem {
  std::string path;
  std::optional<std::uint64_t> line, col;
  bool is_dir = false;
  bool operator==(const LaunchItem&) const = default;
};

struct LaunchArgs {
  std::vector<LaunchItem> items;
  std::optional<std::string> search;
  bool bench_scroll = false;
  std::optional<std::string> wait_token;
  bool diff = false;
  bool operator==(const LaunchArgs&) const = default;
};

struct LineCol {
  std::string path;
  std::optional<std::uint64_t> line, col;
  bool operator==(const LineCol&) const = default;
};

// "notes.txt:12:5" → notes.txt, 12, 5; a colon before index 2 or a non-number tail is
// part of the path.
LineCol split_line_col(std::string_view arg);

// `args` without the program name; `folder` the launch folder relative items join.
LaunchArgs parse_launch_args(std::span<const std::string> args, std::string_view folder);

// {"items", "search", "benchScroll", "waitToken", "diff"} in that order.
nlohmann::ordered_json launch_args_json(const LaunchArgs& args);

// The older single-file form: null, or {"path", "line", "col", "search", "benchScroll"}.
nlohmann::ordered_json initial_file_json(std::span<const std::string> args);

// The temporary folder: "TMPDIR", else "/tmp".
std::string temp_folder();

// True when `token` names a wait token of this program in the temporary folder.
bool is_wait_token(std::string_view token);

// Removes a wait token; anything else is left alone.
void wait_done(std::string_view token);

// Makes a path absolute by the POSIX rules without touching the file system.
std::string absolute_lexical(std::string_view path, std::string_view folder);

// The waiting launcher. When `args` (program path first) ask for it, writes the token,
// starts `spawn` with the rewritten arguments and returns the exit status once the token
// is gone (1 when the child cannot start). Returns nothing when the launch goes on as
// an ordinary one.
struct WaitLauncher {
  // Starts the program with these arguments (program path excluded); false on failure.
  std::function<bool(const std::string& program, const std::vector<std::string>& args)> spawn;
  std::function<std::optional<std::string>()> own_executable;
  std::function<void()> sleep_250ms;
};
std::optional<int> run_wait_launcher(std::span<const std::string> args, const WaitLauncher& launcher);
WaitLauncher system_wait_launcher();

// The child's arguments: every "--wait"/"-w" after the program path removed, then
// "--wait-token" and the token path.
std::vector<std::string> wait_child_args(std::span<const std::string> args, const std::string& token);

}  // namespace app::launch
