/*
 * Builds a list of possible Node.js programs and runs them one after another until one reports a
 * version. The search walks folders in a fixed order, keeps regular files and drops repeated
 * spellings of the same path; the probe then starts a candidate and reads its output. A configured
 * program that is not blank replaces the search altogether, so a broken setting gives no result
 * and does not fall back to another Node.js.
 */
#include "core/packages/node.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/utf8.h"
#include "core/git/process.h"
#include "core/process/search_path.h"

namespace core::packages {

namespace fs = std::filesystem;

namespace {

// `stat` follows links, so a link to a regular file counts, while a folder, a dangling link or an
// unreadable path does not.
bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Component by component: repeated separators, a trailing one and "." after the first do not count.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  bool first = true;
  // The leading slash becomes a part of its own, so "/usr//bin/node" gives "/", "usr", "bin",
  // "node" and never equals the relative "usr/bin/node".
  if (!path.empty() && path.front() == '/') out.push_back("/");
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, slash - start);
    if (!part.empty() && !(part == "." && !first)) out.push_back(part);
    if (!part.empty()) first = false;
    start = slash + 1;
  }
  return out;
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::optional<std::string> probe(const std::string& candidate, std::chrono::seconds limit) {
  core::git::ProcessSpec spec;
  spec.argv = {candidate, "--version"};
  spec.limit = limit;
  auto run = core::git::run_process(spec);
  if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
  const std::string text = base::utf8_lossy(run->out);
  // `version` is a view into `text`, which must stay alive until the copy below; "v22.1.0\n" ends
  // up as "22.1.0".
  std::string_view version = base::trim_unicode_white_space(text);
  while (version.starts_with('v')) version.remove_prefix(1);
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

}  // namespace

std::vector<std::string> node_candidates(const std::optional<std::string>& home) {
  const char* own = std::getenv("PATH");
  std::vector<std::string> folders = core::process::program_folders(own ? own : "");
  for (const char* f : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) folders.emplace_back(f);
  if (home) {
    folders.push_back(join(*home, ".volta/bin"));
    std::vector<fs::path> nvm;
    std::error_code ec;
    // The `error_code` forms keep a missing or unreadable nvm folder from throwing: it just adds
    // no candidates.
    fs::directory_iterator it(fs::path(join(*home, ".nvm/versions/node")), ec);
    if (!ec)
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        nvm.push_back(it->path() / "bin");
      }
    // Directory iteration has no defined order; sorting makes the probing order repeatable.
    std::sort(nvm.begin(), nvm.end());
    for (auto i = nvm.rbegin(); i != nvm.rend(); ++i) folders.push_back(i->string());
  }
  std::vector<std::string> out;
  std::vector<std::vector<std::string>> seen;
  for (const auto& folder : folders) {
    std::string candidate = join(folder, "node");
    if (!is_regular(candidate)) continue;
    auto parts = components(candidate);
    // Compared by parts and not by text, and the first spelling wins, so the earlier folder keeps
    // its place in the order.
    if (std::find(seen.begin(), seen.end(), parts) != seen.end()) continue;
    seen.push_back(std::move(parts));
    out.push_back(std::move(candidate));
  }
  return out;
}

std::optional<NodeInfo> discover_node(const std::optional<std::string>& configured, const std::optional<std::string>& home,
                                      std::chrono::seconds limit) {
  if (configured) {
    const std::string text = base::utf8_lossy(*configured);
    const std::string trimmed(base::trim_unicode_white_space(text));
    if (!trimmed.empty()) {
      auto version = probe(trimmed, limit);
      if (!version) return std::nullopt;
      return NodeInfo{trimmed, *version};
    }
  }
  for (const auto& candidate : node_candidates(home))
    if (auto version = probe(candidate, limit)) return NodeInfo{base::utf8_lossy(candidate), *version};
  return std::nullopt;
}

}  // namespace core::packages
