/*
 * Turns PATH strings into folder lists and finds a bare program name in them. Two splitters differ
 * on purpose: split_path_env keeps every entry so that the list can be joined again unchanged,
 * while program_folders drops whatever is not absolute before find_program tries the rest in
 * order.
 */
#include "core/process/search_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"

namespace core::process {

std::vector<std::string> split_path_env() {
  std::vector<std::string> out;
  const char* path = std::getenv("PATH");
  if (!path) return out;
  std::string_view rest(path);
  for (;;) {
    const size_t colon = rest.find(':');
    // With no colon left, substr takes the whole rest. "/a::/b" gives "/a", "" and "/b".
    out.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

std::optional<std::string> search_path_with_dir(const std::string& folder) {
  // The entries of PATH were split at ":", so only the folder can hold one.
  if (folder.find(':') != std::string::npos) return std::nullopt;
  std::string joined = folder;
  for (const auto& entry : split_path_env()) joined += ":" + entry;
  return base::utf8_lossy(joined);
}

std::vector<std::string> program_folders(std::string_view path) {
  std::vector<std::string> out;
  for (;;) {
    const size_t colon = path.find(':');
    const std::string_view folder = path.substr(0, colon);
    if (folder.starts_with('/')) out.emplace_back(folder);
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return out;
}

std::expected<std::string, int> find_program(const std::string& name, std::optional<std::string_view> path) {
  if (name.empty() || name.find('/') != std::string::npos) return std::unexpected(ENOENT);
  const char* own = std::getenv("PATH");
  // Becomes EACCES once a regular file without execute permission is met; the search still goes
  // on, as a later folder may hold one that runs.
  int failure = ENOENT;
  for (const auto& folder : program_folders(path ? *path : own ? own : "/bin:/usr/bin")) {
    const std::string candidate = (folder.ends_with('/') ? folder : folder + "/") + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    failure = EACCES;
  }
  return std::unexpected(failure);
}

}  // namespace core::process
