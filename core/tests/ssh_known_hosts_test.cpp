// The known-hosts files: which lines name a host and port, appending a remembered key, and
// forgetting a host in both files with the user's backup and a rewrite that never leaves a
// half-written file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/ssh/host_key.h"
#include "core/ssh/known_hosts.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh {
namespace {

using testing::read_text;
using testing::run_text;
using testing::TempFolder;
using testing::write_text;

// A fresh Ed25519 public key line ("ssh-ed25519 AAAA…") made by ssh-keygen.
std::string new_key(const TempFolder& tmp, const std::string& name) {
  const std::string path = tmp.path() + "/" + name;
  run_text("ssh-keygen -q -t ed25519 -N '' -C c -f '" + path + "' >/dev/null 2>&1");
  std::string line = read_text(path + ".pub");
  return line.substr(0, line.find(' ', line.find(' ') + 1));
}

Blob blob_of(const std::string& line) { return *base64_decode_strict(line.substr(line.find(' ') + 1)); }

TEST(KnownHosts, HostTextNamesThePortUnlessItIs22) {
  EXPECT_EQ(known_host_text("server1", 22), "server1");
  EXPECT_EQ(known_host_text("server1", 2222), "[server1]:2222");
}

TEST(KnownHosts, FindsPlainAndHashedEntriesOfThatPortOnly) {
  TempFolder tmp;
  const std::string a = new_key(tmp, "a"), b = new_key(tmp, "b"), c = new_key(tmp, "c");
  KnownHostsFiles files{tmp.path() + "/app", tmp.path() + "/user"};
  write_text(files.app, "# a comment server1 " + c + "\n"
                        "other,server1 " + a + " comment words\n"
                        "[server1]:2222 " + b + "\n");
  // ssh-keygen -H writes the hashed form of the user's file.
  write_text(*files.user, "server1 " + b + "\n");
  run_text("ssh-keygen -q -H -f '" + *files.user + "' >/dev/null 2>&1");
  ASSERT_TRUE(read_text(*files.user).starts_with("|1|"));

  auto keys = find_known_host_keys(files, "server1", 22);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].blob, blob_of(a));  // the program's file first
  EXPECT_EQ(keys[1].blob, blob_of(b));
  EXPECT_EQ(keys[0].algorithm, "ssh-ed25519");

  auto on_2222 = find_known_host_keys(files, "server1", 2222);
  ASSERT_EQ(on_2222.size(), 1u);
  EXPECT_EQ(on_2222[0].blob, blob_of(b));
  EXPECT_TRUE(find_known_host_keys(files, "server2", 22).empty());
}

TEST(KnownHosts, ABadLineIsSkippedAlone) {
  TempFolder tmp;
  const std::string a = new_key(tmp, "a");
  KnownHostsFiles files{tmp.path() + "/app", std::nullopt};
  write_text(files.app, "server1 ssh-ed25519 not*base64\n"
                        "server1 ssh-ed25519 QUFBQQ==\n"  // decodes, but holds no key blob
                        "server1 \xff\xfe " + a.substr(a.find(' ') + 1) + "\n"
                        "server1 " + a + "\r\n"
                        "server1 short\n"
                        "server1  " + a + "\n");  // two spaces: the key is field 3, which is the type
  auto keys = find_known_host_keys(files, "server1", 22);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].blob, blob_of(a));
}

TEST(KnownHosts, MissingAndNonRegularFilesHoldNothing) {
  TempFolder tmp;
  ::mkdir((tmp.path() + "/dir").c_str(), 0755);
  KnownHostsFiles files{tmp.path() + "/none", tmp.path() + "/dir"};
  EXPECT_TRUE(find_known_host_keys(files, "server1", 22).empty());
}

