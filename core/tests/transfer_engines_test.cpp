// The three copy engines on the test sshd (behind the test proxy, which counts and cuts),
// each case run in every direction: the order of folders and files, trailing "/", links,
// empty files and folders, the conflict rules, kept modes and dates, the upload's direct
// write, and partial files: resume and its tail check, planted links, cancel and failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/ssh/connect.h"
#include "core/ssh/sftp/primitives.h"
#include "core/ssh/transfer/download.h"
#include "core/ssh/transfer/server_copy.h"
#include "core/ssh/transfer/upload.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh::transfer {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;
using D = TransferDirection;

constexpr D kDirections[] = {D::Upload, D::Download, D::Between};
const char* name_of(D d) { return d == D::Upload ? "upload" : d == D::Download ? "download" : "between"; }

// Repeatable bytes from a linear congruential generator: the same seed gives the same content, and
// a block written at a wrong offset is very unlikely to match. The top byte of the state is used
// because the low bits of such a generator repeat after short periods.
std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Gives each test its own server, one connection and two SFTP sessions on it. A copy "between
// servers" therefore runs inside one home folder, read and written through the two sessions.
class Engines : public ::testing::Test {
 protected:
  Engines() : sshd_(testing::SshdOptions{.sftp = true, .config = {}, .proxy = true}) {
    // A constructor cannot use ASSERT, so a failed setup returns early with the sessions still
    // null. Tests find out through ready() and have to ask it first.
    if (!sshd_.ok()) return;
    testing::ScriptedPrompter prompts;
    auto c = connect_ssh(testing::key_plan(sshd_), nullptr, prompts, testing::known_files(tmp_.path(), &sshd_));
    EXPECT_TRUE(c);
    if (!c) return;
    connection_ = c->connection;
    a_ = open();
    b_ = open();
    local_ = tmp_.path() + "/local";
    fs::create_directories(local_);
  }
  // The sessions run over the connection, so they are closed before it. Each pointer may be null
  // after a setup that stopped early.
  ~Engines() override {
    if (a_) sftp::close_sftp_session(a_);
    if (b_) sftp::close_sftp_session(b_);
    if (connection_) disconnect_session(*connection_);
  }
  // Answers null on failure, which ready() and run() check. The error text is evaluated just when
  // the expectation fails, so error() is not touched on a good session.
  std::shared_ptr<sftp::Sftp> open() {
    auto s = sftp::open_sftp(connection_);
    EXPECT_TRUE(s) << fmt_ssh_error(s.error());
    return s ? *s : nullptr;
  }
  bool ready() const { return sshd_.ok() && a_ && b_; }

