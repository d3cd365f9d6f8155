#include "core/process/search_path.h"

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

}  // namespace core::process
