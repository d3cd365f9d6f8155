// Helpers of the diff tests: generated sequences, files for the peer programs, their output.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace core::diff::testing {

// Standard output of a shell line (the peers: diff, git, patch).
inline std::string run_output(const std::string& line) {
  std::string out;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace core::diff::testing
