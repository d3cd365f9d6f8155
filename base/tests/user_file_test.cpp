// Opening what a user names: every kind of file system entry answered at once with its own
// refusal or its content, NUL in a path refused before any system call, reads bounded by
// their limit whatever the size says.
#include "base/user_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "base/fingerprint.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/tests/test_util.h"

namespace base {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// A listening Unix socket at `path`, closed with the guard.
struct SocketAt {
  explicit SocketAt(const fs::path& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~SocketAt() { ::close(fd); }
  int fd = -1;
};

class UserFile : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "plain.txt", "plain");
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");
    fs::create_symlink(dir_ / "pipe", dir_ / "link-to-pipe");
    fs::create_symlink(dir_ / "plain.txt", dir_ / "link-to-plain");
  }
  TempDir dir_;
  SocketAt socket_{dir_ / "sock"};
};

// Each entry with what opening it as a file answers: the content, or the refusal's text.
TEST_F(UserFile, EveryKindAnswersAtOnceWithItsOwnText) {
  struct Case {
    std::string path;
    std::string want;  // "=content" or the error's display text
  };
  const std::string nul = (dir_ / "plain.txt").string() + std::string(1, '\0') + ".bak";
  const Case cases[] = {
      {(dir_ / "plain.txt").string(), "=plain"},
      {(dir_ / "link-to-plain").string(), "=plain"},
      {(dir_ / "folder").string(), os_error_text(EISDIR)},
      {(dir_ / "pipe").string(), "is a named pipe"},
      {(dir_ / "link-to-pipe").string(), "is a named pipe"},
      {(dir_ / "sock").string(), "is a socket"},
      {"/dev/zero", "is a device"},
      {"/dev/null", "is a device"},
      {(dir_ / "dangling").string(), os_error_text(ENOENT)},
      {nul, std::string(kPathHoldsNul)},
      {std::string(5000, 'a'), os_error_text(ENAMETOOLONG)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    const auto start = std::chrono::steady_clock::now();
    auto bytes = read_file_bytes(c.path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    if (c.want.starts_with("=")) {
      ASSERT_TRUE(bytes) << bytes.error().display();
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.want.substr(1));
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().display(), c.want);
    }
    // The fingerprint opens the same way: nothing waits on the pipe.
    EXPECT_EQ(file_fingerprint(c.path).has_value(), c.want.starts_with("="));
  }
}

TEST_F(UserFile, FoldersAndLinksAsAsked) {
  EXPECT_TRUE(open_user_file(dir_ / "folder", UserOpen{Expect::Folder}));
  EXPECT_TRUE(open_user_file(dir_ / "folder", UserOpen{Expect::FileOrFolder}));
  EXPECT_TRUE(open_user_file(dir_ / "plain.txt", UserOpen{Expect::FileOrFolder}));
  EXPECT_TRUE(open_user_file(dir_ / "plain.txt", UserOpen{Expect::Folder}).error().is_os(ENOTDIR));
  auto no_follow = open_user_file(dir_ / "link-to-plain", UserOpen{Expect::File, false});
  ASSERT_FALSE(no_follow);
  EXPECT_TRUE(no_follow.error().is_os(ELOOP));
  // The descriptor handed back waits again: a regular file reads as usual.
  auto file = open_user_file(dir_ / "plain.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(::fcntl(file->fd.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(S_ISREG(file->status.st_mode));
  // Relative to an open folder, as a walker opens its entries.
  auto dir = open_user_file(dir_.path(), UserOpen{Expect::Folder});
  ASSERT_TRUE(dir);
  EXPECT_TRUE(open_user_file_at(dir->fd.get(), "plain.txt"));
  EXPECT_EQ(open_user_file_at(dir->fd.get(), "pipe").error().display(), "is a named pipe");
  EXPECT_EQ(open_user_file_at(dir->fd.get(), std::string("plain.txt\0x", 11)).error().display(), kPathHoldsNul);
}

// Files whose size says nothing (procfs reports 0) are read up to one byte past the limit.
TEST_F(UserFile, ReadsStopOneBytePastTheLimit) {
  auto status = read_file_bytes("/proc/self/status", 10);
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_EQ(status->size(), 11u);
  auto whole = read_file_bytes("/proc/self/status");
  ASSERT_TRUE(whole);
  EXPECT_GT(whole->size(), 11u);
  write_file(dir_ / "ten.txt", "0123456789");
  EXPECT_EQ(read_file_bytes(dir_ / "ten.txt", 10)->size(), 10u);
  EXPECT_EQ(read_file_bytes(dir_ / "ten.txt", 9)->size(), 10u);
  EXPECT_EQ(read_file_bytes(dir_ / "ten.txt", 0)->size(), 1u);
}

// The lexical entry points refuse a NUL as well, so no later call sees a cut path.
TEST(PathText, NulIsRefusedByTheEntryPoints) {
  const std::string nul("/tmp/a\0b", 8);
  EXPECT_EQ(check_path_text(nul).error().kind, IoErrorKind::InvalidInput);
  EXPECT_TRUE(check_path_text(std::string_view("/tmp/ab")));
  EXPECT_EQ(make_absolute(nul).error().display(), kPathHoldsNul);
  EXPECT_EQ(open_fd(nul, O_RDONLY).error().display(), kPathHoldsNul);
  EXPECT_EQ(file_kind_text(S_IFIFO), "is a named pipe");
  EXPECT_EQ(file_kind_text(S_IFREG), "");
}

}  // namespace
}  // namespace base
