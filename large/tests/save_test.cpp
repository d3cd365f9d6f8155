// The save strategies run for real: renames and in-place rewrites behind a copy, hard links,
// a file owned by another user (a child run through setpriv), a file system that fills up
// (a small tmpfs when the machine allows mounting one, and a fault at the write call), a
// child killed during the rewrite followed by the repairing open, and a file changed behind
// the editor's back.
#include "large/session/save.h"


#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "large/encoding/utf16.h"
#include "large/session/document_save.h"
#include "large/session/open.h"
#include "test_support.h"

namespace large {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

ino_t inode_of(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

std::vector<std::string> artefacts_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".kiv-code-") != std::string::npos) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

std::string pattern_text(size_t n, char salt) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 61 == 60 ? '\n' : 'a' + (i + salt) % 26);
  return s;
}

// A flushed "tmp" artefact of `target` holding `content`.
fs::path write_temporary(const std::string& target, std::string_view content) {
  auto tmp = create_save_temporary(target);
  EXPECT_TRUE(tmp);
  EXPECT_EQ(::write(tmp->fd.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
  EXPECT_EQ(::fsync(tmp->fd.get()), 0);
  return tmp->path;
}

base::Fingerprint fingerprint(const std::string& p) {
  auto fp = base::file_fingerprint(p);
  EXPECT_TRUE(fp);
  return *fp;
}

// Fails `count` writes into one file with an error number, from the n-th write on (1-based).
class FailingWrites final : public FileOps {
 public:
  FailingWrites(std::string path, int from_write, int count, int error)
      : path_(std::move(path)), from_(from_write), count_(count), error_(error) {}
  int open(const char* path, int flags, mode_t mode) override {
    int fd = FileOps::open(path, flags, mode);
    if (fd >= 0 && path_ == path) fd_ = fd;
    return fd;
  }
  ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) override {
    if (fd == fd_ && ++writes_ >= from_ && writes_ < from_ + count_) {
      errno = error_;
      return -1;
    }
    return FileOps::pwrite(fd, data, size, offset);
  }
  int writes_ = 0;

 private:
  std::string path_;
  int fd_ = -1;
  int from_;
  int count_;
  int error_;
};

TEST(SaveChoice, HardLinksAndOwnersDecideForInPlace) {
  TempDir dir;
  write_file(dir.file("a"), "x");
  EXPECT_FALSE(must_save_in_place(dir.file("a")));
  ASSERT_EQ(::link(dir.file("a").c_str(), dir.file("b").c_str()), 0);
  EXPECT_TRUE(must_save_in_place(dir.file("a")));
  ASSERT_EQ(::symlink(dir.file("b").c_str(), dir.file("link").c_str()), 0);
  EXPECT_TRUE(must_save_in_place(dir.file("link")));  // follows the link
  EXPECT_FALSE(must_save_in_place(dir.file("missing")));
  write_file(dir.file("theirs"), "x");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.file("theirs").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(must_save_in_place(dir.file("theirs")));
  }
}

TEST(SaveChoice, NetworkAndFatFileSystemsByTypeNumber) {
  struct Case {
    uint64_t type;
    bool expected;
  };
  for (const Case& c : {Case{0x517B, true}, Case{0xFE534D42, true}, Case{0xFF534D42, true}, Case{0x6969, true},
                        Case{0x01021997, true}, Case{0x4D44, true}, Case{0x2011BAB0, true}, Case{0xEF53, false},
                        Case{0x01021994, false}, Case{0x58465342, false}, Case{0, false}}) {
    EXPECT_EQ(is_network_or_fat_fs_type(c.type), c.expected) << std::hex << c.type;
  }
  TempDir dir;
  EXPECT_FALSE(is_network_or_fat_fs(dir.path()));
  EXPECT_FALSE(is_network_or_fat_fs(std::string("/tmp\0/x", 7)));
  EXPECT_FALSE(is_network_or_fat_fs(dir.file("missing/deeper")));
}

