#include "base/durable_write.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>
#include <regex>

#include "base/tests/test_util.h"

namespace base {
namespace {

using testing::bytes;
using testing::list_dir;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct stat stat_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

class DurableWrite : public ::testing::Test {
 protected:
  std::expected<Fingerprint, SaveError> save(const std::filesystem::path& p, const std::string& content,
                                             DurableWriteMode mode = DurableWriteMode::Auto) {
    auto fp = file_fingerprint(p);
    return durable_write(p, bytes(content), fp ? std::optional(*fp) : std::nullopt, mode);
  }
  TempDir dir_;
  std::filesystem::path target_ = dir_ / "notes.txt";
};

TEST_F(DurableWrite, NewFileGetsDefaultModeAndLeavesNothingElse) {
  mode_t old = ::umask(027);
  auto fp = durable_write(target_, bytes("fresh"), std::nullopt, DurableWriteMode::Auto);
  ::umask(old);
  ASSERT_TRUE(fp);
  EXPECT_EQ(read_file(target_), "fresh");
  EXPECT_EQ(stat_of(target_).st_mode & 07777, 0640u);
  EXPECT_EQ(*fp, *file_fingerprint(target_));
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"notes.txt"});
}

TEST_F(DurableWrite, ExistingTargetWithoutFingerprintIsRefused) {
  write_file(target_, "old");
  for (auto mode : {DurableWriteMode::Auto, DurableWriteMode::InPlace, DurableWriteMode::Temporary}) {
    EXPECT_EQ(durable_write(target_, bytes("new"), std::nullopt, mode).error(), SaveError::exists());
    EXPECT_EQ(read_file(target_), "old");
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"notes.txt"});
}

TEST_F(DurableWrite, ChangedOrMissingTargetIsRefused) {
  write_file(target_, "old");
  Fingerprint fp = *file_fingerprint(target_);
  write_file(target_, "changed by another program");
  EXPECT_EQ(durable_write(target_, bytes("new"), fp, DurableWriteMode::Auto).error(), SaveError::original_changed());
  EXPECT_EQ(read_file(target_), "changed by another program");
  std::filesystem::remove(target_);
  EXPECT_EQ(durable_write(target_, bytes("new"), fp, DurableWriteMode::Auto).error(), SaveError::original_missing());
  EXPECT_FALSE(std::filesystem::exists(target_));
  EXPECT_TRUE(list_dir(dir_.path()).empty());
}

TEST_F(DurableWrite, TemporaryPathKeepsModeAndGivesNewIdentity) {
  write_file(target_, "old");
  ::chmod(target_.c_str(), 0604);
  const ino_t before = stat_of(target_).st_ino;
  ASSERT_TRUE(save(target_, "new content"));
  EXPECT_EQ(read_file(target_), "new content");
  EXPECT_EQ(stat_of(target_).st_mode & 07777, 0604u);
  EXPECT_NE(stat_of(target_).st_ino, before);
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"notes.txt"});
}

TEST_F(DurableWrite, SymbolicLinkRewritesItsTargetAndStays) {
  write_file(target_, "old");
  auto link = dir_ / "link.txt";
  std::filesystem::create_symlink("notes.txt", link);
  auto fp = save(link, "through the link");
  ASSERT_TRUE(fp);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(target_), "through the link");
  EXPECT_EQ(*fp, *file_fingerprint(target_));
}

// A save never puts a regular file where a device, pipe or socket was, named or linked to:
// as root that would replace the system's own /dev/zero. A private device stands in for it.
TEST_F(DurableWrite, NoRegularFileTakesThePlaceOfADevicePipeOrSocket) {
  const auto fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::filesystem::path> kinds = {fifo};
  const auto device = dir_ / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) kinds.push_back(device);
  for (const auto& thing : kinds) {
    const auto link = dir_ / (thing.filename().string() + "-link");
    std::filesystem::create_symlink(thing, link);
    for (const auto& named : {thing, link}) {
      auto tmp = dir_ / ".made";
      write_file(tmp, "new");
      EXPECT_FALSE(install_temp_over_original(named, tmp)) << named;
      EXPECT_FALSE(resolve_save_target(named)) << named;
      EXPECT_FALSE(durable_write(named, bytes("new"), std::nullopt, DurableWriteMode::Auto)) << named;
      EXPECT_FALSE(std::filesystem::is_regular_file(thing)) << thing;
      std::filesystem::remove(tmp);
    }
  }
  auto r = resolve_save_target(fifo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "is a named pipe");
}

