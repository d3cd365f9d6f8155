// The child of the save tests: saves a large file with the content of another file, the
// way the large-file save does, and prints how it ended. It can stop itself at one step of
// the in-place rewrite (saying "paused" on standard output) so that the parent kills it
// there; it can also run as another user when the parent starts it through setpriv.
//   kiv-large-save-child <target> <new content> [rewrite:N | unmark]
//     rewrite:N  pause before the N-th write into the target
//     unmark     pause before the "inplace" marker is removed
// Prints "ok <inode>" or "error <code> <message>".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "large/session/document_save.h"
#include "large/storage/storage.h"

using namespace large;

namespace {

class PausingOps final : public FileOps {
 public:
  PausingOps(std::string target, std::string point) : target_(std::move(target)) {
    if (point.starts_with("rewrite:")) pause_write_ = std::atoi(point.c_str() + 8);
    pause_unmark_ = point == "unmark";
  }
  int open(const char* path, int flags, mode_t mode) override {
    int fd = FileOps::open(path, flags, mode);
    if (fd >= 0 && target_ == path && (flags & O_ACCMODE) == O_WRONLY) target_fd_ = fd;
    return fd;
  }
  ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) override {
    if (fd == target_fd_ && ++writes_ == pause_write_) pause_here();
    return FileOps::pwrite(fd, data, size, offset);
  }
  int unlink(const char* path) override {
    if (pause_unmark_ && std::string(path).find(".kiv-code-inplace-") != std::string::npos) pause_here();
    return FileOps::unlink(path);
  }

 private:
  static void pause_here() {
    std::printf("paused\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  std::string target_;
  int target_fd_ = -1;
  int writes_ = 0;
  int pause_write_ = -1;
  bool pause_unmark_ = false;
};

int report(const base::SaveError& e) {
  std::printf("error %s %s\n", std::string(e.code()).c_str(), e.message().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <target> <new content> [rewrite:N | unmark]\n", argv[0]);
    return 2;
  }
  const std::string target = argv[1];
  PausingOps ops(target, argc == 4 ? argv[3] : "");
  auto source = FileByteSource::open(target);
  if (!source) {
    std::printf("error open %s\n", source.error().display().c_str());
    return 0;
  }
  auto expected = base::file_fingerprint(target);
  if (!expected) return 3;
  auto content = FileByteSource::open(argv[2]);
  if (!content) return 3;
  auto installed = save_document(target, **content, *expected, **source, {}, ops);
  if (!installed) return report(installed.error());
  std::printf("ok %llu\n", static_cast<unsigned long long>(installed->file_id->inode));
  return 0;
}
