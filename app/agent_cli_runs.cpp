// One-shot runs of the agent programs (versions, sign-in checks) and the lookup of the programs:
// each run bounded in time and output, and ended with the editor.
#include "app/agent_cli_internal.h"

#include <poll.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "base/utf8.h"

namespace app::agent_cli {

namespace {

// What a one-shot run keeps of each stream; the rest is read and dropped so the child never blocks.
constexpr size_t kRunOutputCap = 64u << 20;

bool regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The editor's search path: PATH as it is now, or the empty text.
std::string search_path_string() { return env_or_empty("PATH"); }

// The one-shot and version runs under way, so that the exit ends them too. A run leaves before
// its child object goes, under the same lock, so a stop never reaches a child that has gone.
// A run notes the count of stops before it starts its child: one that came before the child was
// listed ends it as it is listed.
struct Runs {
  std::mutex mutex;
  std::set<core::process::Child*> children;
  uint64_t stops = 0;
};
Runs& runs() {
  static Runs* table = new Runs;  // never freed: runs may end during exit
  return *table;
}

class RunEntry {
 public:
  RunEntry(core::process::Child& child, uint64_t stops_before) : child_(child) {
    std::lock_guard lock(runs().mutex);
    runs().children.insert(&child_);
    if (runs().stops != stops_before) child_.kill_and_reap();
  }
  ~RunEntry() {
    std::lock_guard lock(runs().mutex);
    runs().children.erase(&child_);
  }
  RunEntry(const RunEntry&) = delete;
  RunEntry& operator=(const RunEntry&) = delete;

 private:
  core::process::Child& child_;
};

uint64_t run_stops() {
  std::lock_guard lock(runs().mutex);
  return runs().stops;
}

}  // namespace

void Clis::stop_all() {
  std::map<std::string, std::shared_ptr<CliProcess>> taken;
  {
    std::lock_guard lock(mutex);
    ++stops;
    taken.swap(by_id);
  }
  for (auto& [id, process] : taken) process->end();
  {
    // With their groups; each run then answers as one that was killed.
    std::lock_guard lock(runs().mutex);
    ++runs().stops;
    for (auto* child : runs().children) child->kill_and_reap();
  }
}

std::optional<std::string> find_cli_program(const std::string& program) {
  if (program.empty() || program.find('\0') != std::string::npos) return std::nullopt;
  if (program.front() == '/') return regular_file(program) ? std::optional(program) : std::nullopt;
  const std::string path_now = search_path_string();
  std::vector<std::string> dirs;
  {
    std::string_view rest(path_now);
    for (;;) {
      const size_t colon = rest.find(':');
      dirs.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (const char* home = std::getenv("HOME")) {
    const std::string h = home;
    for (const char* sub : {"/.local/bin", "/.npm-global/bin", "/AppData/Roaming/npm", "/AppData/Local/agy/bin"})
      dirs.push_back(h + sub);
  }
  for (const auto& dir : dirs) {
    // Only absolute folders: a relative one would be whatever lies below the working folder.
    if (!dir.starts_with('/')) continue;
    const std::string joined = dir.ends_with('/') ? dir + program : dir + "/" + program;
    if (regular_file(joined)) return joined;
  }
  return std::nullopt;
}

core::process::SpawnSpec cli_command(const std::string& path, const std::vector<std::string>& args) {
  core::process::SpawnSpec spec;
  // A path without "/" is relative to the working folder, never looked up again in PATH.
  spec.argv.push_back(path.find('/') == std::string::npos ? "./" + path : path);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env.emplace_back("PATH", search_path_string());
  return spec;
}

RunLimits& run_limits() {
  static RunLimits limits;
  return limits;
}

std::expected<RunOutput, int> run_to_end(const core::process::SpawnSpec& given, std::chrono::milliseconds limit) {
  core::process::SpawnSpec spec = given;
  spec.in = core::process::Stream::Null;
  spec.out = spec.err = core::process::Stream::Pipe;
  const uint64_t stops_before = run_stops();
  auto spawned = core::process::spawn(spec);
  if (!spawned) return std::unexpected(spawned.error());
  core::process::Child child(spawned->pid);
  const RunEntry entry(child, stops_before);
  RunOutput output;
  struct Source {
    base::UniqueFd fd;
    std::string* into;
  } sources[2] = {{std::move(spawned->out), &output.out}, {std::move(spawned->err), &output.err}};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  char buf[kReadBuffer * 8];
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    Source* which[2];
    for (auto& s : sources) {
      if (!s.fd) continue;
      fds[count] = {s.fd.get(), POLLIN, 0};
      which[count++] = &s;
    }
    if (count == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    const int r = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    for (nfds_t i = 0; r > 0 && i < count; ++i) {
      if (!fds[i].revents) continue;
      const ssize_t n = read_some(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        which[i]->fd.reset();
        continue;
      }
      std::string& into = *which[i]->into;
      if (into.size() < kRunOutputCap) into.append(buf, std::min<size_t>(static_cast<size_t>(n), kRunOutputCap - into.size()));
    }
  }
  core::process::ExitStatus status;
  if (timed_out) {
    child.kill_and_reap();
    status = child.wait();
    status.code.reset();
  } else {
    // Outputs ended; a child that closed them early but lives on still gets its limit.
    for (;;) {
      if (auto s = child.poll()) {
        status = *s;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        child.kill_and_reap();
        status = child.wait();
        status.code.reset();
        timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  output.code = status.code;
  output.timed_out = timed_out;
  output.out = base::utf8_lossy(output.out);
  output.err = base::utf8_lossy(output.err);
  return output;
}


}  // namespace app::agent_cli
