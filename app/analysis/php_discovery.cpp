#include "app/analysis/php_discovery.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <re2/re2.h>

#include "app/ssh/ssh.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "core/process/spawn.h"
#include "core/ssh/exec.h"
#include "core/ssh/ssh_error.h"
#include "core/strings.h"

namespace app::analysis {

namespace {

namespace fs = std::filesystem;
using core::analysis::PhpBinary;
using Json = nlohmann::ordered_json;

// A version answer is one short line; a program that prints more is no PHP.
constexpr size_t kProbeOutputLimit = 64u << 10;
// Project files are small; this only bounds what a broken one makes us read.
constexpr uint64_t kProjectFileLimit = 64ull << 20;

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string join(const std::string& dir, std::string_view name) {
  return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

std::string_view file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// php, php8, php82, php8.2; not php-fpm, php-config or phpize. Digits in Unicode's sense.
bool php_program_name(std::string_view name) {
  static const RE2 pattern(R"(php(\p{Nd}{1,2}(\.\p{Nd}{1,2})?)?)");
  return RE2::FullMatch(name, pattern);
}

std::optional<std::string> canonical(const std::string& path) {
  std::error_code ec;
  auto c = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return c.string();
}

// Answers of the probes, each under its candidate's index; ends when every probe is done.
struct ProbeChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::pair<size_t, std::optional<std::string>>> answers;
  size_t senders = 0;
  bool closed = false;  // the collection ended: what runs now is killed
  std::vector<std::shared_ptr<core::process::Child>> running;
};

std::optional<std::string> run_probe(const std::string& path, const std::shared_ptr<ProbeChannel>& channel,
                                     const std::optional<std::string>& path_value) {
  core::process::SpawnSpec spec;
  // A bare name would be looked up along PATH; the candidate is the path as given.
  spec.argv = {path.find('/') == std::string::npos ? "./" + path : path, "-r", "echo PHP_VERSION;"};
  spec.env = {{"PATH", path_value.value_or("")}};
  spec.err = core::process::Stream::Null;
  std::shared_ptr<core::process::Child> child;
  base::UniqueFd out;
  {
    std::lock_guard lock(channel->mutex);
    if (channel->closed) return std::nullopt;
    auto spawned = core::process::spawn(spec);
    if (!spawned) return std::nullopt;
    child = std::make_shared<core::process::Child>(spawned->pid);
    out = std::move(spawned->out);
    channel->running.push_back(child);
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(out.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (text.size() < kProbeOutputLimit) text.append(chunk, std::min<size_t>(static_cast<size_t>(n), kProbeOutputLimit - text.size()));
  }
  const auto status = child->wait();
  {
    std::lock_guard lock(channel->mutex);
    std::erase(channel->running, child);
  }
  if (!status.code || *status.code != 0) return std::nullopt;
  const std::string decoded = base::utf8_lossy(text);
  const std::string_view trimmed = base::trim_unicode_white_space(decoded);
  if (!core::analysis::parse_php_version(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

void probe_php_version(size_t index, std::string path, std::shared_ptr<ProbeChannel> channel,
                       std::optional<std::string> path_value) {
  auto version = run_probe(path, channel, path_value);
  std::lock_guard lock(channel->mutex);
  if (!channel->closed) channel->answers.emplace_back(index, std::move(version));
  --channel->senders;
  channel->cv.notify_all();
}

std::map<std::string, std::string, std::less<>> local_project_files(const std::string& root) {
  std::map<std::string, std::string, std::less<>> files;
  for (const char* name : {"composer.json", "vendor/composer/platform_check.php", ".php-version"}) {
    const std::string path = join(root, name);
    // Only a file: a pipe or a device planted under the name would hold the command.
    if (!is_regular(path)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string text;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      text.append(chunk, static_cast<size_t>(in.gcount()));
      if (text.size() > kProjectFileLimit) break;
    }
    if (text.size() > kProjectFileLimit || !base::is_valid_utf8(text)) continue;
    files.emplace(name, std::move(text));
  }
  return files;
}

Json hints_json(const core::analysis::PhpHints& h) {
  const auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json j;
  j["phpVersionFile"] = opt(h.php_version_file);
  j["pools"] = h.pools;
  j["fcgid"] = h.fcgid;
  j["handler"] = opt(h.handler);
  j["constraint"] = opt(h.constraint);
  j["minimum"] = opt(h.minimum);
  return j;
}

Json discovery_json(const std::vector<PhpBinary>& binaries, const core::analysis::PhpHints& hints,
                    const std::optional<std::string>& user, const std::optional<std::string>& owner) {
  const auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json list = Json::array();
  for (const auto& b : binaries) list.push_back(Json{{"path", b.path}, {"version", b.version}, {"default", b.is_default}});
  const auto choice = core::analysis::resolve_php_version_sources(binaries, hints);
  Json j;
  j["binaries"] = std::move(list);
  j["hints"] = hints_json(hints);
  j["choice"] = Json{{"path", opt(choice.path)}, {"reason", choice.reason}};
  j["user"] = opt(user);
  j["owner"] = opt(owner);
  return j;
}

}  // namespace

std::optional<std::string> LocalPhpSearch::home_env() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return std::string(home);
}

std::expected<std::vector<PhpBinary>, std::string> discover_local_php_binaries(const LocalPhpSearch& search) {
  const auto dirs = core::analysis::split_path_env(search.path);
  std::vector<std::string> candidates;
  if (auto first = core::analysis::find_php_on_path(dirs)) candidates.push_back(*first);
  for (const auto& folder : search.folders)
    for (auto& path : core::analysis::list_dir_sorted(folder))
      if (php_program_name(base::utf8_lossy(file_name(path)))) candidates.push_back(std::move(path));
  for (const auto& v : search.versioned)
    for (const auto& entry : core::analysis::list_dir_sorted(v.base)) {
      if (!v.every_entry && file_name(entry).find("php") == std::string_view::npos) continue;
      std::string path = join(entry, v.suffix);
      if (is_regular(path)) candidates.push_back(std::move(path));
    }
  candidates.push_back(search.home ? join(*search.home, ".config/herd-lite/bin/php") : ".config/herd-lite/bin/php");
  std::erase_if(candidates, [](const std::string& c) { return !is_regular(c); });

  std::optional<std::string> default_program;
  if (auto on_path = core::analysis::find_php_on_path(dirs)) default_program = canonical(*on_path);

  auto channel = std::make_shared<ProbeChannel>();
  for (size_t i = 0; i < candidates.size(); ++i) {
    {
      std::lock_guard lock(channel->mutex);
      ++channel->senders;
    }
    try {
      std::thread(probe_php_version, i, candidates[i], channel, search.path).detach();
    } catch (const std::system_error& e) {
      std::lock_guard lock(channel->mutex);
      channel->closed = true;
      for (auto& child : channel->running) child->kill_and_reap();
      return std::unexpected(std::string(e.what()));
    }
  }

  std::map<size_t, std::string> answered;
  {
    std::unique_lock lock(channel->mutex);
    for (;;) {
      const bool ready = channel->cv.wait_for(lock, search.wait, [&] { return !channel->answers.empty() || channel->senders == 0; });
      if (!ready) break;
      if (channel->answers.empty()) break;
      auto [index, version] = std::move(channel->answers.front());
      channel->answers.pop_front();
      if (version) answered[index] = std::move(*version);
    }
    // Probes that did not answer in time end here, with whatever they started.
    channel->closed = true;
    for (auto& child : channel->running) child->kill_and_reap();
  }

  std::vector<PhpBinary> binaries;
  std::vector<std::string> kept;
  for (auto& [index, version] : answered) {
    const std::string& path = candidates[index];
    const std::string real = canonical(path).value_or(path);
    if (std::find(kept.begin(), kept.end(), real) != kept.end()) continue;
    kept.push_back(real);
    binaries.push_back({base::utf8_lossy(path), std::move(version), default_program && *default_program == real});
  }
  return binaries;
}

std::expected<Json, CommandError> discover_php(Analysis& state, const AnalysisTarget& target, bool refresh,
                                               const LocalPhpSearch& search) {
  if (target.session) {
    const std::string script = core::analysis::build_php_discovery_script(target.root);
    // The script gives each program 8 s where the server has timeout; this bounds the rest.
    constexpr std::chrono::seconds kServerLimit{120};
    auto out = core::ssh::ssh_exec(*target.session->connection, "sh -c " + core::shell_single_quote(script), kServerLimit);
    if (!out) return std::unexpected(core::ssh::command_error_from_ssh(out.error()));
    if (out->status == 3u) return std::unexpected(CommandError("analysis.noFolder", "no folder " + target.root, target.root));
    auto found = core::analysis::parse_php_discovery_output(out->out);
    return discovery_json(found.binaries, found.hints, found.user, found.owner);
  }
  std::optional<std::vector<PhpBinary>> binaries;
  if (!refresh) {
    std::lock_guard lock(state.php_mutex);
    binaries = state.php_binaries;
  }
  if (!binaries) {
    auto found = discover_local_php_binaries(search);
    if (!found) return std::unexpected(CommandError::with_text("analysis.failed", found.error()));
    binaries = std::move(*found);
    std::lock_guard lock(state.php_mutex);
    state.php_binaries = *binaries;
  }
  return discovery_json(*binaries, core::analysis::read_php_requirements(local_project_files(target.root)), std::nullopt,
                        std::nullopt);
}

}  // namespace app::analysis