TEST(SaveSpace, FreeBytesAndWhatASaveNeeds) {
  TempDir dir;
  auto free = available_disk_space(dir.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(available_disk_space(std::string("/tmp\0x", 6)));
  EXPECT_FALSE(available_disk_space(dir.file("missing/deeper")));

  constexpr uint64_t MiB = 1'048'576, GiB = 1024 * MiB;
  struct Case {
    uint64_t new_size, copy_size, needed;
  };
  for (const Case& c : {Case{0, 0, 64 * MiB}, Case{10, 0, 10 + 64 * MiB}, Case{10 * GiB, 0, 10 * GiB + 10 * GiB / 50},
                        Case{10 * GiB, 3 * GiB, 13 * GiB + 10 * GiB / 50}, Case{UINT64_MAX - 5, 10, UINT64_MAX}}) {
    EXPECT_EQ(save_space_needed(c.new_size, c.copy_size), c.needed) << c.new_size << " " << c.copy_size;
  }
  auto refused = check_save_space(dir.file("doc"), UINT64_MAX / 2, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, base::SaveError::Kind::NoSpace);
  EXPECT_EQ(refused.error().needed, save_space_needed(UINT64_MAX / 2, 0));
  EXPECT_GT(refused.error().available, 0u);
  EXPECT_TRUE(check_save_space(dir.file("doc"), 10, 10));
}

TEST(ContentCopy, RewritesUnderTheSameIdentityAndCutsTheOldTail) {
  TempDir dir;
  write_file(dir.file("to"), pattern_text(100000, 1));
  write_file(dir.file("short"), "new and short");
  write_file(dir.file("long"), pattern_text(9 * 1024 * 1024, 2));  // more than one 8 MiB block
  const ino_t ino = inode_of(dir.file("to"));
  ASSERT_TRUE(copy_file_contents_in_place(dir.file("short"), dir.file("to")));
  EXPECT_EQ(read_file(dir.file("to")), "new and short");
  ASSERT_TRUE(copy_file_contents_in_place(dir.file("long"), dir.file("to")));
  EXPECT_EQ(read_file(dir.file("to")), read_file(dir.file("long")));
  EXPECT_EQ(inode_of(dir.file("to")), ino);
  // Never creates the target.
  auto missing = copy_file_contents_in_place(dir.file("short"), dir.file("absent"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error, ENOENT);
  EXPECT_FALSE(fs::exists(dir.file("absent")));
}

struct HardLinked {
  TempDir dir;
  std::string target = dir.file("doc.txt");
  std::string other = dir.file("other-name.txt");
  std::string old_text = pattern_text(300000, 3);
  std::shared_ptr<FileByteSource> source;
  HardLinked() {
    write_file(target, old_text);
    EXPECT_EQ(::chmod(target.c_str(), 0640), 0);
    EXPECT_EQ(::link(target.c_str(), other.c_str()), 0);
    source = *FileByteSource::open(target);
  }
};

TEST(InPlaceSave, BothLinksGetTheNewContentAndTheDocumentKeepsReadingTheOld) {
  HardLinked f;
  const std::string new_text = pattern_text(120000, 9);  // shorter than the old
  const base::Fingerprint before = fingerprint(f.target);
  auto target = prepare_large_save(f.target, before, new_text.size());
  ASSERT_TRUE(target) << target.error().message();
  const fs::path tmp = write_temporary(*target, new_text);
  auto fp = install_large_save(*target, tmp, *f.source, before);
  ASSERT_TRUE(fp) << fp.error().message();
  EXPECT_EQ(fp->size, new_text.size());
  EXPECT_EQ(fp->file_id->inode, static_cast<uint64_t>(inode_of(f.target)));
  EXPECT_EQ(inode_of(f.other), inode_of(f.target));
  EXPECT_EQ(read_file(f.target), new_text);
  EXPECT_EQ(read_file(f.other), new_text);
  // The old content stays readable through the document, from the copy it now owns.
  EXPECT_EQ(testing::read_all(*f.source), f.old_text);
  fs::remove(tmp);
  auto left = artefacts_in(f.dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".doc.txt.kiv-code-copy-"));
  struct stat st {};
  ASSERT_EQ(::stat((f.dir.path() / left[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the copy keeps the target's mode
  f.source.reset();
  EXPECT_TRUE(artefacts_in(f.dir.path()).empty());
}

TEST(InPlaceSave, ASourceThatCannotReadFromACopyFallsBackToTheRename) {
  HardLinked f;
  testing::MemorySource memory(f.old_text);
  const base::Fingerprint before = fingerprint(f.target);
  const fs::path tmp = write_temporary(f.target, "renamed in");
  auto applied = save_in_place_with_copy(f.target, tmp, memory);
  ASSERT_TRUE(applied);
  EXPECT_FALSE(*applied);
  EXPECT_EQ(artefacts_in(f.dir.path()).size(), 1u);  // only the temporary
  // The combined step then renames: the target gets a new identity, the other link keeps the old.
  auto fp = install_large_save(f.target, tmp, memory, before);
  ASSERT_TRUE(fp);
  EXPECT_EQ(read_file(f.target), "renamed in");
  EXPECT_EQ(read_file(f.other), f.old_text);
  EXPECT_NE(inode_of(f.other), inode_of(f.target));
  EXPECT_TRUE(artefacts_in(f.dir.path()).empty());
}

TEST(InPlaceSave, ARewriteThatFailsHalfWayIsPutBackFromTheCopy) {
  HardLinked f;
  const std::string new_text = pattern_text(9 * 1024 * 1024, 5);  // two 8 MiB blocks: one lands
  const fs::path tmp = write_temporary(f.target, new_text);
  FailingWrites ops(f.target, 2, 1, ENOSPC);
  auto r = save_in_place_with_copy(f.target, tmp, *f.source, ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, base::SaveError::Kind::NoSpace);
  EXPECT_GE(ops.writes_, 3);  // the restore wrote
  EXPECT_EQ(read_file(f.target), f.old_text);
  EXPECT_EQ(read_file(f.other), f.old_text);
  fs::remove(tmp);
  for (const auto& a : artefacts_in(f.dir.path())) EXPECT_TRUE(a.starts_with(".doc.txt.kiv-code-copy-")) << a;
  f.source.reset();
  EXPECT_TRUE(artefacts_in(f.dir.path()).empty());
}

TEST(InPlaceSave, WhenThePutBackFailsTooTheCopyStaysForTheNextOpen) {
  HardLinked f;
  const std::string new_text = pattern_text(9 * 1024 * 1024, 6);
  const fs::path tmp = write_temporary(f.target, new_text);
  FailingWrites ops(f.target, 2, 1000, EIO);
  auto r = save_in_place_with_copy(f.target, tmp, *f.source, ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, base::SaveError::Kind::Io);
  EXPECT_NE(read_file(f.target), f.old_text);  // half rewritten
  fs::remove(tmp);
  auto left = artefacts_in(f.dir.path());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with(".doc.txt.kiv-code-copy-"));
  EXPECT_TRUE(left[1].starts_with(".doc.txt.kiv-code-inplace-"));
  EXPECT_NE(r.error().message().find((f.dir.path() / left[0]).string()), std::string::npos) << r.error().message();
  // The document still reads the old content; releasing it keeps the copy, and so does the
  // stale cleanup of a later save.
  EXPECT_EQ(testing::read_all(*f.source), f.old_text);
  f.source.reset();
  base::remove_stale_artefacts(f.target);
  EXPECT_EQ(artefacts_in(f.dir.path()), left);
  // The next open puts the old content back and clears both.
  auto session = open_large_document(f.target, std::nullopt, std::nullopt);
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(read_file(f.target), f.old_text);
  EXPECT_EQ(read_file(f.other), f.old_text);
  EXPECT_TRUE(artefacts_in(f.dir.path()).empty());
  (*session)->index_stop->store(true);
}

TEST(LargeSave, AFileChangedBehindTheEditorsBackIsRefused) {
  HardLinked f;
  const base::Fingerprint before = fingerprint(f.target);
  auto target = prepare_large_save(f.target, before, 10);
  ASSERT_TRUE(target);
  const fs::path tmp = write_temporary(*target, "new");
  write_file(f.target, f.old_text.substr(0, 1000) + "changed");  // another program, same inode
  auto r = install_large_save(*target, tmp, *f.source, before);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "save.originalChanged");
  EXPECT_EQ(read_file(f.target), f.old_text.substr(0, 1000) + "changed");
  // Checked before writing too.
  auto again = prepare_large_save(f.target, before, 10);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "save.originalChanged");
  fs::remove(f.target);
  EXPECT_EQ(prepare_large_save(f.target, before, 10).error().code(), "save.originalMissing");
}

TEST(LargeSave, APlainFileIsRenamedOverAndKeepsItsMode) {
  TempDir dir;
  const std::string target = dir.file("plain.log");
  write_file(target, pattern_text(5000, 1));
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  write_file(dir.file(".plain.log.kiv-code-tmp-0badf00d"), "left by a crash");
  auto source = *FileByteSource::open(target);
  const ino_t ino = inode_of(target);
  const base::Fingerprint before = fingerprint(target);
  auto prepared = prepare_large_save(target, before, 3);
  ASSERT_TRUE(prepared);
  EXPECT_TRUE(artefacts_in(dir.path()).empty());  // the crash's leftover is gone
  const fs::path tmp = write_temporary(*prepared, "new");
  struct stat st {};
  ASSERT_EQ(::stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // private while it holds the new content
  auto fp = install_large_save(*prepared, tmp, *source, before);
  ASSERT_TRUE(fp);
  EXPECT_NE(inode_of(target), ino);
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(testing::read_all(*source), pattern_text(5000, 1));  // through the old descriptor
  EXPECT_TRUE(artefacts_in(dir.path()).empty());
}

// The composed save streams a document of several blocks, reports its progress, and a stop
// or a document that ends early leaves the file and the folder as they were.
TEST(DocumentSave, StreamsTheDocumentAndAStopOrAShortDocumentChangesNothing) {
  TempDir dir;
  const std::string target = dir.file("doc.log");
  const std::string old_text = pattern_text(1000, 2);
  write_file(target, old_text);
  auto source = *FileByteSource::open(target);
  const std::string new_text = pattern_text(2 * kSaveBlockBytes + 123, 5);

  testing::MemorySource stopped(new_text);
  uint64_t calls = 0;
  auto cancelled = save_document(target, stopped, fingerprint(target), *source, [&](uint64_t written) {
    ++calls;
    return written <= kSaveBlockBytes;
  });
  EXPECT_EQ(cancelled.error(), base::SaveError::cancelled());
  EXPECT_EQ(calls, 2u);
  testing::MemorySource short_doc(new_text);
  short_doc.cut_at(kSaveBlockBytes + 7);
  EXPECT_EQ(save_document(target, short_doc, fingerprint(target), *source).error().kind, base::SaveError::Kind::Io);
  EXPECT_EQ(read_file(target), old_text);
  EXPECT_TRUE(artefacts_in(dir.path()).empty());

  std::vector<uint64_t> progress;
  testing::MemorySource content(new_text);
  auto saved = save_document(target, content, fingerprint(target), *source, [&](uint64_t written) {
    progress.push_back(written);
    return true;
  });
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, fingerprint(target));
  EXPECT_EQ(read_file(target), new_text);
  EXPECT_EQ(progress, (std::vector<uint64_t>{kSaveBlockBytes, 2 * kSaveBlockBytes, new_text.size()}));
  EXPECT_TRUE(artefacts_in(dir.path()).empty());
}

TEST(LargeSave, ASymbolicLinkIsSavedThroughToItsFile) {
  TempDir dir;
  write_file(dir.file("real.txt"), "old");
  ASSERT_EQ(::symlink("real.txt", dir.file("link.txt").c_str()), 0);
  auto source = *FileByteSource::open(dir.file("link.txt"));
  const base::Fingerprint before = fingerprint(dir.file("link.txt"));
  auto prepared = prepare_large_save(dir.file("link.txt"), before, 3);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->filename(), "real.txt");
  auto fp = install_large_save(*prepared, write_temporary(*prepared, "new"), *source, before);
  ASSERT_TRUE(fp);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dir.file("real.txt")), "new");
}