TEST_F(DurableWrite, HardLinksStayTogetherInAutoButNotInTemporary) {
  write_file(target_, "old");
  auto other = dir_ / "other-name.txt";
  std::filesystem::create_hard_link(target_, other);
  const ino_t before = stat_of(target_).st_ino;
  ASSERT_TRUE(save(target_, "both see this"));
  EXPECT_EQ(read_file(other), "both see this");
  EXPECT_EQ(stat_of(target_).st_ino, before);

  ASSERT_TRUE(save(target_, "only the target", DurableWriteMode::Temporary));
  EXPECT_EQ(read_file(target_), "only the target");
  EXPECT_EQ(read_file(other), "both see this");
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"notes.txt", "other-name.txt"}));
}

TEST_F(DurableWrite, InPlaceKeepsIdentityAndShrinks) {
  write_file(target_, std::string(10000, 'a'));
  const ino_t before = stat_of(target_).st_ino;
  ASSERT_TRUE(save(target_, "short", DurableWriteMode::InPlace));
  EXPECT_EQ(read_file(target_), "short");
  EXPECT_EQ(stat_of(target_).st_ino, before);
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"notes.txt"});
}

TEST_F(DurableWrite, OtherOwnerIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  write_file(target_, "old");
  ASSERT_EQ(::chown(target_.c_str(), 4242, 4343), 0);
  const ino_t before = stat_of(target_).st_ino;
  ASSERT_TRUE(save(target_, "auto goes in place"));
  EXPECT_EQ(stat_of(target_).st_ino, before);
  EXPECT_EQ(stat_of(target_).st_uid, 4242u);
  // Through the temporary path the new file is given the old owner and group.
  ASSERT_TRUE(save(target_, "temporary path", DurableWriteMode::Temporary));
  EXPECT_NE(stat_of(target_).st_ino, before);
  EXPECT_EQ(stat_of(target_).st_uid, 4242u);
  EXPECT_EQ(stat_of(target_).st_gid, 4343u);
}

TEST_F(DurableWrite, ArtefactNamesAndPathsWithoutName) {
  auto p = sibling_artefact_path(target_, "tmp");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->parent_path(), dir_.path());
  EXPECT_TRUE(std::regex_match(p->filename().string(), std::regex(R"(\.notes\.txt\.kiv-code-tmp-[0-9a-f]{8})")));
  EXPECT_EQ(sibling_artefact_path("bare.txt", "bak")->parent_path(), std::filesystem::path());
  for (const char* bad : {"", "/", "a/..", ".."})
    EXPECT_EQ(sibling_artefact_path(bad, "tmp").error(), SaveError::io("the path has no file name")) << bad;
  EXPECT_EQ(durable_write(dir_ / "sub/..", bytes("x"), std::nullopt, DurableWriteMode::Auto).error(),
            SaveError::io("the path has no file name"));
}

TEST_F(DurableWrite, StaleArtefactsAreClearedButMarkedCopiesSurvive) {
  write_file(target_, "old");
  const std::vector<std::string> stale = {".notes.txt.kiv-code-tmp-0000abcd", ".notes.txt.kiv-code-bak-12345678",
                                          ".notes.txt.kiv-code-copy-00000001"};
  for (const auto& s : stale) write_file(dir_ / s, "leftover");
  write_file(dir_ / ".other.txt.kiv-code-tmp-00000000", "another file's artefact");
  ASSERT_TRUE(save(target_, "new"));
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{".other.txt.kiv-code-tmp-00000000", "notes.txt"}));

  // With an "inplace" marker the cleanup keeps copies and backups: one of them may be the
  // only whole content. A save repairs from the marked one first, then clears the rest.
  write_file(dir_ / ".notes.txt.kiv-code-copy-00000002", "copy");
  write_file(dir_ / ".notes.txt.kiv-code-bak-00000005", "backup");
  write_file(dir_ / ".notes.txt.kiv-code-inplace-00000003", ".notes.txt.kiv-code-copy-00000002");
  write_file(dir_ / ".notes.txt.kiv-code-tmp-00000004", "tmp");
  remove_stale_artefacts(target_);
  EXPECT_EQ(list_dir(dir_.path()),
            (std::vector<std::string>{".notes.txt.kiv-code-bak-00000005", ".notes.txt.kiv-code-copy-00000002",
                                      ".notes.txt.kiv-code-inplace-00000003", ".other.txt.kiv-code-tmp-00000000",
                                      "notes.txt"}));
  auto fp = file_fingerprint(target_);
  ASSERT_TRUE(durable_write(target_, bytes("newer"), *fp, DurableWriteMode::Auto));
  EXPECT_EQ(read_file(target_), "newer");
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{".other.txt.kiv-code-tmp-00000000", "notes.txt"}));

  write_file(dir_ / ".notes.txt.kiv-code-copy-00000002", "copy");
  in_use_artefacts().add(dir_ / ".notes.txt.kiv-code-copy-00000002");
  ASSERT_TRUE(save(target_, "newest"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / ".notes.txt.kiv-code-copy-00000002"));
  EXPECT_TRUE(in_use_artefacts().remove(dir_ / ".notes.txt.kiv-code-copy-00000002"));
  ASSERT_TRUE(save(target_, "last"));
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{".other.txt.kiv-code-tmp-00000000", "notes.txt"}));
}

