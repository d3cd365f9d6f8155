// The file system calls through which the journal and the added bytes are written, made
// durable and read back. Every call is virtual so that a test can stand between the engine and
// the disk (for instance to forget every write that was not synced before a crash).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>

namespace large {

class FileOps {
 public:
  virtual ~FileOps() = default;
  // Each answers like the system call of the same name (−1 and errno on failure).
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t pwrite(int fd, const void* data, size_t size, off_t offset);
  virtual ssize_t pread(int fd, void* data, size_t size, off_t offset);
  virtual int fdatasync(int fd);
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int ftruncate(int fd, off_t length);
  virtual int mkdir(const char* path, mode_t mode);
};

// The plain system calls; stateless, shared by every journal that is given no other.
FileOps& system_file_ops();

}  // namespace large