// A size-limited tmpfs, when this machine lets the tests mount one.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, fmt_size(size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  static std::string fmt_size(const char* size) { return std::string("size=") + size + ",mode=0777"; }
  fs::path at_;
  bool mounted_ = false;
};

TEST(LargeSave, AFullFileSystemFailsWithNoSpaceAndLeavesTheFileAsItWas) {
  TempDir dir;
  SmallFileSystem small(dir.path() / "small", "1m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here; the write fault tests cover the path";
  const std::string target = (dir.path() / "small" / "doc.txt").string();
  const std::string old_text = pattern_text(200 * 1024, 1);
  write_file(target, old_text);
  ASSERT_EQ(::link(target.c_str(), (dir.path() / "small" / "second").c_str()), 0);
  auto source = *FileByteSource::open(target);
  const base::Fingerprint before = fingerprint(target);

  // The free-space check counts the copy an in-place rewrite needs: far too little here.
  auto refused = prepare_large_save(target, before, 500 * 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, base::SaveError::Kind::NoSpace);
  EXPECT_EQ(refused.error().needed, save_space_needed(500 * 1024, old_text.size()));
  EXPECT_LE(refused.error().available, 1024u * 1024u);

  // Past the check (it is only an estimate), the rewrite itself runs out of room.
  const std::string new_text = pattern_text(500 * 1024, 2);
  const fs::path tmp = write_temporary(target, new_text);
  auto r = install_large_save(target, tmp, *source, before);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "save.noSpace");
  EXPECT_EQ(read_file(target), old_text);
  fs::remove(tmp);
  source.reset();
  EXPECT_TRUE(artefacts_in(dir.path() / "small").empty());
}

