#include "core/host_name.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace core {

namespace {

std::string trimmed(std::string s) {
  const char* blanks = " \t\r\n";
  s.erase(0, s.find_first_not_of(blanks) == std::string::npos ? s.size() : s.find_first_not_of(blanks));
  s.erase(s.find_last_not_of(blanks) + 1);
  return s;
}

}  // namespace

std::string host_name(const HostNameSources& sources) {
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto v = sources.env(variable)) {
      std::string name = trimmed(*v);
      if (!name.empty()) return name;
    }
  }
  std::ifstream file(sources.etc_hostname);
  std::string line;
  if (file && std::getline(file, line)) {
    std::string name = trimmed(line);
    if (!name.empty()) return name;
  }
  if (auto k = sources.kernel()) {
    std::string name = trimmed(*k);
    if (!name.empty()) return name;
  }
  return "Computador";
}

std::string host_name() {
  HostNameSources sources;
  sources.env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  sources.kernel = []() -> std::optional<std::string> {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
  };
  return host_name(sources);
}

}  // namespace core
