// Saves of a server's document, through the agent and through SFTP: each writes what the local
// engine writes, a cancel leaves the file whole, a changed file is not overwritten, links and
// folders without write access are written in place, and the agent's failures are command errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "agent_link/exchange.h"
#include "app/tests/large_remote_fixture.h"
#include "base/tests/test_util.h"

namespace app {
namespace {

using json = nlohmann::ordered_json;
using base::testing::read_file;
using testing::names_in;
using testing::query;
using testing::RemoteLarge;
using testing::sample_file;

// Two copies of one body get the same edits, save and replacement, one through the local engine
// and one through the agent, and the files on disk are compared after each step. The copies must
// be separate, because a save changes its file.
TEST_F(RemoteLarge, TheAgentSavesAndReplacesAsTheLocalEngineDoes) {
  const std::string body = sample_file();
  const std::string lp = write("local.txt", body), rp = write("remote.txt", body);
  const std::uint64_t l = ok("large_open", {{"path", lp}})["id"];
  auto remote = open_remote(rp);
  ASSERT_EQ(remote["agent"], true);
  const std::uint64_t r = remote["id"];
  wait_indexed(l);
  wait_indexed(r);
  // A save of an unedited document rewrites nothing locally; the agent is sent the whole file.
  for (auto id : {l, r}) {
    // Bytes 5 to 9 of "first line" are " lin", so the line becomes "firstEDITEDe", two bytes
    // longer. With the nine bytes inserted next, each file grows by 11.
    ok("large_edit", {{"id", id}, {"start", 5}, {"end", 9}, {"text", "EDITED"}, {"continues", false}});
    ok("large_edit", {{"id", id}, {"start", 2'000'000}, {"end", 2'000'000}, {"text", "needle 7\n"}, {"continues", false}});
  }
  EXPECT_EQ(ok("large_save", {{"id", l}}), true);
  EXPECT_EQ(ok("large_save", {{"id", r}}), true);
  EXPECT_EQ(read_file(rp), read_file(lp));
  // The save reopens the remote document on the new file, so its index has to complete again
  // before the two statuses can be equal.
  wait_indexed(r);
  EXPECT_EQ(ok("large_status", {{"id", r}}).dump(), ok("large_status", {{"id", l}}).dump());
  EXPECT_EQ(ok("large_edit_state", {{"id", r}})["modified"], false);
  expect_same_reads(l, r, {0, 20'001});
  // The link must describe the file just written, both in its own size and in the agent's stamp.
  // With the old values a later save would take its own result for a change from outside.
  auto link = large::clone_remote_link(sessions, r);
  ASSERT_TRUE(link && link->agent);
  EXPECT_EQ(link->size, read_file(rp).size());
  EXPECT_EQ(link->agent->stamp.size, read_file(rp).size());

  // The group carries the number over, so "needle 997" becomes "pin 997". The count is checked to
  // be above zero, since two engines that both found nothing would agree as well.
  const json q = query("needle (\\d+)", true);
  auto lc = ok("large_replace_all", {{"id", l}, {"query", q}, {"replacement", "pin $1"}});
  auto rc = ok("large_replace_all", {{"id", r}, {"query", q}, {"replacement", "pin $1"}});
  EXPECT_GT(lc.get<std::uint64_t>(), 0u);
  EXPECT_EQ(rc, lc);
  // No large_save comes before this comparison: a replacement is expected to be in the file when
  // the command answers.
  EXPECT_EQ(read_file(rp), read_file(lp));
  wait_indexed(r);
  expect_same_reads(l, r, {0, 20'001});
  // Find in files' rule (each line by itself) is not the agent's: refused, the file untouched.
  const std::string before = read_file(rp);
  EXPECT_EQ(code("large_replace_all", {{"id", r}, {"query", q}, {"replacement", "x"}, {"lines", true}}),
            "large.remoteReplaceInFiles");
  EXPECT_EQ(read_file(rp), before);
}

// A cancel while the agent writes closes its channel: the file is then either untouched and
// the save answers "save.cancelled", or already replaced and the document reopened on it.
TEST_F(RemoteLarge, ACancelledAgentSaveLeavesTheFileWholeEitherWay) {
  std::string body;
  body.reserve(40u << 20);
  // Forty MiB of short rows give the save enough work for a cancel to arrive while it is still
  // writing.
  for (int i = 0; body.size() < (40u << 20); ++i) body += "row " + std::to_string(i) + "\n";
  const std::string path = write("cancel.txt", body);
  auto o = open_remote(path);
  ASSERT_EQ(o["agent"], true);
  const std::uint64_t id = o["id"];
  wait_indexed(id);
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "HEAD\n"}, {"continues", false}});
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(sshd_.home())) names.insert(e.path().filename().string());
    return names;
  };
  // Taken before the save starts, so that a temporary name left by either outcome shows up as a
  // difference at the end.
  const auto before = listing();
  testing::Answered saved;
  // large_save answers when the save has ended, so it runs on its own thread while this one polls
  // and cancels. The result is written by that thread and read here after join(), which is why it
  // needs no lock.
  std::thread saver([&] { saved = harness_.call(testing::json_call("large_save", {{"id", id}}), std::chrono::seconds(300)); });
  // Waits until some bytes are written, so the cancel meets a save under way. Progress can be null
  // before the save starts and after it ends; if it is never caught in between, the loop runs out
  // and the cancel comes late, which the success branch below allows.
  for (int i = 0; i < 20000; ++i) {
    auto p = ok("large_save_progress", {{"id", id}});
    if (!p.is_null() && p["written"].get<std::uint64_t>() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ok("large_save_cancel", {{"id", id}});
  saver.join();
  const std::string now = read_file(path);
  // Which branch runs depends on timing, but file and document must agree in both: new content
  // with nothing modified, or the old content with the edit still pending.
  if (saved) {
    EXPECT_EQ(now, "HEAD\n" + body);
    EXPECT_EQ(ok("large_edit_state", {{"id", id}})["modified"], false);
  } else {
    EXPECT_EQ(saved.json()["zova"], "save.cancelled") << saved.text();
    EXPECT_EQ(now, body);
    EXPECT_EQ(ok("large_edit_state", {{"id", id}})["modified"], true);
  }
  // Nine bytes, the five of "HEAD\n" and the four of "row ". They read the same from the reopened
  // file and from the edit kept in memory.
  EXPECT_EQ(ok("large_text", {{"id", id}, {"start", 0}, {"end", 9}}), "HEAD\nrow ");
  // Nothing of the agent's write is left beside the file.
  EXPECT_EQ(listing(), before);
}

TEST_F(RemoteLarge, TheAgentsFailuresBecomeCommandErrors) {
  using core::ssh::AgentError;
  // One failure of the agent and the command error expected for it; a null detail stands for an
  // error without one.
  struct Case {
    AgentError error;
    const char* code;
    const char* message;
    json detail;
  };
  // A changed and a missing original share one code and carry the path as detail. A full disk
  // keeps its code and has no detail. Another remote code, such as io, becomes ssh.agentFailed
  // with the message repeated as detail, while a stopped agent gets its own code and a prefixed
  // message.
  const Case cases[] = {
      {AgentError::remote("save.originalChanged", "changed"), "save.changedOutside", "changed", "/srv/f"},
      {AgentError::remote("save.originalMissing", "gone"), "save.changedOutside", "gone", "/srv/f"},
      {AgentError::remote("save.noSpace", "full"), "save.noSpace", "full", nullptr},
      {AgentError::remote("io", "broken"), "ssh.agentFailed", "broken", "broken"},
      {AgentError::stopped("no answer"), "ssh.agentBroken", "agent stopped: no answer", "agent stopped: no answer"},
  };
  for (const auto& c : cases) {
    auto e = large::agent_error_to_command_error(c.error, "/srv/f");
    EXPECT_EQ(e.zova, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.detail ? json(*e.detail) : json(nullptr), c.detail) << c.code;
  }
  // A document of a server without the agent is not replaced in.
  const std::string path = write("plain.txt", "a\n");
  auto o = open_remote(path, {{"agent", false}});
  // This code differs from the one for replacing line by line through the agent, so a caller can
  // tell the two refusals apart.
  EXPECT_EQ(code("large_replace_all", {{"id", o["id"]}, {"query", query("a")}, {"replacement", "b"}}),
            "large.remoteReplaceAll");
}

TEST_F(RemoteLarge, WithoutTheAgentASaveWritesWhatTheLocalEngineWrites) {
  const std::string body = sample_file();
  const std::string lp = write("local.txt", body), rp = write("remote.txt", body);
  // An uncommon mode, so the check at the end can tell a mode carried over to the new file from a
  // default one.
  ASSERT_EQ(::chmod(rp.c_str(), 0640), 0);
  const std::uint64_t l = ok("large_open", {{"path", lp}})["id"];
  auto remote = open_remote(rp, {{"agent", false}});
  ASSERT_EQ(remote["agent"], false);
  const std::uint64_t r = remote["id"];
  wait_indexed(l);
  wait_indexed(r);
  const auto before = names_in(sshd_.home());
  // What the upload sees: the private local copy and the sibling beside the file.
  struct stat copy {};
  std::set<std::string> during;
  std::uint64_t uploads = 0;
  // Runs in the middle of a save, when both the local copy and the sibling exist. The first upload
  // alone is inspected, but each one is counted. lstat is used so that a link in place of the copy
  // would not pass as a regular file.
  on_upload_ = [&](const std::string& local) {
    if (uploads++ > 0) return;
    EXPECT_EQ(std::filesystem::path(local).parent_path(), std::filesystem::path(save_folder()));
    EXPECT_EQ(::lstat(local.c_str(), &copy), 0);
    during = names_in(sshd_.home());
  };
  // The same offsets meet different text in the second round: bytes 5 to 9 are now "EDIT", so the
  // line grows from "firstEDITEDe" to "firstEDITEDEDe", and the second save has a real change to
  // write.
  for (int round = 0; round < 2; ++round) {
    for (auto id : {l, r}) {
      ok("large_edit", {{"id", id}, {"start", 5}, {"end", 9}, {"text", "EDITED"}, {"continues", false}});
      ok("large_edit", {{"id", id}, {"start", 2'000'000}, {"end", 2'000'000}, {"text", "needle 7\n"}, {"continues", false}});
    }
    EXPECT_EQ(ok("large_save", {{"id", l}}), true);
    // The second round passes the stamp check of the file the first one wrote.
    EXPECT_EQ(ok("large_save", {{"id", r}}), true) << round;
    EXPECT_EQ(read_file(rp), read_file(lp));
    EXPECT_EQ(ok("large_edit_state", {{"id", r}})["modified"], false);
    // A null progress shows that the finished save is no longer registered for the document.
    EXPECT_TRUE(ok("large_save_progress", {{"id", r}}).is_null());
  }
  EXPECT_GT(uploads, 1u);
  EXPECT_TRUE(S_ISREG(copy.st_mode));
  // The mask drops the file type and keeps the permission and special bits, so the copy must be
  // readable and writable by its owner and nobody else.
  EXPECT_EQ(copy.st_mode & 07777, 0600u);
  EXPECT_EQ(copy.st_uid, ::getuid());
  // Exactly one more name than before the save, and the loop below checks that the extra one is
  // the hidden sibling named after the file.
  EXPECT_EQ(during.size(), before.size() + 1);
  for (const auto& name : during)
    if (!before.count(name)) EXPECT_TRUE(name.starts_with(".remote.txt.kiv-code-tmp-")) << name;
  // The sibling took the file's mode; nothing is left on either side.
  struct stat st {};
  ASSERT_EQ(::stat(rp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(sshd_.home()), before);
  // The folder of the local copies outlives the saves, private to its user, while the copies in it
  // do not.
  struct stat folder {};
  ASSERT_EQ(::lstat(save_folder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_TRUE(names_in(save_folder()).empty());
  auto link = large::clone_remote_link(sessions, r);
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->agent);
  EXPECT_EQ(link->size, read_file(rp).size());
  wait_indexed(r);
  expect_same_reads(l, r, {0, 20'001});
}

TEST_F(RemoteLarge, ACancelledUploadLeavesTheFileAndNoSibling) {
  const std::string body = sample_file();
  const std::string path = write("c.txt", body);
  const std::uint64_t id = open_remote(path, {{"agent", false}})["id"];
  wait_indexed(id);
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "HEAD\n"}, {"continues", false}});
  const auto before = names_in(sshd_.home());
  std::string copy;
  // Raising the flag from inside the upload puts the cancel at the same point in each run, with no
  // polling. The entry is looked up by document id under saves_mutex, since the running save
  // shares that map.
  on_upload_ = [&](const std::string& local) {
    copy = local;
    std::lock_guard lock(sessions.saves_mutex);
    if (auto it = sessions.saves.find(id); it != sessions.saves.end()) it->second->cancel = true;
  };
  auto r = call("large_save", {{"id", id}});
  ASSERT_FALSE(r);
  // Through SFTP the code is ssh.cancelled, where a cancelled save through the agent answers
  // save.cancelled.
  EXPECT_EQ(r.json()["zova"], "ssh.cancelled");
  EXPECT_EQ(r.json()["message"], "cancelled");
  EXPECT_EQ(read_file(path), body);
  EXPECT_EQ(names_in(sshd_.home()), before);
  // Shows that the hook ran; without it the check that the copy is gone would have no path to look
  // at.
  ASSERT_FALSE(copy.empty());
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(ok("large_edit_state", {{"id", id}})["modified"], true);
  // A save after it goes through.
  on_upload_ = nullptr;
  // With the hook cleared nothing cancels this save. The edit was kept after the cancel, so it is
  // written without being made again.
  EXPECT_EQ(ok("large_save", {{"id", id}}), true);
  EXPECT_EQ(read_file(path), "HEAD\n" + body);
}

TEST_F(RemoteLarge, AFileChangedOnTheServerIsNotOverwritten) {
  const std::string path = write("ch.txt", "one\ntwo\n");
  const std::uint64_t id = open_remote(path, {{"agent", false}})["id"];
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 3}, {"text", "ONE"}, {"continues", false}});
  // The append takes the file from 8 to 14 bytes, so the change shows in the size and does not
  // depend on how finely the server keeps times.
  std::ofstream(path, std::ios::app) << "three\n";
  auto r = call("large_save", {{"id", id}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.json()["zova"], "save.changedOutside");
  EXPECT_EQ(r.json()["detail"], path);
  EXPECT_EQ(read_file(path), "one\ntwo\nthree\n");
  EXPECT_TRUE(names_in(save_folder()).empty());
  EXPECT_EQ(ok("large_edit_state", {{"id", id}})["modified"], true);
  // The file on the server is still the changed one, yet the answer is about the conversion: that
  // refusal comes before the check for outside changes.
  EXPECT_EQ(code("large_save", {{"id", id}, {"utf8", true}}), "encoding.convertRemote");
}

// A link on the server stays a link: the save writes the file it names, beside that file.
TEST_F(RemoteLarge, WithoutTheAgentASaveOntoALinkWritesItsFile) {
  const std::string real = write("real.log", "one\ntwo\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  std::filesystem::create_directories(sshd_.home() + "/logs");
  const std::string link = sshd_.home() + "/logs/current.log";
  // The target is relative to the folder of the link, so logs/current.log leads to real.log one
  // level up. Resolved against any other folder it would miss the file.
  ASSERT_EQ(::symlink("../real.log", link.c_str()), 0);
  sshd_.give(sshd_.home());
  const std::uint64_t id = open_remote(link, {{"agent", false}})["id"];
  wait_indexed(id);
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 3}, {"text", "ONE"}, {"continues", false}});
  EXPECT_EQ(ok("large_save", {{"id", id}}), true);
  struct stat st {};
  // lstat looks at the link itself; the stat further down follows to the file, whose mode must
  // have been kept.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(read_file(real), "ONE\ntwo\n");
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(sshd_.home() + "/logs"), std::set<std::string>{"current.log"});
  // Reopened on the saved file, whose stamp the next save passes.
  ok("large_edit", {{"id", id}, {"start", 4}, {"end", 7}, {"text", "TWO"}, {"continues", false}});
  EXPECT_EQ(ok("large_save", {{"id", id}}), true);
  EXPECT_EQ(read_file(real), "ONE\nTWO\n");
}