// Runs the save child (as user nobody through setpriv when asked) and answers what it
// printed; with `kill_when_paused` it kills the child with SIGKILL once it says "paused".
struct ChildRun {
  std::string out;
  int status = -1;
};
ChildRun run_save_child(const std::vector<std::string>& args, bool as_other_user, bool kill_when_paused,
                        const std::string& program = KIV_LARGE_SAVE_CHILD) {
  std::vector<std::string> argv;
  if (as_other_user) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ChildRun run;
  char buf[4096];
  for (;;) {
    struct pollfd p {out[0], POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, static_cast<size_t>(n));
    if (kill_when_paused && run.out.find("paused\n") != std::string::npos) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(out[0]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

TEST(LargeSave, AFileOfAnotherOwnerKeepsItsOwnerAndIdentity) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string target = dir.file("shared.txt");
  write_file(target, pattern_text(70000, 1));
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);  // root's file, writable by everyone
  const std::string content = dir.file("content");
  write_file(content, pattern_text(90000, 7));
  ASSERT_EQ(::chmod(content.c_str(), 0644), 0);
  const ino_t ino = inode_of(target);

  // The build folder may be closed to other users: the child runs from a copy beside the file.
  const std::string program = dir.file("save-child");
  fs::copy_file(KIV_LARGE_SAVE_CHILD, program);
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

  ChildRun run = run_save_child({target, content}, true, false, program);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
  ASSERT_EQ(WEXITSTATUS(run.status), 0) << run.out;
  EXPECT_EQ(run.out, "ok " + std::to_string(ino) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_ino, ino);
  EXPECT_EQ(read_file(target), pattern_text(90000, 7));
  EXPECT_TRUE(artefacts_in(dir.path()).empty());
}

TEST(LargeSave, AKilledRewriteIsRepairedByTheNextOpen) {
  // Killed before the first write into the file, half way through it, and after it but
  // before the marker went: each time the next open puts the old content back.
  for (const char* point : {"rewrite:1", "rewrite:2", "unmark"}) {
    SCOPED_TRACE(point);
    TempDir dir;
    const std::string target = dir.file("big.csv");
    const std::string old_text = pattern_text(3 * 1024 * 1024, 4);
    write_file(target, old_text);
    ASSERT_EQ(::link(target.c_str(), dir.file("alias").c_str()), 0);
    const std::string content = dir.file("content");
    write_file(content, pattern_text(9 * 1024 * 1024, 8));

    ChildRun run = run_save_child({target, content, point}, false, true);
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.out;
    EXPECT_EQ(WTERMSIG(run.status), SIGKILL);
    auto left = artefacts_in(dir.path());
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](auto& a) { return a.find("-inplace-") != a.npos; }), 1);

    auto session = open_large_document(target, std::nullopt, std::nullopt);
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(read_file(target), old_text);
    EXPECT_EQ(read_file(dir.file("alias")), old_text);
    EXPECT_EQ(testing::read_all(*(*session)->original), old_text);
    left = artefacts_in(dir.path());
    // Only the temporary of the killed save stays, for the next save's cleanup.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".big.csv.kiv-code-tmp-"));
    (*session)->index_stop->store(true);
  }
}

