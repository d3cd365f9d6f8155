// The transfer commands through the dispatcher on the test sshd, logged in twice for copies
// between servers: the job's answer and progress channel, argument refusals, offline ids,
// cancel by id, resume after a real cut (the test proxy ends the SFTP stream midway), the
// pre-flight check, and the drag-out fetch with its private root, size limit and sweep.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "app/ssh/transfer_commands.h"
#include "app/tests/ssh_fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using core::ssh::testing::read_text;
using core::ssh::testing::run_text;
using core::ssh::testing::write_text;

// Answers the 32 raw digest bytes, not hex text, which is enough for comparing.
std::string sha256(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

// Fills n bytes with the same pseudo-random sequence on every run. The top byte is taken because
// the low bits of such a generator repeat after a short period; with varied data, a block resumed
// at the wrong offset changes the hash.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Drives the transfer commands with two logins, "srv" and "two", on the same test server, so a
// copy between connections reads and writes the same home. args() builds a complete request,
// transfer() sends it and gathers the answer with its progress messages, and put() creates source
// files on either side. The temporary folder is redirected into the test's own directory, where
// the drag-out tests look for their root.
class SshTransfer : public testing::SshTest {
 protected:
  explicit SshTransfer(core::ssh::testing::SshdOptions options = {}) : SshTest(options) {
    tmp_ = dir_.path() + "/tmp";
    fs::create_directories(tmp_);
    // Only TMPDIR is replaced; other names still come from the process environment. The hook reads
    // tmp_ when it is called, so tmp_ must stay set.
    ssh.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "TMPDIR") return tmp_;
      const char* v = ::getenv(name);
      return v ? std::optional<std::string>(v) : std::nullopt;
    };
    if (!sshd_.ok()) return;
    trust();
    for (const char* id : {"srv", "two"}) {
      auto r = connect(spec(id));
      EXPECT_TRUE(r) << r.failure_text();
    }
    local_ = dir_.path() + "/local";
    fs::create_directories(local_);
  }
  std::string home(const std::string& name = "") const { return sshd_.home() + (name.empty() ? "" : "/" + name); }
  void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    write_text(path, text, mode);
    // Hands over the whole home, because create_directories may have made parent folders as well.
    // Folders a test creates before calling put() are covered by the same call.
    sshd_.give(home());
  }
  struct Transfer {
    testing::Answered answer;
    std::vector<json> progress;
  };
  json args(const std::string& job, const std::string& direction, const std::vector<std::string>& sources,
            const std::string& target, json extra = json::object()) {
    json a = {{"job", job},       {"connection", "srv"},         {"direction", direction}, {"sources", sources},
              {"target", target}, {"onConflict", "overwrite"}, {"targetConnection", "two"}, {"options", nullptr}};
    // Replaces whole top-level values and does not merge them: an extra "options" object takes the
    // place of the default null.
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }
  Transfer transfer(json a) {
    // A new channel number per transfer keeps the progress of one job apart from that of the
    // others in the same test.
    const std::uint32_t channel = ++channel_;
    a["progress"] = "__CHANNEL__:" + std::to_string(channel);
    Transfer t;
    framework::Call c = testing::json_call("ssh_transfer", a);
    // The call has to be bound to the page before it is sent, or the progress messages would not
    // be recorded there.
    page_.bind(c);
    t.answer = harness_.call(std::move(c), std::chrono::seconds(180));
    // Messages sent before the answer may still be on their way to the page.
    page_.wait_for([&] { return false; }, std::chrono::milliseconds(50));
    for (const auto& m : page_.copy(channel)) t.progress.push_back(m.value);
    return t;
  }
  // Adds up the file bytes the proxy logged after the offset `from`. "DATA" lines count bytes read
  // and "REQ 6" lines bytes written, 6 being SFTP's packet type for a write: "DATA 100" and "REQ 6
  // 50" together give 150.
  std::uint64_t moved_since(std::size_t from) {
    const std::string log = read_text(sshd_.proxy_log()).substr(from);
    std::uint64_t n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("DATA ")) n += std::stoull(line.substr(5));
      if (line.starts_with("REQ 6 ")) n += std::stoull(line.substr(6));
    }
    return n;
  }

  std::string tmp_, local_;
};

