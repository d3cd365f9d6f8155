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

std::string search_path_with_dir(const std::string& folder) {
  std::vector<std::string> list{folder};
  for (auto& entry : split_path_env()) list.push_back(std::move(entry));
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].find(':') != std::string::npos) return {};
    if (i) joined += ':';
    joined += list[i];
  }
  return base::utf8_lossy(joined);
}

}  // namespace core::process
