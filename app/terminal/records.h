// The two records terminal_spawn takes, read by key or by position.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/lib/args.h"

namespace app::terminal {

// A program to run instead of a profile: {program, args, env}, or [program, args, env].
struct CustomProfile {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

// A tmux or screen session to attach to or create: {tool, name}, or [tool, name].
struct PersistSpec {
  std::string tool;
  std::string name;
};

}  // namespace app::terminal

namespace app {

template <>
struct ArgReader<terminal::CustomProfile> {
  static std::expected<terminal::CustomProfile, std::string> read(const nlohmann::json& v);
};
template <>
struct ArgReader<terminal::PersistSpec> {
  static std::expected<terminal::PersistSpec, std::string> read(const nlohmann::json& v);
};

}  // namespace app