TEST(KnownHosts, AppendStartsANewFileWithAnEmptyLineAndEndsLinesOnce) {
  TempFolder tmp;
  const std::string a = new_key(tmp, "a"), b = new_key(tmp, "b");
  const std::string path = tmp.path() + "/Kiv Zova/ssh/known_hosts";
  ASSERT_TRUE(append_known_host(path, "server1", 22, "ssh-ed25519", blob_of(a)));
  EXPECT_EQ(read_text(path), "\nserver1 " + a + "\n");
  ASSERT_TRUE(append_known_host(path, "server1", 2222, "ssh-ed25519", blob_of(b)));
  EXPECT_EQ(read_text(path), "\nserver1 " + a + "\n[server1]:2222 " + b + "\n");

  write_text(path, "x " + a);  // no final line feed
  ASSERT_TRUE(append_known_host(path, "server2", 22, "ssh-ed25519", blob_of(b)));
  EXPECT_EQ(read_text(path), "x " + a + "\nserver2 " + b + "\n");

  // A folder where the file should be: the key stays unrecorded.
  EXPECT_FALSE(append_known_host(tmp.path(), "server1", 22, "ssh-ed25519", blob_of(a)));
  // A host that would write a line of its own, or another host list, is never written.
  const std::string before = read_text(path);
  for (const char* host : {"evil\n[other]:22 x", "a b", "a,b", "#c", "", "tab\there"})
    EXPECT_FALSE(append_known_host(path, host, 22, "ssh-ed25519", blob_of(a))) << host;
  EXPECT_EQ(read_text(path), before);
}

TEST(KnownHosts, ForgetRemovesEveryMatchingLineAndKeepsTheRest) {
  TempFolder tmp;
  const std::string a = new_key(tmp, "a"), b = new_key(tmp, "b");
  KnownHostsFiles files{tmp.path() + "/app", tmp.path() + "/user"};
  const std::string user_before = "# keep me\r\nserver1,server2 " + a + "\n\nother " + b + "\nserver2 ssh-ed25519 broken";
  write_text(files.app, "server2 " + b + "\nother " + a + "\n", 0600);
  write_text(*files.user, user_before, 0640);

  auto removed = forget_known_host(files, "server2", 22);
  ASSERT_TRUE(removed) << removed.error().message;
  // One in the program's file; two in the user's, the undecodable line too.
  EXPECT_EQ(*removed, 3u);
  EXPECT_EQ(read_text(files.app), "other " + a + "\n");
  EXPECT_EQ(read_text(*files.user), "# keep me\n\nother " + b + "\n");
  EXPECT_EQ(read_text(*files.user + ".kiv-zova.old"), user_before);
  EXPECT_FALSE(std::filesystem::exists(files.app + ".kiv-zova.old"));
  struct stat st {};
  ASSERT_EQ(::stat((*files.user + ".kiv-zova.old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat(files.user->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat(files.app.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Nothing left to forget: nothing changes and no backup is written anew.
  ::unlink((*files.user + ".kiv-zova.old").c_str());
  auto again = forget_known_host(files, "server2", 22);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_FALSE(std::filesystem::exists(*files.user + ".kiv-zova.old"));
}

TEST(KnownHosts, ForgetOfAnAbsentHostCreatesNothing) {
  TempFolder tmp;
  KnownHostsFiles files{tmp.path() + "/app", tmp.path() + "/user"};
  auto removed = forget_known_host(files, "server1", 22);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 0u);
  EXPECT_FALSE(std::filesystem::exists(files.app));
  EXPECT_FALSE(std::filesystem::exists(*files.user));
}

// A forget killed while it rewrites leaves the old file or the new one, never a part.
TEST(KnownHosts, AKilledRewriteLeavesAWholeFile) {
  TempFolder tmp;
  const std::string a = new_key(tmp, "a");
  KnownHostsFiles files{tmp.path() + "/app", std::nullopt};
  std::string before;
  for (int i = 0; i < 400'000; ++i) before += "host" + std::to_string(i) + " " + a + "\n";
  before += "victim " + a + "\n";
  const std::string after = before.substr(0, before.size() - ("victim " + a + "\n").size());
  for (int delay_us : {0, 2'000, 10'000, 40'000}) {
    write_text(files.app, before);
    const pid_t child = ::fork();
    if (child == 0) {
      (void)forget_known_host(files, "victim", 22);
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(delay_us));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = read_text(files.app);
    EXPECT_TRUE(now == before || now == after) << "a file of " << now.size() << " bytes after " << delay_us << " us";
  }
}

}  // namespace
}  // namespace core::ssh