  // Where sources lie and where copies go, for a direction: the local folder or the home.
  std::string source_root(D d) const { return d == D::Upload ? local_ + "/from" : sshd_.home() + "/from"; }
  // Upload and Between share this folder under the home, as Download and Between share the source
  // folder there, which is why make_roots empties both before a direction starts.
  std::string target_root(D d) const { return d == D::Download ? local_ + "/to" : sshd_.home() + "/to"; }
  void make_roots(D d) {
    for (const auto& root : {source_root(d), target_root(d)}) {
      fs::remove_all(root);
      fs::create_directories(root);
    }
    give();
  }
  void give() const { sshd_.give(sshd_.home()); }
  // Makes missing parent folders first, so a test can name a nested file directly. An existing
  // file gets the new text and is how tests plant an old target or a partial file.
  void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    write_text(path, text, mode);
    give();
  }

  std::expected<TransferResult, SshError> run(D d, const std::vector<std::string>& sources, const std::string& target,
                                              OnConflict on = OnConflict::Overwrite, EffectiveOptions options = {},
                                              const std::atomic<bool>* cancel = nullptr) {
    // Sessions of the run's own, as a job has: the proxy's counts start anew with them.
    if (a_) sftp::close_sftp_session(a_);
    if (b_) sftp::close_sftp_session(b_);
    a_ = open();
    b_ = open();
    if (!a_ || !b_) return std::unexpected(SshError::sftp("no session"));
    // Holds the messages of the latest run alone; a test has to look at them before it runs again.
    progress_.clear();
    EngineContext context;
    context.options = options;
    context.cancel = cancel;
    context.progress = [this](const TransferProgress& p) {
      std::lock_guard lock(m_);
      progress_.push_back(p);
      // The hook runs with m_ held, and the mutex is not recursive, so a hook that locked m_ would
      // deadlock.
      if (on_progress_) on_progress_(p);
    };
    switch (d) {
      case D::Upload: return run_upload(sources, target, on, a_, context);
      case D::Download: return run_download(sources, target, on, a_, context);
      case D::Between: return run_server_copy(sources, target, on, a_, b_, context);
    }
    return std::unexpected(SshError::sftp("no direction"));
  }
  // The files in the order their copies started.
  std::vector<std::string> started() {
    // Many messages name the same file while it is copied; repeats in a row collapse into one
    // entry. The opening message names no file and is left out.
    std::vector<std::string> out;
    for (const auto& p : progress_)
      if (!p.current.empty() && (out.empty() || out.back() != p.current)) out.push_back(p.current);
    return out;
  }
  void rules(const std::string& text) { write_text(sshd_.rules(), text, 0666); }
  // WRITE and DATA payload bytes the proxy saw since `from` (an offset into its log).
  std::uint64_t moved_since(std::size_t from) {
    // The log keeps growing over a test's runs, so the caller takes log_size() before a run and
    // passes it here to count that run alone.
    const std::string log = read_text(sshd_.proxy_log()).substr(from);
    std::uint64_t n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      // DATA lines carry what the server sent, the REQ lines below what was written to it. A copy
      // between servers counts twice: 100 bytes read and 100 written give 200.
      if (line.starts_with("DATA ")) n += std::stoull(line.substr(5));
      if (line.starts_with("REQ 6 ")) n += std::stoull(line.substr(6));
    }
    return n;
  }
  std::size_t log_size() { return read_text(sshd_.proxy_log()).size(); }

  testing::TempFolder tmp_;
  testing::TestSshd sshd_;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<sftp::Sftp> a_, b_;
  std::string local_;
  std::mutex m_;
  std::vector<TransferProgress> progress_;
  // Tests set this to lambdas that capture their locals, so it must be cleared before those locals
  // go out of scope.
  std::function<void(const TransferProgress&)> on_progress_;
};

// The tree is copied twice, once through a path with a trailing "/" and once through a link to it,
// to show that neither changes the target's name or contents.
TEST_F(Engines, FoldersFirstThenFilesDepthFirstWithLinks) {
  ASSERT_TRUE(ready());
  for (D d : kDirections) {
    SCOPED_TRACE(name_of(d));
    make_roots(d);
    const std::string src = source_root(d) + "/src", to = target_root(d);
    put(src + "/b", "bb");
    put(src + "/c", "");
    put(src + "/a/x", "x");
    fs::create_directories(src + "/empty");
    fs::create_symlink(src + "/a", src + "/link-dir");
    fs::create_symlink(src + "/b", src + "/link-file");
    fs::create_symlink(src, source_root(d) + "/toplink");
    give();
    // The trailing "/" is dropped for the name, giving "src". A link named as a source is
    // followed, and its copy becomes a real folder called "toplink".
    auto r = run(d, {src + "/", source_root(d) + "/toplink"}, to);
    ASSERT_TRUE(r) << fmt_ssh_error(r.error());
    EXPECT_EQ(r->targets, (std::vector<std::string>{to + "/src", to + "/toplink"}));
    // Per tree: four files (a/x, b, c, link-file) with 1+2+0+2 = 5 bytes, and three folders (src,
    // a, empty). The link to a folder is neither copied nor counted as skipped.
    EXPECT_EQ(r->files, 8u);
    EXPECT_EQ(r->folders, 6u);
    EXPECT_EQ(r->bytes, 10u);
    EXPECT_EQ(r->skipped, 0u);
    EXPECT_EQ(started(), (std::vector<std::string>{to + "/src/a/x", to + "/src/b", to + "/src/c", to + "/src/link-file",
                                                   to + "/toplink/a/x", to + "/toplink/b", to + "/toplink/c",
                                                   to + "/toplink/link-file"}));
    // A listed link counts with its own size, the length of what it points to; a local one
    // with its target's.
    const std::uint64_t link = d == D::Upload ? 2 : fs::read_symlink(src + "/link-file").string().size();
    // The fixed part is 1+2+0 = 3 bytes for each of the two trees, plus one link-file each. An
    // upload plans 6 + 2*2 = 10, exactly what it moves; the other directions plan more.
    const std::uint64_t planned = 6 + 2 * link;
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.front(), (TransferProgress{8, 0, planned, 0, ""}));
    // The planned total stays as first announced, while the bytes done show what was really
    // copied, 10, even where the plan was larger.
    EXPECT_EQ(progress_.back(), (TransferProgress{8, 8, planned, 10, to + "/toplink/link-file"}));
    EXPECT_EQ(read_text(to + "/src/a/x"), "x");
    EXPECT_EQ(read_text(to + "/src/link-file"), "bb");
    // symlink_status looks at the entry itself; is_regular_file on the path alone would also
    // accept a link that points to a file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(to + "/src/link-file")));
    EXPECT_TRUE(fs::is_regular_file(to + "/src/c"));
    EXPECT_TRUE(fs::is_directory(to + "/src/empty"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(to + "/src/link-dir")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(to + "/toplink")));
    // After a successful run no temporary name may remain anywhere in the tree.
    for (const auto& e : fs::recursive_directory_iterator(to))
      EXPECT_FALSE(e.path().filename().string().ends_with(".kiv-code-tmp")) << e.path();
  }
}

