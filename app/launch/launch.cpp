#include "app/launch/launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/paths.h"
#include "base/utf8.h"

extern char** environ;

namespace app::launch {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::uint64_t parse_u64_or_zero(std::string_view digits) {
  std::uint64_t n = 0;
  for (char c : digits) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string current_folder() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

nlohmann::ordered_json opt(const std::optional<std::uint64_t>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; }
nlohmann::ordered_json opt(const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; }

}  // namespace

LineCol split_line_col(std::string_view arg) {
  LineCol out;
  std::string_view rest = arg;
  std::vector<std::uint64_t> numbers;
  for (int round = 0; round < 2; ++round) {
    size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon < 2) break;
    std::string_view tail = rest.substr(colon + 1);
    if (!all_digits(tail)) break;
    numbers.push_back(parse_u64_or_zero(tail));
    rest = rest.substr(0, colon);
  }
  out.path = std::string(rest);
  if (numbers.size() == 1) out.line = numbers[0];
  if (numbers.size() == 2) {
    out.col = numbers[0];
    out.line = numbers[1];
  }
  return out;
}

std::string absolute_lexical(std::string_view path, std::string_view folder) {
  std::string joined;
  if (!path.empty() && path.front() == '/') joined = std::string(path);
  else if (folder.empty()) joined = std::string(path);
  else joined = std::string(folder) + (folder.back() == '/' ? "" : "/") + std::string(path);
  if (joined.empty() || joined.front() != '/') {
    std::string cwd = current_folder();
    if (cwd.empty()) return joined;
    joined = cwd + "/" + joined;
  }
  // Exactly two leading slashes are kept; more become one.
  const bool two = joined.size() >= 2 && joined[1] == '/' && (joined.size() == 2 || joined[2] != '/');
  const bool trailing = joined.size() > 1 && joined.back() == '/';
  std::string out = two ? "/" : "";
  for (const auto part : base::split_path(joined).parts) {
    out += "/";
    out += part;
  }
  if (out.empty() || out == "/") out = two ? "//" : "/";
  else if (trailing) out += "/";
  return out;
}

LaunchArgs parse_launch_args(std::span<const std::string> args, std::string_view folder) {
  LaunchArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-w" || a == "--wait") continue;
    if (a == "-d" || a == "--diff") {
      out.diff = true;
    } else if (a == "--search") {
      out.search = i + 1 < args.size() ? std::optional<std::string>(args[++i]) : std::nullopt;
    } else if (a == "--wait-token") {
      out.wait_token = i + 1 < args.size() ? std::optional<std::string>(args[++i]) : std::nullopt;
    } else if (a == "--bench-scroll") {
      out.bench_scroll = true;
    } else if (a.starts_with("--")) {
      continue;
    } else {
      LineCol lc = split_line_col(a);
      std::string path = absolute_lexical(lc.path, folder);
      out.items.push_back({base::utf8_lossy(path), lc.line, lc.col, is_directory(path)});
    }
  }
  return out;
}

nlohmann::ordered_json launch_args_json(const LaunchArgs& args) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& item : args.items) {
    items.push_back({{"path", item.path}, {"line", opt(item.line)}, {"col", opt(item.col)}, {"isDir", item.is_dir}});
  }
  return {{"items", items},
          {"search", opt(args.search)},
          {"benchScroll", args.bench_scroll},
          {"waitToken", opt(args.wait_token)},
          {"diff", args.diff}};
}

nlohmann::ordered_json initial_file_json(std::span<const std::string> args) {
  if (args.empty()) return nullptr;
  for (const auto& a : args)
    if (a == "-d" || a == "--diff") return nullptr;
  std::optional<std::string> search;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--search") {
      if (i + 1 < args.size()) search = args[i + 1];
      break;
    }
  }
  bool bench = false;
  for (const auto& a : args) bench = bench || a == "--bench-scroll";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-w" || a == "--wait" || a == "--bench-scroll") continue;
    if (a == "--search" || a == "--wait-token") {
      ++i;
      continue;
    }
    if (a.starts_with("--")) continue;
    LineCol lc = split_line_col(a);
    return {{"path", base::utf8_lossy(lc.path)}, {"line", opt(lc.line)}, {"col", opt(lc.col)}, {"search", opt(search)},
            {"benchScroll", bench}};
  }
  return nullptr;
}

std::string temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
}

bool is_wait_token(std::string_view token) {
  size_t slash = token.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string tmp = temp_folder();
  // Component by component, so "/tmp/" and "/tmp" are the same folder.
  if (!base::same_path(token.substr(0, slash), tmp)) return false;
  return base::utf8_lossy(token.substr(slash + 1)).starts_with("kiv-code-wait-");
}

void wait_done(std::string_view token) {
  if (is_wait_token(token)) ::unlink(std::string(token).c_str());
}

std::vector<std::string> wait_child_args(std::span<const std::string> args, const std::string& token) {
  std::vector<std::string> out;
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] != "--wait" && args[i] != "-w") out.push_back(args[i]);
  out.push_back("--wait-token");
  out.push_back(token);
  return out;
}

std::optional<int> run_wait_launcher(std::span<const std::string> args, const WaitLauncher& launcher) {
  bool asked = false;
  for (size_t i = 1; i < args.size(); ++i) asked = asked || args[i] == "--wait" || args[i] == "-w";
  if (!asked) return std::nullopt;

  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (nanos < 0) nanos = 0;
  std::string token = temp_folder() + "/kiv-code-wait-" + std::to_string(::getpid()) + "-" + std::to_string(nanos);
  {
    std::ofstream out(token, std::ios::binary | std::ios::trunc);
    out << "wait";
    out.close();
    if (!out) return std::nullopt;
  }
  auto program = launcher.own_executable();
  if (!program) return std::nullopt;
  if (!launcher.spawn(*program, wait_child_args(args, token))) {
    ::unlink(token.c_str());
    return 1;
  }
  for (;;) {
    struct stat st;
    if (::stat(token.c_str(), &st) != 0) return 0;
    launcher.sleep_250ms();
  }
}

WaitLauncher system_wait_launcher() {
  WaitLauncher l;
  l.spawn = [](const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The editor ignores SIGPIPE; the program started gets the default action back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    const bool started = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attr);
    return started;
  };
  l.own_executable = []() -> std::optional<std::string> {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  };
  l.sleep_250ms = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
  return l;
}

}  // namespace app::launch
