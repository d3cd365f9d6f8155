// The prepared local command a terminal runs, and the environment lookup the terminal
// pieces read through so that tests can put their own in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace core::terminal {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

struct ShellLaunch {
  std::string program;
  std::vector<std::string> args;
  // Set in order over a copy of the editor's environment; a later entry replaces an
  // earlier one of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> cwd;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  bool operator==(const ShellLaunch&) const = default;
};

}  // namespace core::terminal