void set_mtime(const std::filesystem::path& p, time_t seconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// What a crash in the middle of an in-place save leaves: the target half rewritten, its
// flushed backup (old content and time) and the marker naming it. The next save puts the
// backup back before any cleanup, whichever state its caller last saw, and the backup goes
// only once the file is whole again.
TEST_F(DurableWrite, CrashDuringInPlaceSaveIsRepairedByTheNextSave) {
  const std::string old_text(9000, 'o');
  struct Case {
    const char* name;
    bool caller_saw_half_file;
    DurableWriteMode mode;
  };
  for (const Case c : {Case{"pre-crash fingerprint", false, DurableWriteMode::InPlace},
                       Case{"half-file fingerprint", true, DurableWriteMode::InPlace},
                       Case{"pre-crash, temporary path", false, DurableWriteMode::Auto}}) {
    SCOPED_TRACE(c.name);
    write_file(target_, old_text);
    set_mtime(target_, 1'600'000'000);
    const Fingerprint before_crash = *file_fingerprint(target_);
    const auto bak = dir_ / ".notes.txt.kiv-code-bak-0000beef";
    write_file(bak, old_text);
    set_mtime(bak, 1'600'000'000);
    write_file(dir_ / ".notes.txt.kiv-code-inplace-0000cafe", ".notes.txt.kiv-code-bak-0000beef\n");
    {
      // Half of the new content over the old, in place.
      int fd = ::open(target_.c_str(), O_WRONLY);
      ASSERT_EQ(::pwrite(fd, "NEWNEWNEW", 9, 0), 9);
      ::close(fd);
    }
    // The cleanup alone never takes the only whole copy.
    remove_stale_artefacts(target_);
    ASSERT_TRUE(std::filesystem::exists(bak));

    const Fingerprint seen = c.caller_saw_half_file ? *file_fingerprint(target_) : before_crash;
    auto fp = durable_write(target_, bytes("the new text"), seen, c.mode);
    ASSERT_TRUE(fp) << fp.error().message();
    EXPECT_EQ(read_file(target_), "the new text");
    EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"notes.txt"});
  }
}

// A marker whose backup cannot be put back keeps both: the save fails and nothing is lost.
TEST_F(DurableWrite, RepairThatCannotFinishKeepsMarkerAndBackup) {
  ASSERT_EQ(::mkfifo(target_.c_str(), 0600), 0);
  write_file(dir_ / ".notes.txt.kiv-code-bak-00000001", "whole");
  write_file(dir_ / ".notes.txt.kiv-code-inplace-00000002", ".notes.txt.kiv-code-bak-00000001");
  Fingerprint any;
  auto r = durable_write(target_, bytes("x"), any, DurableWriteMode::InPlace);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "is a named pipe");
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{".notes.txt.kiv-code-bak-00000001",
                                                             ".notes.txt.kiv-code-inplace-00000002", "notes.txt"}));
}

// Saves of one file from several threads: each either lands whole or finds the file changed
// under it; none loses its temporary file to another's cleanup, none leaves one behind.
TEST_F(DurableWrite, ConcurrentSavesOfOneTargetEachLandWhole) {
  write_file(target_, "start");
  const std::string texts[] = {std::string(300000, 'a'), std::string(200000, 'b'), std::string(100000, 'c')};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        auto fp = file_fingerprint(target_);
        if (!fp) {
          ++failures;
          continue;
        }
        auto mode = i % 3 == 0 ? DurableWriteMode::InPlace : DurableWriteMode::Auto;
        auto r = durable_write(target_, bytes(texts[t]), *fp, mode);
        if (!r && r.error() != SaveError::original_changed()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string now = read_file(target_);
  EXPECT_TRUE(now == texts[0] || now == texts[1] || now == texts[2]) << now.size();
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"notes.txt"});
}