// An upload takes its names from the local folder, so just the two directions that trust a
// server's listing are run.
TEST_F(Engines, ListedNamesNeverLeaveTheTargetFolder) {
  ASSERT_TRUE(ready());
  for (D d : {D::Download, D::Between}) {
    SCOPED_TRACE(name_of(d));
    make_roots(d);
    const std::string from = source_root(d), to = target_root(d);
    put(from + "/src/evil", "listed");
    put(from + "/escape", "outside");
    // The server lists "evil" as "../escape".
    rules("name-set evil ../escape\n");
    // Reading src/../escape yields the file beside src, hence "outside" as the content. The write
    // side turns the "/" of the listed name into "_", so the copy lands inside as ".._escape" and
    // not one folder up.
    auto r = run(d, {from + "/src"}, to);
    rules("");
    ASSERT_TRUE(r) << fmt_ssh_error(r.error());
    EXPECT_FALSE(fs::exists(to + "/escape"));
    EXPECT_EQ(read_text(to + "/src/.._escape"), "outside");
  }
}

TEST_F(Engines, ConflictRules) {
  ASSERT_TRUE(ready());
  // The refusal names the side where the obstacle lies, so the expected text differs by direction.
  const auto here = [](D d, const char* what) {
    return std::string(what) + (d == D::Download ? " here" : d == D::Upload ? " on the server" : " on the other server");
  };
  for (D d : kDirections) {
    SCOPED_TRACE(name_of(d));
    make_roots(d);
    const std::string from = source_root(d), to = target_root(d);
    put(from + "/report.txt", "new");
    put(from + "/dir/inner", "in");
    put(to + "/report.txt", "old");
    put(to + "/report (2).txt", "old 2");

    // Numbers are tried until a name is free, and go before the extension: report.txt and report
    // (2).txt are taken, so the copy becomes report (3).txt.
    auto renamed = run(d, {from + "/report.txt"}, to, OnConflict::Rename);
    ASSERT_TRUE(renamed) << fmt_ssh_error(renamed.error());
    EXPECT_EQ(renamed->targets, std::vector<std::string>{to + "/report (3).txt"});
    EXPECT_EQ(read_text(to + "/report (3).txt"), "new");
    EXPECT_EQ(read_text(to + "/report.txt"), "old");

    // The same source twice: both count as skipped, and neither adds a target or a progress
    // message of its own.
    auto skipped = run(d, {from + "/report.txt", from + "/report.txt"}, to, OnConflict::Skip);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->skipped, 2u);
    EXPECT_TRUE(skipped->targets.empty());
    EXPECT_EQ(progress_.size(), 1u) << "only the first message";

    auto replaced = run(d, {from + "/report.txt"}, to, OnConflict::Overwrite);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(read_text(to + "/report.txt"), "new");

    fs::create_directories(to + "/clash");
    put(from + "/clash", "file");
    // Overwrite replaces a file by a file. A file over a folder, and below a folder over a file,
    // are refused instead of deleting what is there.
    auto onto_folder = run(d, {from + "/clash"}, to);
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error(), SshError::sftp(to + "/clash: " + here(d, "is a folder")));
    put(to + "/dir", "a file");
    auto onto_file = run(d, {from + "/dir"}, to);
    ASSERT_FALSE(onto_file);
    EXPECT_EQ(onto_file.error(), SshError::sftp(to + "/dir: " + here(d, "is a file")));
    EXPECT_EQ(read_text(to + "/dir"), "a file") << "nothing written before the refusal";
  }
}

