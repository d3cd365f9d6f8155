#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace base {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(std::exchange(fd_, -1));
  // A close interrupted by a signal has still released the descriptor on Linux.
  return rc == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace base
