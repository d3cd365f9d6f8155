// The local word search of a rename alone, as a process that loads only the core library:
// the files under the roots that hold the word, one a line.
//   kiv-bench-rename-words WORD ROOT...
#include <cstdio>
#include <string>
#include <vector>

#include "core/project/filters.h"
#include "core/rename/source.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kiv-bench-rename-words WORD ROOT...\n");
    return 1;
  }
  const std::vector<std::string> roots(argv + 2, argv + argc);
  core::rename::LocalRenameSource source(
      roots, core::project::build_path_filters({"vendor", "node_modules", "storage", ".git"}, {}, false, false), {"*.php"});
  std::string out;
  for (const auto& p : source.files_containing({argv[1]})) {
    out += p;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