TEST_F(Engines, ModesAndDates) {
  ASSERT_TRUE(ready());
  // The second field keeps dates; the third, off here, turns on resume in the tests further down.
  const EffectiveOptions keep{0, true, false};
  for (D d : kDirections) {
    SCOPED_TRACE(name_of(d));
    make_roots(d);
    const std::string from = source_root(d), to = target_root(d);
    // Three situations: a target narrower than its source (0600 stays), a target with the same
    // bits, and a target that does not exist yet.
    put(from + "/kept", "new", 0644);
    put(to + "/kept", "old", 0600);
    put(from + "/tool", "#!", 0755);
    put(to + "/tool", "old", 0755);
    put(from + "/fresh", "fresh", 0750);
    for (const char* name : {"kept", "tool", "fresh"}) {
      const std::string p = from + "/" + name;
      // utimensat takes the access time first, then the modification time. They lie 500 seconds
      // apart so that swapping them on the way would be noticed.
      const timespec times[2] = {{1'000'000'500, 0}, {1'000'000'000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    auto r = run(d, {from + "/kept", from + "/tool", from + "/fresh"}, to, OnConflict::Overwrite, keep);
    ASSERT_TRUE(r) << fmt_ssh_error(r.error());
    struct stat st{};
    for (const char* name : {"kept", "tool", "fresh"}) {
      ASSERT_EQ(::stat((to + "/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000) << name;
      EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'500) << name;
    }
    ASSERT_EQ(::stat((to + "/kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((to + "/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((to + "/fresh").c_str(), &st), 0);
    // A new file: the source's bits between servers, the default of new files otherwise.
    if (d == D::Between) EXPECT_EQ(st.st_mode & 07777, 0750u);
    else EXPECT_EQ(st.st_mode & 0111, 0u);

    // The same file once more with default options: the copy gets a date of its own, although the
    // target from the first run carried the kept one.
    auto plain = run(d, {from + "/fresh"}, to);
    ASSERT_TRUE(plain);
    ASSERT_EQ(::stat((to + "/fresh").c_str(), &st), 0);
    EXPECT_NE(st.st_mtim.tv_sec, 1'000'000'000) << "dates not kept";
  }
}

// A file open to its owner only is never wider open at the other end: not once copied, not
// over a file that was, and not while it arrives (a cut connection leaves the partial file).
TEST_F(Engines, OwnerOnlyFilesStayOwnerOnlyFromTheFirstByte) {
  ASSERT_TRUE(ready());
  // lstat judges the entry itself and not what a link points to. A missing file answers 07777, so
  // the checks for narrow modes fail on it instead of passing.
  const auto mode_of = [](const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  for (D d : kDirections) {
    SCOPED_TRACE(name_of(d));
    make_roots(d);
    const std::string from = source_root(d), to = target_root(d);
    // One file is new at the target, the other lands on a file open to others (0644), whose wider
    // bits must not survive.
    put(from + "/secret", "token", 0600);
    put(from + "/over", "new", 0600);
    put(to + "/over", "old", 0644);
    auto r = run(d, {from + "/secret", from + "/over"}, to);
    ASSERT_TRUE(r) << fmt_ssh_error(r.error());
    EXPECT_EQ(mode_of(to + "/secret"), 0600u);
    EXPECT_EQ(mode_of(to + "/over"), 0600u);

    // 4 MiB, so a connection cut after 1000000 bytes ends in the middle of the copy. Resume is on
    // in that run because the partial file has to remain to be looked at.
    put(from + "/big", std::string(4 << 20, 'b'), 0600);
    rules("cut 1000000\n");
    auto cut = run(d, {from + "/big"}, to, OnConflict::Overwrite, {0, false, true});
    rules("");
    EXPECT_FALSE(cut);
    const std::string partial = partial_path(to + "/big");
    ASSERT_TRUE(fs::exists(partial));
    // Just the bits of group and others are checked; the owner's bits are left open.
    EXPECT_EQ(mode_of(partial) & 077, 0u) << std::oct << mode_of(partial);
  }
}

// A download keeps the mode of the local file it replaces, yet never opens it to others more
// than the server's file is, from the first byte on.
TEST_F(Engines, ADownloadKeepsTheModeOfTheFileItReplaces) {
  ASSERT_TRUE(ready());
  const auto mode_of = [](const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  // The owner's bits come from the local file, those of group and others from what both files
  // allow. For "a script here": 0755 gives the owner 7, and 5 and 5 masked by the server's 4 and 4
  // leave 0744.
  struct Case {
    const char* name;
    mode_t remote, local, kept;
  } cases[] = {
      {"private here", 0644, 0600, 0600},
      {"a script on both", 0755, 0750, 0750},
      {"a script here", 0644, 0755, 0744},
      {"group-writable here", 0664, 0660, 0660},
      {"narrower there", 0640, 0664, 0640},
      {"private there", 0600, 0644, 0600},
  };
  make_roots(D::Download);
  const std::string from = source_root(D::Download), to = target_root(D::Download);
  std::vector<std::string> sources;
  for (const auto& c : cases) {
    put(from + "/" + c.name, "new", c.remote);
    put(to + "/" + c.name, "old", c.local);
    sources.push_back(from + "/" + c.name);
  }
  auto r = run(D::Download, sources, to);
  ASSERT_TRUE(r) << fmt_ssh_error(r.error());
  for (const auto& c : cases) {
    EXPECT_EQ(read_text(to + "/" + c.name), "new") << c.name;
    EXPECT_EQ(mode_of(to + "/" + c.name), c.kept) << c.name << ": " << std::oct << mode_of(to + "/" + c.name);
  }

  // Cut midway: the partial file already has the kept bits.
  put(from + "/big", std::string(4 << 20, 'b'), 0644);
  // The replaced file is narrower than the source, so a partial file made with the source's 0644
  // would be seen at once.
  put(to + "/big", "old", 0600);
  rules("cut 1000000\n");
  auto cut = run(D::Download, {from + "/big"}, to, OnConflict::Overwrite, {0, false, true});
  rules("");
  EXPECT_FALSE(cut);
  EXPECT_EQ(mode_of(partial_path(to + "/big")), 0600u);
  // The new content goes to the partial file, so a copy that breaks off leaves the old file whole.
  EXPECT_EQ(read_text(to + "/big"), "old");
}

// A server that stops sending before the size it reported (empty DATA where the bytes belong):
// the copy fails with that, and the file it would have replaced stays as it was.
TEST_F(Engines, ACopyShorterThanItsSourceFails) {
  ASSERT_TRUE(ready());
  const std::string source = pattern(4006, 3);
  // The source of an upload is a local file, so empty DATA replies can shorten just these two
  // directions.
  for (D d : {D::Download, D::Between}) {
    for (const char* rule : {"empty-data\n", "empty-data-from 2\n"}) {
      SCOPED_TRACE(std::string(name_of(d)) + " " + rule);
      make_roots(d);
      const std::string from = source_root(d) + "/config.php", to = target_root(d) + "/config.php";
      // The first rule is tried on a small file of 4006 bytes; the second, which starts later,
      // gets 600000 bytes so that some data arrives before the empty replies.
      put(from, rule == std::string("empty-data\n") ? source : pattern(600'000, 4));
      put(to, "kept", 0600);
      rules(rule);
      auto r = run(d, {from}, target_root(d));
      rules("");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, SshError::Kind::Sftp);
      // The error names the source's path, not the target's, since it is the reading side that
      // came up short.
      EXPECT_TRUE(r.error().text.starts_with("Failure: " + from + ": the read ended after ")) << r.error().text;
      EXPECT_EQ(read_text(to), "kept");
      EXPECT_FALSE(fs::exists(partial_path(to)));
    }
  }
  // Whole again once the server sends it all.
  make_roots(D::Download);
  put(source_root(D::Download) + "/config.php", source);
  ASSERT_TRUE(run(D::Download, {source_root(D::Download) + "/config.php"}, target_root(D::Download)));
  EXPECT_EQ(read_text(target_root(D::Download) + "/config.php"), source);
}

TEST_F(Engines, UploadWritesTheDestinationWhereNoPartialFileCanBeMade) {
  ASSERT_TRUE(ready());
  // Permission bits do not stop root, so the read-only folder below would not keep the partial
  // file from being made.
  if (sshd_.user() == "root") GTEST_SKIP() << "the server's user passes every permission";
  make_roots(D::Upload);
  const std::string to = target_root(D::Upload) + "/ro";
  put(source_root(D::Upload) + "/f", "the new content");
  // The file is writable for everyone while its folder becomes 0555: no entry can be added or
  // renamed there, but the existing file can still be written in place.
  put(to + "/f", "old", 0666);
  ::chmod(to.c_str(), 0555);
  // The folder is made writable again right after the run, before an ASSERT can leave the test, so
  // that its contents can be removed.
  auto r = run(D::Upload, {source_root(D::Upload) + "/f"}, to, OnConflict::Overwrite, {0, false, true});
  ::chmod(to.c_str(), 0755);
  ASSERT_TRUE(r) << fmt_ssh_error(r.error());
  EXPECT_EQ(read_text(to + "/f"), "the new content");
  EXPECT_EQ(r->bytes, 15u);
}

TEST_F(Engines, PartialFilesAndResume) {
  ASSERT_TRUE(ready());
  constexpr std::size_t kSize = 300'000;
  const std::string source = pattern(kSize);
  struct Case {
    const char* name;
    std::string partial;  // what lies in the partial file first; "link" plants a link
    bool resumes;
  };
  // Each partial file is judged by its size and its last 65536 bytes. "Another tail" has a fitting
  // size of 200000 and differs in its last 10 bytes alone, which must be enough to start over.
  const Case cases[] = {
      {"empty partial starts over", "", false},
      {"larger than the source starts over", source + "more", false},
      {"another tail starts over", source.substr(0, 200'000 - 10) + std::string(10, 'z'), false},
      {"matching head resumes", source.substr(0, 200'000), true},
      {"whole and matching: no data, renamed", source, true},
      {"a planted link is replaced, never followed", "link", false},
  };
  for (D d : kDirections) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(d)) + ": " + c.name);
      make_roots(d);
      const std::string from = source_root(d) + "/big.bin", to = target_root(d) + "/big.bin";
      const std::string partial = target_root(d) + "/.big.bin.kiv-code-tmp";
      const std::string victim = tmp_.path() + "/victim";
      put(from, source);
      if (std::string_view(c.partial) == "link") {
        // Writable by everyone, so a copy that followed the link would succeed in writing and be
        // caught by the check of this content.
        write_text(victim, "keep me", 0666);
        fs::create_symlink(victim, partial);
      } else {
        put(partial, c.partial);
      }
      const std::size_t mark = log_size();
      auto r = run(d, {from}, target_root(d), OnConflict::Overwrite, {0, false, true});
      ASSERT_TRUE(r) << fmt_ssh_error(r.error());
      // The result counts the whole file even when most of it was there already; the savings show
      // in the proxy's log alone.
      EXPECT_EQ(r->bytes, kSize);
      // Compared inside EXPECT_TRUE, so a mismatch does not print 300000 bytes of binary data.
      EXPECT_TRUE(read_text(to) == source);
      EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
      if (std::string_view(c.partial) == "link") {
        EXPECT_EQ(read_text(victim), "keep me");
      }
      // What crossed the wire: the tail check and the rest, or the whole file (an upload
      // reads local files, a copy between servers reads and writes).
      const std::uint64_t whole = d == D::Between ? 2 * kSize : kSize;
      const std::uint64_t moved = d == D::Download ? 0 : moved_since(mark);
      if (d != D::Download) {
        if (c.resumes) {
          // With 200000 bytes present, an upload moves 100000 + 65536 = 165536 bytes and a copy
          // between servers twice that, 331072. With the whole file present the rest is 0 and just
          // the tail check remains.
          const std::uint64_t rest = kSize - c.partial.size();
          const std::uint64_t tail = d == D::Between ? 2 * 65'536 : 65'536;
          EXPECT_EQ(moved, (d == D::Between ? 2 * rest : rest) + tail);
        } else {
          // A lower bound, because a run that starts over may have read a tail for the check
          // first.
          EXPECT_GE(moved, whole);
        }
      } else {
        const std::uint64_t data = moved_since(mark);
        if (c.resumes) EXPECT_EQ(data, kSize - c.partial.size() + 65'536);
        else EXPECT_GE(data, kSize);
      }
      if (c.resumes) {
        ASSERT_FALSE(progress_.empty());
        // The first message reports nothing done, so the resumed part is looked for in the second.
        EXPECT_EQ(progress_[1].bytes_done, c.partial.size()) << "the partial part counts as done";
      }
      // The victim lies outside both roots, where make_roots would not remove it.
      if (std::string_view(c.partial) == "link") fs::remove(victim);
    }
  }
}

// On a long round trip the windows widen; a connection cut mid-window leaves a partial file
// that a resumed run continues from exactly its end.
TEST_F(Engines, ACutInAWideWindowResumesExactly) {
  ASSERT_TRUE(ready());
  constexpr std::size_t kSize = 12'000'000;
  const std::string source = pattern(kSize, 5);
  for (D d : kDirections) {
    SCOPED_TRACE(name_of(d));
    make_roots(d);
    const std::string from = source_root(d) + "/w.bin", to = target_root(d) + "/w.bin";
    const std::string partial = target_root(d) + "/.w.bin.kiv-code-tmp";
    put(from, source);
    rules("delay 25\ncut 6000000\n");
    auto cut = run(d, {from}, target_root(d), OnConflict::Overwrite, {0, false, true});
    ASSERT_FALSE(cut);
    rules("");
    ASSERT_TRUE(fs::exists(partial));
    // Where the cut falls within the window varies, so the expectations below are computed from
    // the size found.
    const std::uint64_t kept = fs::file_size(partial);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, kSize);
    // Requests of one window are in flight together. Had a later block been kept without an
    // earlier one, the file would hold a gap, and resuming from its size would keep that gap.
    EXPECT_TRUE(read_text(partial) == source.substr(0, kept)) << "the partial file holds a head of the source";
    const std::size_t mark = log_size();
    auto again = run(d, {from}, target_root(d), OnConflict::Overwrite, {0, false, true});
    ASSERT_TRUE(again) << fmt_ssh_error(again.error());
    EXPECT_TRUE(read_text(to) == source);
    // Only the rest and the tail check crossed the wire (twice for a copy between servers).
    const std::uint64_t rest = kSize - kept, tail = std::min<std::uint64_t>(kept, 65'536);
    EXPECT_EQ(moved_since(mark), d == D::Between ? 2 * (rest + tail) : rest + tail);
  }
}

TEST_F(Engines, CancelRemovesThePartialFileAFailureLeavesItOnlyWithResume) {
  ASSERT_TRUE(ready());
  const std::string source = pattern(2'000'000, 7);
  for (D d : kDirections) {
    for (bool resume : {false, true}) {
      for (bool cancel_it : {true, false}) {
        SCOPED_TRACE(std::string(name_of(d)) + (resume ? " resume" : " no resume") + (cancel_it ? " cancel" : " failure"));
        make_roots(d);
        const std::string from = source_root(d) + "/f.bin", partial = target_root(d) + "/.f.bin.kiv-code-tmp";
        put(from, source);
        std::atomic<bool> cancel{false};
        if (cancel_it) {
          // The flag is raised from inside the copy after 300000 of 2000000 bytes, so the partial
          // file already exists when the engine notices it.
          on_progress_ = [&](const TransferProgress& p) {
            if (p.bytes_done > 300'000) cancel.store(true);
          };
        } else {
          // The copy's data requests fail after a few, as a broken server would.
          rules(d == D::Download ? "fail 5 5\n" : "fail 6 20\n");
        }
        auto r = run(d, {from}, target_root(d), OnConflict::Overwrite, {0, false, resume}, &cancel);
        // The hook refers to this round's cancel flag, which goes out of scope at the end of the
        // loop body.
        on_progress_ = nullptr;
        rules("");
        ASSERT_FALSE(r);
        if (cancel_it) EXPECT_EQ(r.error(), SshError::cancelled());
        else EXPECT_EQ(r.error().kind, SshError::Kind::Sftp);
        // Of the four combinations just one keeps the partial file, a failure with resume on. A
        // cancel removes it even with resume, and without resume a failure does too.
        EXPECT_EQ(fs::exists(partial), resume && !cancel_it);
        // Whatever the reason for stopping, an incomplete copy must not appear under the final
        // name.
        EXPECT_FALSE(fs::exists(target_root(d) + "/f.bin"));
      }
    }
  }
}

}  // namespace
}  // namespace core::ssh::transfer
