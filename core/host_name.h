// This computer's name as the user would recognise it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace core {

// "COMPUTERNAME", "HOSTNAME", /etc/hostname, the kernel's host name; "Computador" when
// none gives a name. Never fails.
std::string host_name();

// The same with the sources injectable for tests.
struct HostNameSources {
  std::function<std::optional<std::string>(const char*)> env;
  std::string etc_hostname = "/etc/hostname";
  std::function<std::optional<std::string>()> kernel;
};
std::string host_name(const HostNameSources& sources);

}  // namespace core