TEST_F(SshTransfer, DownloadAnswersTheResultAndSendsProgress) {
  ASSERT_TRUE(sshd_.ok());
  put(home("src/a.txt"), "alpha");
  put(home("src/sub/b.txt"), "be");
  // The trailing slash must not change the target, which is still "src" inside the local folder.
  // The unknown option "other" is ignored, not refused.
  auto t = transfer(args("j1", "download", {home("src/")}, local_, {{"options", {{"keepDates", true}, {"other", 1}}}}));
  ASSERT_TRUE(t.answer) << t.answer.failure_text();
  // Two folders are src and src/sub, and seven bytes are "alpha" plus "be". Comparing dumped text
  // also fixes the order of the keys.
  EXPECT_EQ(t.answer.text(),
            json({{"files", 2}, {"folders", 2}, {"bytes", 7}, {"skipped", 0}, {"targets", {local_ + "/src"}}}).dump());
  ASSERT_GE(t.progress.size(), 3u);
  // The first message already has the totals, with nothing done and no current file; the last one
  // must reach them and name the last file.
  EXPECT_EQ(t.progress.front().dump(),
            json({{"filesTotal", 2}, {"filesDone", 0}, {"bytesTotal", 7}, {"bytesDone", 0}, {"current", ""}}).dump());
  EXPECT_EQ(t.progress.back().dump(), json({{"filesTotal", 2}, {"filesDone", 2}, {"bytesTotal", 7}, {"bytesDone", 7},
                                            {"current", local_ + "/src/sub/b.txt"}})
                                          .dump());
  EXPECT_EQ(read_text(local_ + "/src/sub/b.txt"), "be");
  // Jobs run on other threads, so the table is read under its lock. A finished job must have taken
  // itself out.
  std::lock_guard lock(ssh.transfers_mutex);
  EXPECT_TRUE(ssh.transfers.empty());
}

TEST_F(SshTransfer, BetweenTwoConnectionsAndTheirRefusals) {
  ASSERT_TRUE(sshd_.ok());
  put(home("one/f"), "from one");
  fs::create_directories(home("other"));
  sshd_.give(home());
  auto t = transfer(args("j2", "between", {home("one/f")}, home("other")));
  ASSERT_TRUE(t.answer) << t.answer.failure_text();
  EXPECT_EQ(read_text(home("other/f")), "from one");

  const auto error = [&](json a) { return testing::TerminalTest::error_of(transfer(std::move(a)).answer); };
  // A null target and an unknown one are told apart: the first has no id to name, so its detail is
  // null.
  EXPECT_EQ(error(args("j3", "between", {home("one/f")}, home("other"), {{"targetConnection", nullptr}})),
            json({{"zova", "ssh.offline"}, {"message", "no target server"}, {"detail", nullptr}}));
  EXPECT_EQ(error(args("j4", "between", {home("one/f")}, home("other"), {{"targetConnection", "gone"}})),
            json({{"zova", "ssh.offline"}, {"message", "not connected: gone"}, {"detail", "gone"}}));
  EXPECT_EQ(error(args("j5", "upload", {home("one/f")}, home("other"), {{"connection", "nope"}})),
            json({{"zova", "ssh.offline"}, {"message", "not connected: nope"}, {"detail", "nope"}}));
  EXPECT_EQ(error(args("j6", "download", {home("missing")}, local_))["zova"], "ssh.sftp");

  struct Refused {
    json extra;
    std::string says;
  };
  // One argument at a time gets a wrong type, a value out of range or an unknown variant. Only a
  // telling part of the message is compared, enough to show which argument was refused.
  for (const Refused& r : {Refused{{{"options", {{"limitKbps", -1}}}}, "expected u64"},
                           Refused{{{"options", {{"limitKbps", 1.5}}}}, "options"},
                           Refused{{{"options", {{"resume", "yes"}}}}, "options"},
                           Refused{{{"options", "fast"}}, "struct TransferOptions"},
                           Refused{{{"direction", "sideways"}}, "unknown variant `sideways`"},
                           Refused{{{"onConflict", "merge"}}, "unknown variant `merge`"},
                           Refused{{{"sources", "one"}}, "sources"}}) {
    auto answer = transfer(args("j7", "upload", {local_}, home("other"), r.extra)).answer;
    ASSERT_FALSE(answer) << r.extra.dump();
    EXPECT_NE(answer.failure_text().find(r.says), std::string::npos) << answer.failure_text();
  }
}

