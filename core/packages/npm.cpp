/*
 * Installs a package's npm dependencies by building a complete runtime folder beside the live one
 * and swapping it in by renames. An install first compares the live folder's marker with the
 * manifest it would write and stops there if they match. Otherwise it stages a folder, runs npm in
 * it with one reader thread for each output stream, and writes the marker last. The swap runs as a
 * step of the `InstallRun`, if one is given, so that it and a cancel do not overlap. Failures on
 * the way remove the staged folder and leave the earlier runtime in place.
 */
#include "core/packages/npm.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "base/io.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "core/packages/installed.h"
#include "core/process/search_path.h"
#include "core/process/spawn.h"

namespace core::packages {

namespace fs = std::filesystem;

namespace {

// npm's reason comes before its error's stack and fields: enough lines are kept to hold it,
// and the interface picks the ones that say why.
constexpr size_t kTailLines = 40;

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}


// Shared by the two reader threads, which append under `mutex`; once both are joined, `all` is
// read without it.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> all;
};

// Runs on its own thread for one stream and returns at end of file, on a read error, or at the
// first line that is not UTF-8, after which nothing more of that stream is read. `on_line` is
// called before the lock is taken, so a slow callback does not hold up the other reader, but both
// threads may be in it at once.
void read_lines(base::UniqueFd fd, Lines& lines, const std::function<void(const std::string&)>& on_line) {
  auto emit = [&](std::string line) {
    if (line.ends_with('\r')) line.pop_back();
    if (!base::is_valid_utf8(line)) return false;
    if (on_line) on_line(line);
    std::lock_guard lock(lines.mutex);
    lines.all.push_back(std::move(line));
    return true;
  };
  std::string pending;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A signal may interrupt the read without the stream being over; without the retry the rest of
    // the output would be lost.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0, nl;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      if (!emit(pending.substr(start, nl - start))) return;
      start = nl + 1;
    }
    // Keeps the unfinished line for the next read: after "ab\ncd", "ab" has been handed on and
    // "cd" waits.
    pending.erase(0, start);
  }
  // The last line may come without a line break and still counts.
  if (!pending.empty()) emit(std::move(pending));
}

// A line of npm that says nothing of the reason: "npm error 404" alone, an empty "npm error",
// a stack frame, and where its log went (a file the user did not ask for).
bool says_nothing(std::string_view line) {
  for (std::string_view prefix : {"npm error", "npm ERR!"})
    if (line.starts_with(prefix)) {
      line.remove_prefix(prefix.size());
      break;
    }
  if (line.find("A complete log of this run can be found in") != std::string_view::npos) return true;
  // A frame of the stack of npm's error: "npm error     at f (file:1:2)".
  const size_t text = line.find_first_not_of(" \t");
  // Only an indented "at " is taken for a stack frame; a line with "at " in its first column is
  // kept.
  if (text != std::string_view::npos && text > 0 && line.substr(text).starts_with("at ")) return true;
  // Blanks and digits alone say nothing: "npm error 404" leaves " 404" and is dropped, while "npm
  // error code E404" has letters and stays.
  return line.find_first_not_of(" \t0123456789") == std::string_view::npos;
}

}  // namespace

// The text doubles as the content of the ".installed" marker, which `npm_install` compares byte
// for byte. Any change to the keys, their order or the indent therefore makes existing runtime
// folders count as out of date.
std::string runtime_manifest(std::string_view id, const nlohmann::json& dependencies) {
  nlohmann::json manifest;
  manifest["dependencies"] = dependencies;
  manifest["name"] = "kiv-runtime-" + std::string(id);
  manifest["private"] = true;
  return manifest.dump(2);
}

