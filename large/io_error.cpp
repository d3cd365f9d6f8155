/*
 * Turns errno into an IoError, so the call must directly follow the failed one, and renders errors
 * as text for display.
 */
#include "large/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace large {

IoError IoError::last_os_error() { return from_errno(errno); }

std::string IoError::display() const {
  if (kind == IoErrorKind::Os) return fmt::format("{} (os error {})", std::strerror(os_error), os_error);
  return text;
}

std::unexpected<IoError> last_os_fail() { return std::unexpected(IoError::last_os_error()); }

}  // namespace large
