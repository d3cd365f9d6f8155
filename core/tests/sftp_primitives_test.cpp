// The remote file primitives on the test sshd, logged in as a user for whom permissions bite:
// path arithmetic, listings with links, whole writes that keep the mode, renames without the
// extension and onto folders, failures forced into the rename into place and into an in-place
// write, removing and re-permissioning trees.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

#include "core/ssh/connect.h"
#include "core/ssh/sftp/primitives.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh::sftp {
namespace {

using testing::read_text;
using testing::run_text;
using testing::TempFolder;
using testing::TestSshd;
using testing::write_text;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(RemotePaths, JoinSplitAndShellLines) {
  EXPECT_EQ(join_remote_path("/", "a"), "/a");
  EXPECT_EQ(join_remote_path("/srv/", "x"), "/srv/x");
  EXPECT_EQ(join_remote_path("/srv", "x"), "/srv/x");
  EXPECT_EQ(join_remote_path("", "a"), "/a");
  using P = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(split_remote_path("file.txt"), P(".", "file.txt"));
  EXPECT_EQ(split_remote_path(""), P(".", ""));
  EXPECT_EQ(split_remote_path("/a"), P("/", "a"));
  EXPECT_EQ(split_remote_path("/"), P("/", ""));
  EXPECT_EQ(split_remote_path("a/b/c"), P("a/b", "c"));
  EXPECT_EQ(split_remote_path("a//b"), P("a/", "b"));
  EXPECT_EQ(split_remote_path("a/"), P("a", ""));
  EXPECT_EQ(sh_c_command("a'b"), "sh -c 'a'\\''b'");
  EXPECT_EQ(sh_c_command("echo 'x'"), "sh -c 'echo '\\''x'\\'''");
  EXPECT_TRUE(hidden_sibling("/srv/notes.txt", "tmp").starts_with("/srv/.notes.txt.kiv-code-tmp-"));
  EXPECT_EQ(hidden_sibling("/srv/notes.txt", "tmp").size(), std::string("/srv/.notes.txt.kiv-code-tmp-").size() + 8);
  EXPECT_TRUE(hidden_sibling("file.txt", "tmp").starts_with("./.file.txt.kiv-code-tmp-"));

  struct stat st {};
  st.st_mtim.tv_sec = 100;
  st.st_atim.tv_sec = -5;
  EXPECT_EQ(local_file_times(st), (std::pair<std::uint32_t, std::uint32_t>{100, 100}));
  st.st_atim.tv_sec = 50;
  EXPECT_EQ(local_file_times(st), (std::pair<std::uint32_t, std::uint32_t>{50, 100}));
  st.st_mtim.tv_sec = -1;
  EXPECT_FALSE(local_file_times(st));
}

class RemoteFiles : public ::testing::Test {
 protected:
  explicit RemoteFiles(testing::SshdOptions options = {}) : sshd_(options) {
    if (!sshd_.ok()) return;
    testing::ScriptedPrompter prompts;
    auto c = connect_ssh(testing::key_plan(sshd_), nullptr, prompts, testing::known_files(tmp_.path(), &sshd_));
    EXPECT_TRUE(c);
    if (!c) return;
    connection_ = c->connection;
    auto s = open_sftp(connection_);
    EXPECT_TRUE(s) << fmt_ssh_error(s.error());
    if (s) sftp_ = *s;
  }
  ~RemoteFiles() override {
    close_sftp_session(sftp_);
    sftp_.reset();
    if (connection_) disconnect_session(*connection_);
  }
  std::string home(const std::string& name = "") const { return sshd_.home() + (name.empty() ? "" : "/" + name); }
  // Writes a file in the home as the login user would have it.
  void put(const std::string& name, const std::string& text, mode_t mode = 0644) {
    write_text(home(name), text, mode);
    sshd_.give(home(name));
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(home()))
      if (e.path().filename().string().find(".kiv-code-") != std::string::npos) out.push_back(e.path().filename());
    return out;
  }

  TempFolder tmp_;
  TestSshd sshd_;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<Sftp> sftp_;
};

