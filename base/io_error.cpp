/*
 * Builds errors from errno and renders them as text; last_os_error reads errno when called, so it
 * must run before another call overwrites it.
 */
#include "base/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace base {

IoError IoError::last_os_error() { return from_errno(errno); }

std::string IoError::display() const {
  if (kind == IoErrorKind::Os) return os_error_text(os_error);
  return text;
}

std::unexpected<IoError> last_os_fail() { return std::unexpected(IoError::last_os_error()); }

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace base