TEST_F(RemoteLarge, AFolderWithoutWriteAccessIsWrittenInPlace) {
  // Permission bits do not hold root back, so the folder would not be read-only for that user.
  if (sshd_.user() == "root") GTEST_SKIP() << "root writes any folder";
  const std::string folder = sshd_.home() + "/ro";
  std::filesystem::create_directories(folder);
  sshd_.give(folder);
  const std::string path = folder + "/f.txt";
  std::ofstream(path, std::ios::binary) << "alpha\nbeta\n";
  sshd_.give(path);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The folder is closed last, because the file has to be created in it first. With 0555 no
  // sibling can be made or renamed there, while the file itself stays writable for its owner.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const std::uint64_t id = open_remote(path, {{"agent", false}})["id"];
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 5}, {"text", "ALPHA"}, {"continues", false}});
  auto r = call("large_save", {{"id", id}});
  EXPECT_TRUE(r) << r.failure_text();
  // The content is replaced although no new name could be created, and the mode and the folder's
  // listing below must be unchanged.
  EXPECT_EQ(read_file(path), "ALPHA\nbeta\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"f.txt"});
  EXPECT_TRUE(names_in(save_folder()).empty());
  ::chmod(folder.c_str(), 0755);
}

// The SFTP stream through the test proxy, which refuses siblings and cuts the upload.
}  // namespace
}  // namespace app