// Runs `body` in a child with its own mount namespace holding a 64 KiB tmpfs at `mnt`; the
// mount vanishes with the child. Skips when the system refuses.
void with_small_disk(const std::filesystem::path& mnt, const std::function<int()>& body) {
  std::filesystem::create_directories(mnt);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) ::_exit(77);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a small file system here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check number " << WEXITSTATUS(status);
}

TEST_F(DurableWrite, FullDiskGivesNoSpaceAndKeepsTheTarget) {
  auto mnt = dir_ / "small";
  with_small_disk(mnt, [&]() -> int {
    auto target = mnt / "doc.txt";
    write_file(target, std::string(8192, 'o'));
    const std::string huge(256 * 1024, 'n');
    auto fp = *file_fingerprint(target);
    // Temporary path: the temporary file cannot be written.
    auto r = durable_write(target, bytes(huge), fp, DurableWriteMode::Auto);
    if (r || r.error() != SaveError::no_space(0, 0)) return 1;
    if (read_file(target) != std::string(8192, 'o')) return 2;
    if (list_dir(mnt) != std::vector<std::string>{"doc.txt"}) return 3;
    // In place: the rewrite runs out of room, the backup puts the old content back.
    r = durable_write(target, bytes(huge), fp, DurableWriteMode::InPlace);
    if (r || r.error() != SaveError::no_space(0, 0)) return 4;
    if (read_file(target) != std::string(8192, 'o')) return 5;
    if (list_dir(mnt) != std::vector<std::string>{"doc.txt"}) return 6;
    return 0;
  });
}

// A child saves two large contents in turn as fast as it can; SIGKILL at random moments must
// always leave exactly one of them, never a mix or a truncated file.
void kill_while_saving(DurableWriteMode mode) {
  TempDir dir;
  auto target = dir / "big.bin";
  const std::string a(3 << 20, 'A');
  std::string b(3 << 20 | 12345, 'B');
  write_file(target, a);
  std::mt19937 rng(12345);
  for (int round = 0; round < 12; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (uint64_t i = 0;; ++i) {
        auto fp = file_fingerprint(target);
        if (!fp) ::_exit(2);
        if (!durable_write(target, bytes(i % 2 ? a : b), *fp, mode)) ::_exit(3);
      }
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(2000, 60000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
    const std::string now = read_file(target);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

TEST(DurableWriteKill, TemporaryPathNeverLeavesAHalfWrittenTarget) { kill_while_saving(DurableWriteMode::Auto); }

// In place, a killed save can leave the target half written, but then its flushed backup is
// next to it holding the whole previous content, with a marker that the next save repairs from.
TEST(DurableWriteKill, InPlacePathAlwaysLeavesTargetOrBackupWhole) {
  TempDir dir;
  auto target = dir / "big.bin";
  const std::string a(2 << 20, 'A'), b((2 << 20) + 777, 'B');
  write_file(target, a);
  std::mt19937 rng(777);
  for (int round = 0; round < 12; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (uint64_t i = 0;; ++i) {
        auto fp = file_fingerprint(target);
        if (!fp || !durable_write(target, bytes(i % 2 ? a : b), *fp, DurableWriteMode::InPlace)) ::_exit(3);
      }
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(2000, 60000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string now = read_file(target);
    if (now != a && now != b) {
      // Half written: the marker names the flushed backup, which no cleanup takes.
      ASSERT_EQ(list_sibling_artefacts(target, "inplace").size(), 1u) << "round " << round;
      auto baks = list_sibling_artefacts(target, "bak");
      ASSERT_EQ(baks.size(), 1u) << "round " << round;
      const std::string bak = read_file(baks[0]);
      ASSERT_TRUE(bak == a || bak == b) << "round " << round;
      remove_stale_artefacts(target);
      ASSERT_TRUE(std::filesystem::exists(baks[0]));
    }
    // The next save, by a caller that looked at the file as it is now, repairs and lands.
    auto fp = file_fingerprint(target);
    ASSERT_TRUE(fp);
    ASSERT_TRUE(durable_write(target, bytes(a), *fp, DurableWriteMode::InPlace)) << "round " << round;
    ASSERT_EQ(read_file(target), a);
    ASSERT_EQ(list_dir(dir.path()), std::vector<std::string>{"big.bin"});
  }
}

}  // namespace
}  // namespace base