TEST_F(RemoteFiles, ListingsShowLinksAndTheirTargets) {
  ASSERT_TRUE(sftp_);
  std::filesystem::create_directories(home("tree/sub"));
  write_text(home("tree/file"), "12345");
  ::chmod(home("tree/file").c_str(), 0640);
  std::filesystem::create_directory_symlink("sub", home("tree/to-sub"));
  std::filesystem::create_symlink("nowhere", home("tree/dangling"));
  write_text(home("tree/.env"), "");
  auto list = list_remote_dir(*sftp_, home("tree") + "/");
  ASSERT_TRUE(list) << fmt_ssh_error(list.error());
  std::map<std::string, RemoteEntry> by_name;
  for (const auto& e : *list) by_name[e.name] = e;
  ASSERT_EQ(by_name.size(), 5u);
  EXPECT_EQ(by_name["file"].path, home("tree/file"));
  EXPECT_EQ(by_name["file"].size, 5u);
  EXPECT_EQ(by_name["file"].permissions, 0640u);
  EXPECT_TRUE(by_name["file"].modified);
  EXPECT_TRUE(by_name["sub"].is_dir);
  EXPECT_TRUE(by_name["to-sub"].is_link && by_name["to-sub"].is_dir);
  EXPECT_TRUE(by_name["dangling"].is_link && !by_name["dangling"].is_dir);
  EXPECT_TRUE(by_name.count(".env"));

  auto link = stat_remote_entry(*sftp_, home("tree/to-sub"));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->is_dir);
  EXPECT_FALSE(link->is_link);
  EXPECT_EQ(link->name, "to-sub");
  auto root = stat_remote_entry(*sftp_, "/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "");
  EXPECT_EQ(root->path, "/");
  EXPECT_FALSE(list_remote_dir(*sftp_, home("tree/file")));
  EXPECT_EQ(remote_path_exists(*sftp_, home("tree/file")), true);
  EXPECT_EQ(remote_path_exists(*sftp_, home("tree/none")), false);
}

