// This computer's name as the user would recognise it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace core {

// The first of "COMPUTERNAME", "HOSTNAME" (set and UTF-8), /etc/hostname (readable UTF-8),
// the kernel's host name decides, trimmed; "Computador" when none is there or the chosen one
// is blank. Never fails.
std::string host_name();

// The same with the sources injectable for tests.
struct HostNameSources {
  std::function<std::optional<std::string>(const char*)> env;
  std::string etc_hostname = "/etc/hostname";
  std::function<std::optional<std::string>()> kernel;
};
std::string host_name(const HostNameSources& sources);

}  // namespace core
