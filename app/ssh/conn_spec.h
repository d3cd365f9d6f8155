// The connection settings the interface sends, read by key or by position.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/lib/args.h"

namespace app::ssh {

struct ConnSpec {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::string auth;  // "agent", "key", anything else: password and keyboard-interactive
  std::optional<std::string> key_path;
  std::optional<std::uint64_t> keepalive;  // seconds
  std::shared_ptr<ConnSpec> jump;          // nested; connecting follows one level
  bool unattended = false;
};

}  // namespace app::ssh

namespace app {

template <>
struct ArgReader<ssh::ConnSpec> {
  static std::expected<ssh::ConnSpec, std::string> read(const nlohmann::json& v);
};

}  // namespace app