NpmCommand npm_command(const std::string& node) {
  NpmCommand cmd;
  const bool has_folder = !node.empty();
  const std::string folder = fs::path(node).parent_path().string();
  std::optional<std::string> script;
  if (has_folder) {
    const std::string base = folder.empty() ? std::string() : folder + "/";
    // For "/opt/n/bin/node" this tries "/opt/n/bin/node_modules/npm/bin/npm-cli.js", then
    // "/opt/n/bin/../lib/node_modules/npm/bin/npm-cli.js". A script found here is run by the given
    // Node.js itself; otherwise plain "npm" is left to the search path.
    for (const std::string& candidate :
         {base + "node_modules/npm/bin/npm-cli.js", base + "../lib/node_modules/npm/bin/npm-cli.js"})
      if (is_regular(candidate)) {
        script = candidate;
        break;
      }
  }
  if (script) cmd.argv = {node, *script};
  else cmd.argv = {"npm"};
  // Install scripts of the dependencies are code that no signature covers: they never run.
  for (const char* a : {"install", "--omit=dev", "--no-audit", "--no-fund", "--loglevel=error", "--no-update-notifier",
                        "--ignore-scripts"})
    cmd.argv.emplace_back(a);
  if (has_folder && !folder.empty()) cmd.path = core::process::search_path_with_dir(folder);
  return cmd;
}

std::string npm_status_text(std::optional<int> code, std::optional<int> signal, bool core_dumped) {
  if (code) return "exit status: " + std::to_string(*code);
  if (!signal) return "unknown status";
  std::string text = "signal: " + std::to_string(*signal);
  // `sigabbrev_np` gives the name without "SIG", or null for a number it does not know; then the
  // number stands alone.
  if (const char* name = ::sigabbrev_np(*signal)) text += std::string(" (SIG") + name + ")";
  if (core_dumped) text += " (core dumped)";
  return text;
}

std::expected<void, CommandError> run_npm_install(const std::string& node, const fs::path& runtime,
                                                  const std::function<void(const std::string&)>& on_line,
                                                  InstallRun* run) {
  if (run && run->cancelled()) return std::unexpected(cancelled_error());
  const NpmCommand cmd = npm_command(node);
  core::process::SpawnSpec spec;
  spec.argv = cmd.argv;
  if (cmd.path) spec.env.emplace_back("PATH", *cmd.path);
  spec.cwd = runtime.string();
  spec.in = core::process::Stream::Null;
  // A killed or crashed editor takes npm with it (its scratch folders go at the next start).
  spec.end_with_parent = true;
  auto spawned = core::process::spawn(spec);
  if (!spawned) return std::unexpected(CommandError("packages.npm", base::os_error_text(spawned.error())));
  core::process::Child child(spawned->pid);
  // From here a cancel ends npm's group, which closes the pipes the readers wait on.
  if (run && !run->attach(&child)) return std::unexpected(cancelled_error());
  // Declared after `child`, so it is destroyed first: on each way out the run lets go of its
  // pointer before the child object ends.
  struct Detach {
    InstallRun* run;
    ~Detach() {
      if (run) run->detach();
    }
  } detach{run};
  Lines lines;
  // Each stream needs its own reader: if one were drained after the other, npm could block on the
  // full pipe of the second and never finish the first.
  std::thread out, err;
  try {
    out = std::thread([&, fd = std::move(spawned->out)]() mutable { read_lines(std::move(fd), lines, on_line); });
    err = std::thread([&, fd = std::move(spawned->err)]() mutable { read_lines(std::move(fd), lines, on_line); });
  } catch (const std::system_error& e) {
    // Kill before the join: a reader that did start waits for end of file, which comes once the
    // writers are gone. Leaving it unjoined would terminate the process.
    child.kill_and_reap();
    if (out.joinable()) out.join();
    return std::unexpected(CommandError("packages.npm", std::string("cannot start an output reader: ") + e.what()));
  }
  out.join();
  err.join();
  const core::process::ExitStatus status = child.wait();
  // Whatever npm left running in its group ends with it.
  child.kill_and_reap();
  // Asked before the exit status, because a cancelled npm dies by a signal and would otherwise be
  // reported as a failed install.
  if (run && run->cancelled()) return std::unexpected(cancelled_error());
  if (status.code == 0) return {};
  std::vector<std::string_view> reason;
  for (const std::string& line : lines.all)
    if (!says_nothing(line)) reason.push_back(line);
  std::string detail;
  // Counted after the filter, so stack frames do not use up the limit: of 50 telling lines,
  // indexes 10 to 49 are kept.
  const size_t from = reason.size() > kTailLines ? reason.size() - kTailLines : 0;
  for (size_t i = from; i < reason.size(); ++i) {
    if (i > from) detail += '\n';
    detail += reason[i];
  }
  return std::unexpected(CommandError(
      "packages.npm", "npm install failed (" + npm_status_text(status.code, status.signal, status.core_dumped) + ")",
      detail));
}

