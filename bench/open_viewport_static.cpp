// The open benchmark's open as a statically linked program, built as the remote agent is:
// a fresh process of the engine that loads no shared library.
//   kiv-bench-open-viewport-static <file>
#include <cstdio>
#include <string>

#include "bench/open_first_rows.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kiv-bench-open-viewport-static <file>\n");
    return 2;
  }
  return bench::open_first_rows(argv[1]);
}
