// Saves of a server's document through a proxy that refuses siblings and cuts the upload, the
// detections the fetched reads decide, and the local folder a save may use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/tests/large_remote_fixture.h"
#include "base/tests/test_util.h"

namespace app {
namespace {

using json = nlohmann::ordered_json;
using base::testing::read_file;
using testing::names_in;
using testing::RemoteLargeCut;
using testing::sample_file;

TEST_F(RemoteLargeCut, ACutUploadInPlaceKeepsTheNamedLocalCopy) {
  // Small enough that the document's own reads are all cached before the rules apply.
  const std::string body = sample_file();
  const std::string path = write("cut.txt", body);
  const std::uint64_t id = open_remote(path, {{"agent", false}})["id"];
  wait_indexed(id);
  ok("large_text", {{"id", id}, {"start", 0}, {"end", body.size()}});
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "HEAD\n"}, {"continues", false}});
  rules("fail-path 3 .kiv-code-tmp-\ncut 1000000\n");
  auto r = call("large_save", {{"id", id}});
  rules("");
  ASSERT_FALSE(r);
  const json e = r.json();
  EXPECT_EQ(e["zova"], "ssh.sftp") << e.dump();
  const std::string copy = save_folder() + "/" + std::to_string(id) + "-" + std::to_string(::getpid()) + ".part";
  EXPECT_NE(e["message"].get<std::string>().find(copy), std::string::npos) << e.dump();
  EXPECT_EQ(read_file(copy), "HEAD\n" + body);
  struct stat st {};
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Written in place and cut: the server's file is incomplete, no sibling beside it.
  EXPECT_LT(read_file(path).size(), body.size());
  for (const auto& name : names_in(sshd_.home())) EXPECT_FALSE(name.starts_with(".cut.txt.")) << name;
  EXPECT_EQ(ok("large_edit_state", {{"id", id}})["modified"], true);
}

// The encoding detection's reads, fetched together at the open, decide as the local engine
// does, whatever order or size the answers come in; a failed fetch leaves the reads to the
// blocks. The files hold a byte that is not UTF-8 in a sample, between samples, or a sample
// that starts inside a character.
TEST_F(RemoteLargeCut, TheDetectionsFetchedReadsDecideAsTheLocalEngine) {
  const std::string utf8 = sample_file();
  const std::uint64_t step = utf8.size() / 17;
  auto patched = [&](std::uint64_t at, std::string_view bytes) {
    std::string s = utf8;
    s.replace(at - 8, 16, 16, 'x');  // no character of the file cut around it
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  const std::pair<const char*, std::string> files[] = {
      {"utf8", utf8},
      {"in-sample", patched(9 * step + 100, "\xE9")},
      {"between", patched(9 * step + 70'000, "\xE9")},
      {"split", patched(5 * step - 1, "\xC3\xA9")},
      {"head", patched(1'000'000, "\xE9")},
  };
  const char* rules_list[] = {"", "reorder 2\nreorder 7\n", "shorten-read 1\nshorten-read 9\n", "fail 5 3\n"};
  for (const auto& [name, bytes] : files) {
    const std::string path = write(name, bytes);
    auto local = ok("large_open", {{"path", path}});
    for (const char* r : rules_list) {
      rules(r);
      auto remote = open_remote(path, {{"agent", false}});
      rules("");
      EXPECT_EQ(without(remote, {"id", "path", "readonly"}).dump(), without(local, {"id", "path", "readonly"}).dump())
          << name << " " << r;
      ok("large_close", {{"id", remote["id"]}});
    }
    EXPECT_EQ(local["encoding"], std::string(name) == "in-sample" || std::string(name) == "head" ? "windows-1252" : "utf-8")
        << name;
  }
  EXPECT_NE(core::ssh::testing::read_text(sshd_.proxy_log()).find("FAILED 5"), std::string::npos) << "a fetch failed";
}

// A server that leaves every read unanswered: the open fails at the detection's reads, after
// that one silence, and says so; a server that refuses a read instead opens all the same (the
// reads go to the blocks), and so does one that answers.
TEST_F(RemoteLargeCut, AServerThatLeavesTheFirstReadsUnansweredFailsTheOpenOnce) {
  const std::string path = write("silent.txt", "one\ntwo\nthree\n");
  std::string silent;
  for (int n = 1; n <= 64; ++n) silent += "drop 5 " + std::to_string(n) + "\n";
  large::RemoteOpenLimits limits;
  limits.sftp_silence = std::chrono::seconds(2);
  const std::pair<std::string, bool> cases[] = {{silent, false}, {"fail 5 1\n", true}, {"", true}};
  for (const auto& [r, opens] : cases) {
    SCOPED_TRACE(r.substr(0, 16));
    rules(r);
    auto opened = large::open_remote_document(std::nullopt, ssh, "srv", path, nullptr, limits);
    rules("");
    if (opens) {
      ASSERT_TRUE(opened) << opened.error().message;
      EXPECT_EQ(opened->size, 14u);
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().zova, "ssh.sftp");
    EXPECT_EQ(opened.error().message, "sftp: the server did not answer the first reads of " + path + " within 2 s");
  }
}

// The same path as the read-only folder's, for a server that logs in as root too.
TEST_F(RemoteLargeCut, ARefusedSiblingWritesInPlaceKeepingTheMode) {
  const std::string path = write("ip.txt", "alpha\nbeta\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const std::uint64_t id = open_remote(path, {{"agent", false}})["id"];
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 5}, {"text", "ALPHA"}, {"continues", false}});
  const auto before = names_in(sshd_.home());
  rules("fail-path 3 .kiv-code-tmp-\n");
  auto r = call("large_save", {{"id", id}});
  rules("");
  EXPECT_TRUE(r) << r.failure_text();
  EXPECT_EQ(read_file(path), "ALPHA\nbeta\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(sshd_.home()), before);
  EXPECT_TRUE(names_in(save_folder()).empty());
  EXPECT_NE(core::ssh::testing::read_text(sshd_.proxy_log()).find("FAILED 3"), std::string::npos) << "the sibling was refused";
}

TEST(RemoteSaveFolder, IsUsedOnlyWhenPrivateAndTheUsersOwn) {
  const std::string base = ::testing::TempDir() + "/remote-save-" + std::to_string(::getpid());
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  const std::string root = base + "/kiv-code-remote-save-" + std::to_string(::getuid());
  auto made = large::remote_save_folder(base);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, root);
  struct stat st {};
  ASSERT_EQ(::lstat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(large::remote_save_folder(base)) << "an existing private folder is fine";
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  EXPECT_FALSE(large::remote_save_folder(base)) << "open to others";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(base + "/elsewhere");
  ::chmod((base + "/elsewhere").c_str(), 0700);
  std::filesystem::create_directory_symlink(base + "/elsewhere", root);
  auto linked = large::remote_save_folder(base);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().zova, "io");
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace app
