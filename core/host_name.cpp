/*
 * Picks one name from an ordered list of sources, where a later source is asked only if the
 * earlier ones gave nothing usable, then trims it; the overload without arguments supplies the
 * real environment and kernel.
 */
#include "core/host_name.h"

#include <unistd.h>

#include <cstdlib>

#include "base/io.h"
#include "base/utf8.h"

namespace core {

namespace {

constexpr std::string_view kFallback = "Computador";

}  // namespace

// The first source that is there decides, even when it holds only blanks: a COMPUTERNAME
// of blanks gives the fallback rather than some other name.
std::string host_name(const HostNameSources& sources) {
  std::optional<std::string> chosen;
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto v = sources.env(variable); v && base::is_valid_utf8(*v)) {
      chosen = std::move(v);
      break;
    }
  }
  if (!chosen) {
    if (auto bytes = base::read_file_bytes(sources.etc_hostname, 1 << 16)) {
      std::string text(base::as_chars(*bytes));
      if (base::is_valid_utf8(text)) chosen = std::move(text);
    }
  }
  if (!chosen && sources.kernel) {
    // The last source is repaired instead of rejected, so invalid UTF-8 here still gives a name.
    if (auto k = sources.kernel()) chosen = base::utf8_lossy(*k);
  }
  if (!chosen) return std::string(kFallback);
  std::string name(base::trim_unicode_white_space(*chosen));
  return name.empty() ? std::string(kFallback) : name;
}

std::string host_name() {
  HostNameSources sources;
  sources.env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  sources.kernel = []() -> std::optional<std::string> {
    char buf[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the text even if a
    // long name is cut.
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
  };
  return host_name(sources);
}

}  // namespace core