TEST_F(SshTransfer, CancelStopsTheJobMidFile) {
  ASSERT_TRUE(sshd_.ok());
  put(local_ + "/big.bin", pattern(4 << 20));
  fs::create_directories(home("in"));
  sshd_.give(home());
  // Cancelling a job that does not exist is not an error.
  EXPECT_EQ(call("ssh_transfer_cancel", {{"job", "nobody"}}).text(), "null");

  const std::uint32_t channel = ++channel_;
  // 4 MiB at 256 KiB/s takes about 16 seconds, which leaves time to cancel in the middle of the
  // file.
  json a = args("slow", "upload", {local_ + "/big.bin"}, home("in"), {{"options", {{"limitKbps", 256}, {"resume", true}}}});
  a["progress"] = "__CHANNEL__:" + std::to_string(channel);
  // The call blocks until the job ends, so it runs on its own thread while this one watches the
  // progress. If an assertion leaves the test early, the future's destructor waits for the job
  // before `a` and `channel` go away.
  auto running = std::async(std::launch::async, [&] { return call("ssh_transfer", a); });
  const auto started = [&] {
    for (const auto& m : page_.copy(channel))
      if (m.value["bytesDone"].get<std::uint64_t>() > 0) return true;
    return false;
  };
  // Waits up to 20 seconds (400 times 50 ms) for the first moved bytes; cancelling earlier would
  // not test a half-written file.
  for (int i = 0; i < 400 && !started(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(started());
  EXPECT_TRUE(fs::exists(home("in/.big.bin.kiv-code-tmp")));
  EXPECT_EQ(call("ssh_transfer_cancel", {{"job", "slow"}}).text(), "null");
  auto answer = running.get();
  EXPECT_EQ(testing::TerminalTest::error_of(answer),
            json({{"zova", "ssh.cancelled"}, {"message", "cancelled"}, {"detail", nullptr}}));
  EXPECT_FALSE(fs::exists(home("in/.big.bin.kiv-code-tmp"))) << "cancel removes it even with resume";
  EXPECT_FALSE(fs::exists(home("in/big.bin")));
  std::lock_guard lock(ssh.transfers_mutex);
  EXPECT_FALSE(ssh.transfers.contains("slow"));
}

TEST_F(SshTransfer, ShutDownStopsAJobWaitingOnItsRateLimit) {
  ASSERT_TRUE(sshd_.ok());
  put(local_ + "/big.bin", pattern(1 << 20));
  fs::create_directories(home("in"));
  sshd_.give(home());
  const std::uint32_t channel = ++channel_;
  // 1 KiB/s: the first chunk alone would wait more than four minutes.
  json a = args("limited", "upload", {local_ + "/big.bin"}, home("in"), {{"options", {{"limitKbps", 1}}}});
  a["progress"] = "__CHANNEL__:" + std::to_string(channel);
  auto running = std::async(std::launch::async, [&] { return call("ssh_transfer", a); });
  // Shutting down before the job is in the table would miss it, so the loop below waits for the
  // entry and for a first progress message.
  const auto registered = [&] {
    std::lock_guard lock(ssh.transfers_mutex);
    return ssh.transfers.contains("limited");
  };
  for (int i = 0; i < 400 && (!registered() || page_.copy(channel).empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(registered());
  // Past the first chunk, into the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto before = std::chrono::steady_clock::now();
  ssh.shut_down();
  const auto answer = running.get();
  // The bound is generous for a slow machine yet far below the wait that the rate limit alone
  // would cause.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(25)) << "not the four-minute wait";
  // Shutdown stops the job and the connection, and the job may notice either first, so both codes
  // are accepted.
  const std::string zova = testing::TerminalTest::error_of(answer)["zova"];
  EXPECT_TRUE(zova == "ssh.cancelled" || zova == "ssh.sftp") << zova;
}

// Places the test proxy in the SFTP stream. Its rules file decides what happens: "cut N" ends the
// stream after N bytes, and an empty file lets everything through.
class SshTransferCut : public SshTransfer {
 protected:
  SshTransferCut() : SshTransfer(core::ssh::testing::SshdOptions{.sftp = true, .config = {}, .proxy = true}) {}
  void rules(const std::string& text) { write_text(sshd_.rules(), text, 0666); }
};

// 8 MiB cut after 3 MiB, so that the test stays short on a slow machine.
TEST_F(SshTransferCut, ResumeAfterACutMovesOnlyTheRest) {
  ASSERT_TRUE(sshd_.ok());
  constexpr std::size_t kSize = 8 << 20, kCut = 3 << 20;
  const std::string data = pattern(kSize);
  for (const std::string direction : {"upload", "download", "between"}) {
    SCOPED_TRACE(direction);
    const std::string from = direction == "upload" ? local_ + "/from" : home("from");
    const std::string to = direction == "download" ? local_ + "/to" : home("to");
    // Clears what the previous direction left behind: "upload" and "between" share the remote
    // target, "download" and "between" the remote source. A finished big.bin would otherwise
    // already be there.
    fs::remove_all(from);
    fs::remove_all(to);
    // Made before put(), whose hand-over of the home then includes the target folder.
    fs::create_directories(to);
    put(from + "/big.bin", data);
    const json resume = {{"options", {{"resume", true}}}};
    rules("cut " + std::to_string(kCut) + "\n");
    auto cut = transfer(args("cut", direction, {from + "/big.bin"}, to, resume));
    // The rule must be gone before the second attempt, which would be cut as well.
    rules("");
    ASSERT_FALSE(cut.answer);
    const std::string partial = to + "/.big.bin.kiv-code-tmp";
    ASSERT_TRUE(fs::exists(partial)) << "a cut leaves the partial file with resume";
    const std::uint64_t had = fs::file_size(partial);
    EXPECT_GT(had, 0u);
    // The partial file may be shorter than the cut, as bytes on their way can be lost, but not
    // longer.
    EXPECT_LE(had, kCut);

    // The log's length at this point is the start for moved_since(), so the first attempt's
    // traffic is not counted.
    const std::size_t mark = read_text(sshd_.proxy_log()).size();
    auto again = transfer(args("again", direction, {from + "/big.bin"}, to, resume));
    ASSERT_TRUE(again.answer) << again.answer.failure_text();
    EXPECT_EQ(again.answer.json()["bytes"], kSize);
    // Compares hashes inside EXPECT_TRUE, so a mismatch does not print megabytes of data.
    EXPECT_TRUE(sha256(read_text(to + "/big.bin")) == sha256(data));
    EXPECT_FALSE(fs::exists(partial));
    const std::uint64_t rest = kSize - had;
    // The resumed run may move the missing rest plus 64 KiB, and a copy between servers both
    // amounts twice, once read and once written. With 3 MiB already there, the rest is 5,242,880
    // bytes, so the sum is 5,308,416 for one direction and 10,616,832 for "between".
    const std::uint64_t expected = direction == "between" ? 2 * rest + 2 * 65'536 : rest + 65'536;
    EXPECT_EQ(moved_since(mark), expected);
    ASSERT_GE(again.progress.size(), 2u);
    // The resumed part counts as done from the file's start on (the throttle may drop that
    // very message, not the count).
    EXPECT_GE(again.progress[1]["bytesDone"].get<std::uint64_t>(), had);
  }
}

TEST_F(SshTransferCut, WithoutResumeACutLeavesNoLocalPartialFile) {
  ASSERT_TRUE(sshd_.ok());
  put(home("from/big.bin"), pattern(2 << 20));
  // Well inside the 2 MiB file, so the cut comes after some data has been written locally.
  rules("cut 500000\n");
  auto cut = transfer(args("cut", "download", {home("from/big.bin")}, local_));
  rules("");
  ASSERT_FALSE(cut.answer);
  EXPECT_FALSE(fs::exists(local_ + "/.big.bin.kiv-code-tmp"));
  EXPECT_FALSE(fs::exists(local_ + "/big.bin"));
}

TEST_F(SshTransfer, CheckNamesWhatExistsAtTheDestination) {
  ASSERT_TRUE(sshd_.ok());
  fs::create_directories(local_ + "/a");
  fs::create_directories(home("www/site"));
  fs::create_directories(home("locked/secret"));
  sshd_.give(home());
  const auto check = [&](json a) {
    auto r = call("ssh_transfer_check", a);
    EXPECT_TRUE(r) << r.failure_text();
    return r ? r.json() : json();
  };
  // A download looks only at the local target, so the check works although "offline" is not
  // connected. The source's trailing slash is dropped: "/srv/a/" is reported as "a", and "/srv/b"
  // is left out as it does not exist there.
  EXPECT_EQ(check({{"connection", "offline"}, {"direction", "download"}, {"sources", {"/srv/a/", "/srv/b"}},
                   {"target", local_}, {"targetConnection", nullptr}}),
            json({"a"}));
  for (const std::string& target : {home("www"), home("www/")})
    EXPECT_EQ(check({{"connection", "srv"}, {"direction", "upload"}, {"sources", {"/home/u/site/", "/home/u/new"}},
                     {"target", target}, {"targetConnection", nullptr}}),
              json({"site"}));
  // Between servers, the target connection is the one that is searched.
  EXPECT_EQ(check({{"connection", "srv"}, {"direction", "between"}, {"sources", {"/x/site", "/x/none"}},
                   {"target", home("www")}, {"targetConnection", "two"}}),
            json({"site"}));
  // Permission bits do not stop root, so the case can only be shown with an ordinary user.
  if (sshd_.user() != "root") {
    ::chmod(home("locked").c_str(), 0);
    EXPECT_EQ(check({{"connection", "srv"}, {"direction", "upload"}, {"sources", {"/x/secret"}},
                     {"target", home("locked")}, {"targetConnection", nullptr}}),
              json::array())
        << "a permission error counts as absent";
    ::chmod(home("locked").c_str(), 0755);
  }
  // The check treats a missing target as an empty id, so its message ends after the colon, unlike
  // the "no target server" of the transfer itself.
  auto offline = call("ssh_transfer_check", {{"connection", "srv"}, {"direction", "between"}, {"sources", {"/x"}},
                                             {"target", "/"}, {"targetConnection", nullptr}});
  EXPECT_EQ(testing::TerminalTest::error_of(offline),
            json({{"zova", "ssh.offline"}, {"message", "not connected: "}, {"detail", ""}}));
}

// Calls the drag-out fetch and looks at the folders it leaves in its private root below the
// redirected TMPDIR.
class SshDrag : public SshTransfer {
 protected:
  // Must give the same path as the command itself, user id included, because some tests plant
  // things there before the first fetch.
  std::string root() const { return tmp_ + "/kiv-code-drag-" + std::to_string(::getuid()); }
  testing::Answered drag(std::vector<std::string> paths, const std::string& id = "srv") {
    // 200 MiB through SFTP takes a while on a loaded machine.
    framework::Call c = testing::json_call("ssh_drag_prepare", {{"id", id}, {"paths", paths}});
    page_.bind(c);
    return harness_.call(std::move(c), std::chrono::seconds(180));
  }
  // Throws if the root does not exist, so a fetch must have created it first.
  std::vector<fs::path> folders() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root())) out.push_back(e.path());
    return out;
  }
};

TEST_F(SshDrag, FetchesIntoAFreshFolderOfAPrivateRoot) {
  ASSERT_TRUE(sshd_.ok());
  put(home("d/notes.txt"), "notes");
  put(home("d/tree/x"), "x");
  const std::string p = home("d/notes.txt");
  // A fixed time in the past, so that a kept date cannot be confused with the moment of the copy.
  const timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  auto r = drag({home("d/notes.txt"), home("d/tree/")});
  ASSERT_TRUE(r) << r.failure_text();
  const json paths = r.json();
  ASSERT_EQ(paths.size(), 2u);
  // Both results must share one new folder directly below the root.
  const fs::path folder = fs::path(paths[0].get<std::string>()).parent_path();
  EXPECT_EQ(folder.parent_path(), fs::path(root())) << "TMPDIR honoured";
  EXPECT_EQ(paths[1], (folder / "tree").string());
  EXPECT_EQ(read_text(paths[0]), "notes");
  EXPECT_EQ(read_text((folder / "tree/x").string()), "x");
  struct stat st{};
  ASSERT_EQ(::stat(paths[0].get<std::string>().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000) << "remote times kept";
  // lstat looks at the root itself and would not follow a link in its place.
  ASSERT_EQ(::lstat(root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(testing::TerminalTest::error_of(drag({home("d/missing")}))["zova"], "ssh.sftp");
  EXPECT_EQ(testing::TerminalTest::error_of(drag({}, "gone"))["zova"], "ssh.offline");

  // Calls at the same moment each get a folder of their own.
  const std::size_t before = folders().size();
  std::vector<std::future<testing::Answered>> calls;
  // An empty list still makes a folder and answers "[]", which makes it a cheap way to have four
  // calls race for a name.
  for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [&] { return drag({}); }));
  for (auto& c : calls) EXPECT_EQ(c.get().text(), "[]");
  EXPECT_EQ(folders().size(), before + 4);
}

TEST_F(SshDrag, SizeLimit) {
  ASSERT_TRUE(sshd_.ok());
  fs::create_directories(home("big"));
  // truncate makes sparse files, so the size costs hardly any disk space. The limit applies to the
  // sum: limit - 1 plus 1 byte just fits, and limit - 1 plus 2 bytes is one too many.
  run_text("truncate -s " + std::to_string(ssh::kDragLimit - 1) + " '" + home("big/a") + "'");
  run_text("truncate -s 1 '" + home("big/b") + "'");
  sshd_.give(home());
  auto fits = drag({home("big/")});
  ASSERT_TRUE(fits) << fits.failure_text();
  EXPECT_EQ(fs::file_size(fs::path(fits.json()[0].get<std::string>()) / "a"), ssh::kDragLimit - 1);
  // Takes away the folder of the successful fetch, so the emptiness check at the end speaks only
  // of the refused one.
  fs::remove_all(fs::path(fits.json()[0].get<std::string>()).parent_path());

  run_text("truncate -s 2 '" + home("big/b") + "'");
  EXPECT_EQ(testing::TerminalTest::error_of(drag({home("big/")})),
            json({{"zova", "ssh.dragTooBig"}, {"message", "more than 200 MB"}, {"detail", nullptr}}));
  EXPECT_TRUE(folders().empty()) << "the new folder is gone";
}

TEST_F(SshDrag, SweepRemovesEntriesOlderThanAnHour) {
  ASSERT_TRUE(sshd_.ok());
  // Lets the command create the root, so that it exists before the test adds entries of different
  // ages.
  ASSERT_TRUE(drag({}));
  const std::string r = root();
  fs::create_directories(r + "/old/inner");
  fs::create_directories(r + "/recent");
  write_text(r + "/old-file", "x");
  write_text(dir_.path() + "/target", "kept");
  fs::create_symlink(dir_.path() + "/target", r + "/old-link");
  const auto now = std::chrono::system_clock::now();
  // Both the entries' times and the sweep's clock come from this whole second. "exactly" is
  // therefore 3600 seconds old with no fraction left over.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const auto touch = [&](const std::string& path, long seconds_ago) {
    // Sets the time of a link itself; without the flag, the file it points to would be changed and
    // the link would look new.
    const timespec t[2] = {{secs - seconds_ago, 0}, {secs - seconds_ago, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
  };
  const std::chrono::system_clock::time_point at{std::chrono::seconds(secs)};
  fs::create_directories(r + "/exactly");
  // The times are set after the contents are made, since creating "inner" renews the modification
  // time of "old".
  touch(r + "/old", 3601);
  touch(r + "/old-file", 3601);
  touch(r + "/old-link", 3601);
  touch(r + "/exactly", 3600);
  touch(r + "/recent", 10);
  ssh::sweep_drag_root(r, std::chrono::seconds(3600), at);
  EXPECT_TRUE(fs::exists(r + "/exactly")) << "exactly an hour old survives";
  ssh::sweep_drag_root(r, std::chrono::seconds(3600), at + std::chrono::milliseconds(1));
  EXPECT_FALSE(fs::exists(r + "/exactly")) << "any fraction more counts";
  EXPECT_FALSE(fs::exists(r + "/old"));
  EXPECT_FALSE(fs::exists(r + "/old-file"));
  // symlink_status asks about the link. A plain exists() would follow it and could not tell a
  // removed link from a missing target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(r + "/old-link")));
  // The sweep must remove the link without following it, so the file outside the root stays.
  EXPECT_EQ(read_text(dir_.path() + "/target"), "kept");
  EXPECT_TRUE(fs::exists(r + "/recent"));
}

TEST_F(SshDrag, ForeignOrPlantedRootIsRefused) {
  ASSERT_TRUE(sshd_.ok());
  fs::create_directories(dir_.path() + "/elsewhere");
  // A link at the root's path would send fetched files elsewhere. The call must fail and leave the
  // link's target empty.
  fs::create_symlink(dir_.path() + "/elsewhere", root());
  auto linked = drag({});
  EXPECT_EQ(testing::TerminalTest::error_of(linked)["zova"], "io");
  EXPECT_TRUE(fs::is_empty(dir_.path() + "/elsewhere"));
  // Removes only the link, making room for a real folder whose mode and owner are then varied one
  // at a time.
  fs::remove(root());
  fs::create_directories(root());
  ::chmod(root().c_str(), 0755);
  EXPECT_EQ(testing::TerminalTest::error_of(drag({}))["zova"], "io") << "open to others";
  ::chmod(root().c_str(), 0700);
  // Only root may give a folder to another user, so this part is left out for ordinary users.
  if (::geteuid() == 0) {
    ::chown(root().c_str(), 1, 1);
    EXPECT_EQ(testing::TerminalTest::error_of(drag({}))["zova"], "io") << "another user's";
    ::chown(root().c_str(), 0, 0);
  }
  // With mode and owner put back, the same folder is accepted, which shows that the refusals came
  // from those two properties.
  EXPECT_TRUE(drag({}));
}

}  // namespace
}  // namespace app