TEST(Utf16Transcode, CharactersBecomeUnitsAndSurrogatePairs) {
  TempDir dir;
  struct Case {
    std::string utf8;
    bool big_endian, bom;
    std::string utf16;
  };
  using namespace std::string_literals;
  for (const Case& c : {
           Case{"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", false, false, "\x61\x00\xE9\x00\xAC\x20\x3D\xD8\x00\xDE"s},
           Case{"a\xE2\x82\xAC", true, true, "\xFE\xFF\x00\x61\x20\xAC"s},
           Case{"a", false, true, "\xFF\xFE\x61\x00"s},
           Case{"", false, true, "\xFF\xFE"s},
           Case{"", true, false, ""},
           // Invalid bytes, a surrogate and a cut-off character at the end: one U+FFFD each.
           Case{"x\xFFy\xED\xA0\x80z\xE2\x82", false, false,
                "x\x00\xFD\xFFy\x00\xFD\xFF\xFD\xFF\xFD\xFFz\x00\xFD\xFF"s},
       }) {
    const std::string from = dir.file("from"), to = dir.file("to");
    fs::remove(to);
    write_file(from, c.utf8);
    ASSERT_TRUE(transcode_file_to_utf16(from, to, c.big_endian, c.bom));
    EXPECT_EQ(read_file(to), c.utf16) << c.utf8;
  }
  // Created exclusively: an existing file is never overwritten.
  EXPECT_FALSE(transcode_file_to_utf16(dir.file("from"), dir.file("to"), false, false));
}

TEST(Utf16Transcode, ACharacterSplitByTheReadBlockIsConvertedWhole) {
  TempDir dir;
  // The euro sign's three bytes straddle the 1 MiB block boundary; an invalid byte early on
  // must not hold back what follows it.
  std::string text(1'048'575, 'a');
  text[10] = '\xFF';
  text += "\xE2\x82\xAC";
  text += std::string(2'000'000, 'b');
  write_file(dir.file("from"), text);
  ASSERT_TRUE(transcode_file_to_utf16(dir.file("from"), dir.file("to"), false, false));
  const std::string out = read_file(dir.file("to"));
  ASSERT_EQ(out.size(), 2 * (text.size() - 2));
  EXPECT_EQ(out.substr(20, 2), "\xFD\xFF");
  EXPECT_EQ(out.substr(2 * 1'048'575, 2), "\xAC\x20");
  EXPECT_EQ(out.substr(out.size() - 2), std::string("b\0", 2));
}

}  // namespace
}  // namespace large
