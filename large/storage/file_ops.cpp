/*
 * Forwards each virtual call to the system call of the same name, leaving interrupted and partial
 * transfers for the caller to handle.
 */
#include "large/storage/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace large {

// Close-on-exec is added to whatever flags the caller passes, so the descriptor is not inherited
// by a program started with exec.
int FileOps::open(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
ssize_t FileOps::pwrite(int fd, const void* data, size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}
ssize_t FileOps::pread(int fd, void* data, size_t size, off_t offset) { return ::pread(fd, data, size, offset); }
int FileOps::fdatasync(int fd) { return ::fdatasync(fd); }
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileOps::unlink(const char* path) { return ::unlink(path); }
int FileOps::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileOps::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

}  // namespace large