std::expected<void, CommandError> stage_runtime(const fs::path& staged, std::string_view id, const std::string& node,
                                                const nlohmann::json& dependencies,
                                                const std::function<void(const std::string&)>& on_line,
                                                InstallRun* run) {
  const std::string manifest = runtime_manifest(id, dependencies);
  std::error_code ec;
  fs::remove_all(staged, ec);
  fs::create_directories(staged, ec);
  if (ec) return io_failure(ec.value());
  if (auto wrote = write_whole(staged / "package.json", manifest); !wrote) return std::unexpected(wrote.error());
  if (auto ran = run_npm_install(node, staged, on_line, run); !ran) return std::unexpected(ran.error());
  // Written only after npm succeeded, so a folder with this marker holds a finished install.
  if (auto wrote = write_whole(staged / ".installed", manifest); !wrote) return std::unexpected(wrote.error());
  return {};
}

// Both moves are plain renames, so the three paths must lie on one file system.
std::expected<FolderSwitch, CommandError> FolderSwitch::make(const fs::path& staged, const fs::path& target,
                                                            const fs::path& aside) {
  FolderSwitch sw;
  sw.target_ = target;
  sw.aside_ = aside;
  std::error_code ec;
  // A leftover from an earlier run has to go first, since a folder cannot be renamed onto one that
  // is not empty.
  fs::remove_all(aside, ec);
  struct stat st;
  // `lstat` looks at the entry itself, so a link at `target`, even a dangling one, is moved aside
  // as a link.
  if (::lstat(target.c_str(), &st) == 0) {
    if (::rename(target.c_str(), aside.c_str()) != 0) return io_failure(errno);
    sw.had_earlier_ = true;
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    // Saved because the rename back may overwrite `errno`, and the caller needs the first failure.
    const int err = errno;
    if (sw.had_earlier_) (void)::rename(aside.c_str(), target.c_str());
    return io_failure(err);
  }
  return sw;
}

// Only of use before `commit()`: afterwards the earlier folder is gone, and this would remove the
// new one with nothing to put back. With no earlier folder, `target_` simply disappears.
void FolderSwitch::undo() {
  std::error_code ec;
  fs::remove_all(target_, ec);
  if (had_earlier_) (void)::rename(aside_.c_str(), target_.c_str());
}

void FolderSwitch::commit() {
  std::error_code ec;
  if (had_earlier_) fs::remove_all(aside_, ec);
}

std::expected<bool, CommandError> npm_install(const fs::path& packages, std::string_view id, const std::string& node,
                                              const nlohmann::json& dependencies,
                                              const std::function<void(const std::string&)>& on_line,
                                              InstallRun* run) {
  // Must come first, as the id becomes part of the folder names below.
  if (auto bad = validate_writable_package_id(id)) return std::unexpected(*bad);
  const fs::path root = packages / kRuntimeFolder;
  const fs::path runtime = root / std::string(id);
  const std::string manifest = runtime_manifest(id, dependencies);
  // Both must hold: the marker equals the manifest for these dependencies, and "node_modules" is
  // still there. A marker left without its modules leads to a new install.
  if (auto marker = read_whole(runtime / ".installed", kMaxPackageFileBytes); marker && *marker == manifest) {
    std::error_code ec;
    if (fs::is_directory(runtime / "node_modules", ec)) return false;
  }
  const fs::path staged = root / (".tmp-" + std::string(id));
  auto drop_staged = [&] {
    std::error_code ec;
    fs::remove_all(staged, ec);
  };
  if (auto made = stage_runtime(staged, id, node, dependencies, on_line, run); !made) {
    drop_staged();
    return std::unexpected(made.error());
  }
  // Starts out as the cancelled error, which stands if the run does not carry out the step.
  std::expected<FolderSwitch, CommandError> switched = std::unexpected(cancelled_error());
  auto step = [&] { switched = FolderSwitch::make(staged, runtime, root / (".old-" + std::string(id))); };
  if (run) run->unless_cancelled(step);
  else step();
  if (!switched) {
    drop_staged();
    return std::unexpected(switched.error());
  }
  switched->commit();  // outside the step a cancel waits for
  return true;
}

}  // namespace core::packages