TEST_F(RemoteFiles, AWholeWriteKeepsTheModeAndLeavesNothingBehind) {
  ASSERT_TRUE(sftp_);
  put("notes.txt", "old", 0640);
  auto e = write_remote_file_atomic(sftp_, home("notes.txt"), bytes_of("new content"));
  ASSERT_TRUE(e) << fmt_ssh_error(e.error());
  EXPECT_EQ(read_text(home("notes.txt")), "new content");
  EXPECT_EQ(e->size, 11u);
  EXPECT_EQ(e->permissions, 0640u);
  struct stat st {};
  ::stat(home("notes.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(leftovers().empty());

  auto fresh = write_remote_file_atomic(sftp_, home("fresh.txt"), bytes_of(""));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size, 0u);
  EXPECT_TRUE(std::filesystem::exists(home("fresh.txt")));
}

class RemoteFilesMaxSessions : public RemoteFiles {
 protected:
  RemoteFilesMaxSessions() : RemoteFiles({.sftp = true, .config = {"MaxSessions 1"}, .proxy = false}) {}
};

TEST_F(RemoteFilesMaxSessions, OneSessionGivesNoPosixRenameAndARenameOntoAFileStillWorks) {
  ASSERT_TRUE(sftp_);
  EXPECT_FALSE(sftp_->raw);
  EXPECT_FALSE(sftp_->posix_rename);
  put("from", "new");
  put("to", "old");
  auto renamed = sftp_rename(*sftp_, home("from"), home("to"));
  ASSERT_TRUE(renamed) << fmt_ssh_error(renamed.error());
  EXPECT_EQ(read_text(home("to")), "new");
  EXPECT_FALSE(std::filesystem::exists(home("from")));
  EXPECT_TRUE(leftovers().empty());
}

class RemoteFilesProxied : public RemoteFiles {
 protected:
  RemoteFilesProxied() : RemoteFiles({.sftp = true, .config = {}, .proxy = true}) {}
  void rules(const std::string& text) { write_text(sshd_.rules(), text, 0666); }
};

TEST_F(RemoteFilesProxied, APlainRenameOntoAFileFailsAndGoesAside) {
  ASSERT_TRUE(sftp_);
  rules("fail-path 200 posix-rename\n");
  put("from", "new");
  put("to", "old");
  ASSERT_TRUE(sftp_rename(*sftp_, home("from"), home("to")));
  EXPECT_EQ(read_text(home("to")), "new");
  EXPECT_TRUE(leftovers().empty());
  // Onto a folder: it fails, the folder stays.
  put("file", "f");
  std::filesystem::create_directory(home("folder"));
  sshd_.give(home("folder"));
  EXPECT_FALSE(sftp_rename(*sftp_, home("file"), home("folder")));
  EXPECT_TRUE(std::filesystem::is_directory(home("folder")));
  EXPECT_EQ(read_text(home("file")), "f");
  // From nothing: nothing moves.
  EXPECT_FALSE(sftp_rename(*sftp_, home("absent"), home("to")));
  EXPECT_EQ(read_text(home("to")), "new");
}

TEST_F(RemoteFilesProxied, AFailedRenameIntoPlaceKeepsTheOldFile) {
  ASSERT_TRUE(sftp_);
  put("doc", "old", 0600);
  rules("fail-path 200 posix-rename\nfail-path 18 .kiv-code-tmp\n");
  auto w = write_remote_file_atomic(sftp_, home("doc"), bytes_of("new"));
  ASSERT_FALSE(w);
  EXPECT_EQ(fmt_ssh_error(w.error()), "sftp: Failure: injected failure");
  EXPECT_EQ(read_text(home("doc")), "old");
  EXPECT_TRUE(leftovers().empty()) << "the temporary goes when the target is whole";

  // The rename back fails too: the error names the copy, which holds the old content.
  rules("fail-path 200 posix-rename\nfail-path 18 .kiv-code-tmp\nfail-path 18 .kiv-code-bak\n");
  auto lost = write_remote_file_atomic(sftp_, home("doc"), bytes_of("newer"));
  ASSERT_FALSE(lost);
  const std::string text = fmt_ssh_error(lost.error());
  const auto at = text.find("the old file is kept as ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string aside = text.substr(at + std::string("the old file is kept as ").size());
  EXPECT_EQ(read_text(aside), "old");
  // The new content stays too, in its temporary.
  bool kept_new = false;
  for (const auto& name : leftovers()) kept_new |= read_text(home(name)) == "newer";
  EXPECT_TRUE(kept_new);
}

TEST_F(RemoteFilesProxied, AuthorizedKeysReplacedThisWayStillLetTheKeyIn) {
  ASSERT_TRUE(sftp_);
  rules("fail-path 200 posix-rename\n");
  const std::string keys = sshd_.get("AUTHORIZED_KEYS");
  const std::string content = read_text(keys) + "# a comment\n";
  ASSERT_TRUE(write_remote_file_atomic(sftp_, keys, bytes_of(content)));
  EXPECT_EQ(read_text(keys), content);
  int status = -1;
  const std::string out = run_text("ssh -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -F /dev/null -i '" +
                                   sshd_.key() + "' -p " + std::to_string(sshd_.port()) + " '" + sshd_.user() +
                                   "@127.0.0.1' echo in 2>&1",
                                   &status);
  EXPECT_EQ(status, 0) << out;
}

TEST_F(RemoteFilesProxied, AReadOnlyFoldersFileIsRewrittenInPlaceAndPutBackOnFailure) {
  ASSERT_TRUE(sftp_);
  std::filesystem::create_directory(home("locked"));
  const std::string path = home("locked/data");
  const std::string old(200'000, 'o');
  write_text(path, old, 0640);
  sshd_.give(home("locked"));
  ::chmod(home("locked").c_str(), 0555);
  auto w = write_remote_file_atomic(sftp_, path, bytes_of("replaced"));
  ASSERT_TRUE(w) << fmt_ssh_error(w.error());
  EXPECT_EQ(read_text(path), "replaced");
  EXPECT_EQ(w->permissions, 0640u);

  write_text(path, old, 0640);
  sshd_.give(path);
  // The third WRITE from here on fails: midway through the in-place write.
  const std::string log = read_text(sshd_.proxy_log());
  int writes = 0;
  for (size_t at = log.find("REQ 6 "); at != std::string::npos; at = log.find("REQ 6 ", at + 1)) ++writes;
  rules("fail 6 " + std::to_string(writes + 3) + "\n");
  auto failed = write_remote_file_atomic(sftp_, path, bytes_of(std::string(300'000, 'n')));
  ASSERT_FALSE(failed);
  EXPECT_NE(fmt_ssh_error(failed.error()).find("; the old content was put back"), std::string::npos)
      << fmt_ssh_error(failed.error());
  EXPECT_EQ(read_text(path), old);
  ::chmod(home("locked").c_str(), 0755);

  // A backup that comes short of the file is no backup: nothing is written in place behind it.
  write_text(path, old, 0640);
  sshd_.give(path);
  const std::string again = read_text(sshd_.proxy_log());
  writes = 0;
  for (size_t at = again.find("REQ 6 "); at != std::string::npos; at = again.find("REQ 6 ", at + 1)) ++writes;
  rules("empty-data\nfail 6 " + std::to_string(writes + 3) + "\n");
  auto unread = write_remote_file_atomic(sftp_, path, bytes_of(std::string(300'000, 'n')));
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().text, "Failure: " + path + ": the read ended after 0 of 200000 bytes");
  rules("");
  EXPECT_EQ(read_text(path), old);

  // Not a regular file, and no sibling: the write fails and changes nothing.
  ::chmod(home("locked").c_str(), 0555);
  EXPECT_FALSE(write_remote_file_atomic(sftp_, home("locked/absent"), bytes_of("x")));
  EXPECT_FALSE(std::filesystem::exists(home("locked/absent")));
  ::chmod(home("locked").c_str(), 0755);
}

// A whole write onto a link writes the file at the end of the link's chain and keeps the link;
// a link that cannot be read stops the write before anything changes.
TEST_F(RemoteFilesProxied, AWholeWriteGoesThroughLinks) {
  ASSERT_TRUE(sftp_);
  put("real", "old", 0600);
  ASSERT_EQ(::symlink("real", home("near").c_str()), 0);
  ASSERT_EQ(::symlink(home("near").c_str(), home("far").c_str()), 0);
  sshd_.give(home());
  EXPECT_EQ(resolve_remote_link(*sftp_, home("far")), home("real"));
  EXPECT_EQ(resolve_remote_link(*sftp_, home("real")), home("real"));
  EXPECT_EQ(resolve_remote_link(*sftp_, home("absent")), home("absent"));
  auto w = write_remote_file_atomic(sftp_, home("far"), bytes_of("new"));
  ASSERT_TRUE(w) << fmt_ssh_error(w.error());
  EXPECT_EQ(w->path, home("far"));
  EXPECT_EQ(w->permissions, 0600u);
  EXPECT_EQ(read_text(home("real")), "new");
  for (const char* link : {"near", "far"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(home(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_TRUE(leftovers().empty());

  // READLINK refused: nothing is written, the link is not replaced.
  rules("fail-path 19 /near\n");
  EXPECT_FALSE(write_remote_file_atomic(sftp_, home("far"), bytes_of("lost")));
  rules("");
  EXPECT_EQ(read_text(home("real")), "new");
  struct stat st {};
  ASSERT_EQ(::lstat(home("far").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(RemoteFilesProxied, OnlyNoSuchFileMeansAbsent) {
  ASSERT_TRUE(sftp_);
  put("there", "kept", 0600);
  // A STAT that fails once for any other reason is that failure, never "absent".
  rules("fail-once 17 there\n");
  auto looked = remote_path_exists(*sftp_, home("there"));
  ASSERT_FALSE(looked);
  EXPECT_EQ(fmt_ssh_error(looked.error()), "sftp: Failure: injected failure");
  EXPECT_EQ(remote_path_exists(*sftp_, home("there")), true);
  EXPECT_EQ(remote_path_exists(*sftp_, home("absent")), false);
  auto entry = stat_remote_entry_if_any(*sftp_, home("absent"));
  ASSERT_TRUE(entry);
  EXPECT_FALSE(*entry);

  // A whole write behind such a STAT stops before anything is written.
  rules("fail-once 17 /there\n");
  EXPECT_FALSE(write_remote_file_atomic(sftp_, home("there"), bytes_of("new")));
  EXPECT_EQ(read_text(home("there")), "kept");
  EXPECT_TRUE(leftovers().empty());

  // Creation is one exclusive OPEN: whatever is there stays.
  rules("");
  EXPECT_EQ(create_remote_file(sftp_, home("there")), false);
  EXPECT_EQ(read_text(home("there")), "kept");
  std::filesystem::create_symlink("nowhere", home("dangling"));
  EXPECT_EQ(create_remote_file(sftp_, home("dangling")), false);
  EXPECT_FALSE(std::filesystem::exists(home("nowhere")));
  EXPECT_EQ(create_remote_file(sftp_, home("made")), true);
  EXPECT_EQ(read_text(home("made")), "");
}

TEST_F(RemoteFilesProxied, AWholeWriteIsNeverWiderOpenThanItsTarget) {
  ASSERT_TRUE(sftp_);
  struct Case {
    const char* name;
    std::optional<mode_t> target;        // none: a new file
    std::optional<std::uint32_t> asked;  // the mode for a new file
    mode_t widest;                       // the bits the sibling may have, cut off midway
  };
  const Case cases[] = {
      {"a 0600 file", 0600, std::nullopt, 0600},
      {"a 0640 file", 0640, std::nullopt, 0640},
      {"a new private file", std::nullopt, 0600, 0600},
  };
  const std::string big(8 << 20, 's');
  for (const auto& c : cases) {
    // The connection is cut halfway: what it leaves on the server stays as it was made.
    for (const auto& name : leftovers()) std::filesystem::remove(home(name));
    if (c.target) put("secret.env", "old", *c.target);
    else std::filesystem::remove(home("secret.env"));
    // A session of its own, whose stream the cut ends.
    auto s = open_sftp(connection_);
    ASSERT_TRUE(s) << c.name;
    rules("cut " + std::to_string(4 << 20) + "\n");
    EXPECT_FALSE(write_remote_file_atomic(*s, home("secret.env"), bytes_of(big), c.asked)) << c.name;
    rules("");
    const auto left = leftovers();
    ASSERT_EQ(left.size(), 1u) << c.name;
    struct stat st {};
    ASSERT_EQ(::lstat(home(left[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777 & ~c.widest, 0u) << c.name << ": " << std::oct << (st.st_mode & 07777);
    if (c.target) EXPECT_EQ(read_text(home("secret.env")), "old") << c.name;
    close_sftp_session(*s);
  }

  // Done whole: the exact bits, set-id ones too, whatever the umask took.
  put("tool", "old");
  ::chmod(home("tool").c_str(), 04750);  // after the chown, which clears set-id bits
  auto w = write_remote_file_atomic(sftp_, home("tool"), bytes_of("new"));
  ASSERT_TRUE(w) << fmt_ssh_error(w.error());
  EXPECT_EQ(w->permissions, 04750u);
  auto fresh = write_remote_file_atomic(sftp_, home("fresh-key"), bytes_of("k"), 0600);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->permissions, 0600u);
}

TEST_F(RemoteFilesProxied, BoundedReadsTakeOnlyRegularFilesAndStop) {
  ASSERT_TRUE(sftp_);
  const std::uint64_t limit = 1 << 20;
  // A device and a named pipe are never opened: a pipe's OPEN would hold the server.
  for (const std::string path : {std::string("/dev/zero"), home("pipe")}) {
    if (path == home("pipe")) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      sshd_.give(path);
    }
    auto r = read_remote_file_bounded(sftp_, path, limit);
    ASSERT_TRUE(r) << path << ": " << fmt_ssh_error(r.error());
    EXPECT_FALSE(r->regular) << path;
    EXPECT_TRUE(r->bytes.empty()) << path;
  }
  EXPECT_EQ(remote_path_exists(*sftp_, home("pipe")), true) << "the server still answers";

  put("small", "0123456789");
  auto whole = read_remote_file_bounded(sftp_, home("small"), limit);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->bytes, "0123456789");
  EXPECT_FALSE(whole->larger);
  auto exact = read_remote_file_bounded(sftp_, home("small"), 10);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->bytes, "0123456789");
  auto over = read_remote_file_bounded(sftp_, home("small"), 9);
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->larger);

  // A server that sends data past the end: the read stops one byte past the limit.
  rules("endless-data\n");
  auto endless = read_remote_file_bounded(sftp_, home("small"), limit);
  ASSERT_TRUE(endless) << fmt_ssh_error(endless.error());
  EXPECT_TRUE(endless->larger);
  EXPECT_TRUE(endless->bytes.empty());

  // Empty DATA where EOF belongs ends the read, plain and bounded; short of the size the
  // server reported, that is a failure, never the whole file.
  rules("empty-data\n");
  const std::string short_text = "Failure: " + home("small") + ": the read ended after 0 of 10 bytes";
  auto empty = read_remote_file_bounded(sftp_, home("small"), limit);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, SshError::Kind::Sftp);
  EXPECT_EQ(empty.error().text, short_text);
  auto plain = read_remote_file(sftp_, home("small"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text, short_text);
  put("nothing", "");
  auto nothing = read_remote_file_bounded(sftp_, home("nothing"), limit);
  ASSERT_TRUE(nothing) << fmt_ssh_error(nothing.error());
  EXPECT_EQ(nothing->bytes, "");
  rules("");

  std::atomic<bool> cancel{true};
  auto cancelled = read_remote_file_bounded(sftp_, home("small"), limit, &cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, SshError::Kind::Cancelled);
}

TEST_F(RemoteFiles, TreesAreRemovedDepthFirstWithoutFollowingLinks) {
  ASSERT_TRUE(sftp_);
  std::filesystem::create_directories(home("t/a/b"));
  std::filesystem::create_directories(home("keep"));
  write_text(home("keep/precious"), "p");
  write_text(home("t/a/b/f"), "f");
  write_text(home("t/x"), "x");
  std::filesystem::create_directory_symlink(home("keep"), home("t/link"));
  sshd_.give(home("t"));
  sshd_.give(home("keep"));
  ASSERT_TRUE(remove_remote_tree(*sftp_, home("t")));
  EXPECT_FALSE(std::filesystem::exists(home("t")));
  EXPECT_EQ(read_text(home("keep/precious")), "p");

  // A link to a folder given itself is removed as a link.
  std::filesystem::create_directory_symlink(home("keep"), home("l"));
  ASSERT_TRUE(remove_remote_tree(*sftp_, home("l")));
  EXPECT_TRUE(std::filesystem::exists(home("keep/precious")));

  // A file that cannot go: the removal stops there and reports it.
  std::filesystem::create_directories(home("u/stuck"));
  write_text(home("u/stuck/f"), "f");
  sshd_.give(home("u"));
  ::chmod(home("u/stuck").c_str(), 0555);
  auto r = remove_remote_tree(*sftp_, home("u"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SshError::Kind::Sftp);
  if (::geteuid() == 0) {
    EXPECT_TRUE(std::filesystem::exists(home("u/stuck/f")));
  }
  ::chmod(home("u/stuck").c_str(), 0755);
  EXPECT_FALSE(remove_remote_tree(*sftp_, home("absent")));
}

TEST_F(RemoteFiles, PermissionsOfATreeAreCountedAndLinksSkipped) {
  ASSERT_TRUE(sftp_);
  std::filesystem::create_directories(home("p/sub"));
  write_text(home("p/one"), "");
  write_text(home("p/two"), "");
  write_text(home("p/sub/three"), "");
  std::filesystem::create_symlink("one", home("p/link"));
  sshd_.give(home("p"));
  auto n = chmod_remote_tree(*sftp_, home("p"), 0750, 0600);
  ASSERT_TRUE(n) << fmt_ssh_error(n.error());
  EXPECT_EQ(*n, 5u);
  struct stat st {};
  ::stat(home("p/sub").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ::stat(home("p/sub/three").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_TRUE(chmod_remote(*sftp_, home("p/one"), 0100644));
  ::stat(home("p/one").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  std::filesystem::create_directory(home("empty"));
  sshd_.give(home("empty"));
  EXPECT_EQ(chmod_remote_tree(*sftp_, home("empty"), 0755, 0644), 1u);
  // A file as the root gets the folder mode, then its listing fails.
  EXPECT_FALSE(chmod_remote_tree(*sftp_, home("p/two"), 0755, 0644));
}

}  // namespace
}  // namespace core::ssh::sftp
