// The PHP bridge with the real php: answers between markers, the failures' texts, the script
// file kept in the user's private folder (reused, never a planted link), and over the test
// sshd the compressed code with its plain retry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/analysis/analysis.h"
#include "app/analysis/bridge.h"
#include "app/ssh/ssh.h"
#include "app/tests/command_harness.h"
#include "app/tests/ssh_fixture.h"
#include "base/fnv1a.h"
#include "base/tests/test_util.h"

namespace app::analysis {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::write_file;
using Json = nlohmann::ordered_json;
using app::testing::Answered;
using app::testing::Harness;
using app::testing::TempDir;

// One action per case of the output contract.
constexpr std::string_view kBridge = "<?php\n"
    "$a = $argv[1]; $p = base64_decode($argv[2]); $m = '@@KIV@@';\n"
    "switch ($a) {\n"
    "case 'banner': echo \"booting\\n{$m} {\\\"ok\\\": [1, 2]} {$m}\\ntrailing\"; break;\n"
    "case 'two': echo \"{$m}1{$m} {$m}2{$m}\"; break;\n"
    "case 'one': echo \"{$m}{\\\"a\\\":1}\"; break;\n"
    "case 'exit1': echo \"{$m}true{$m}\"; exit(1);\n"
    "case 'error': echo \"{$m}{\\\"error\\\":\\\"boom\\\"}{$m}\"; break;\n"
    "case 'stderr': fwrite(STDERR, str_repeat('e', 4000) . str_repeat(\"\\u{e9}\", 500)); exit(3);\n"
    "case 'params': echo $m . json_encode(['p' => $p, 'n' => count($argv)]) . $m; break;\n"
    "case 'huge': echo $m . '[\"' . str_repeat('r', 17 << 20) . '\"]' . $m; break;\n"
    "case 'hang': fwrite(STDERR, \"@@KIV-BOOTING@@\\n\"); sleep(600); break;\n"
    "case 'slow': fwrite(STDERR, \"@@KIV-BOOTING@@\\n@@KIV-BOOTED@@\\n\"); sleep(600); break;\n"
    "}\n";

// The bridge.php is written whether or not the analyzer names it, so a package without a usable
// runtime.bridge is refused for its rules and not for a missing file. The manifest points at
// a.json, which has to lie in the same folder.
void write_package(const fs::path& packages, const std::string& id, std::string_view analyzer,
                   std::string_view bridge = kBridge) {
  write_file(packages / id / "package.json", R"({"analyzer":"a.json"})");
  write_file(packages / id / "a.json", analyzer);
  write_file(packages / id / "bridge.php", bridge);
}

constexpr std::string_view kWithBridge = R"({"id":"b","runtime":{"bridge":"bridge.php"}})";

class BridgeTest : public ::testing::Test {
 protected:
  // packages_dir is a callback the commands ask for the folder, while temp_dir is a plain path.
  // Pointing it at a folder of the test's own is what lets folder() and file_for() know where the
  // script will be kept.
  void SetUp() override {
    config->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages.path(); };
    config->temp_dir = temp.path();
    write_package(packages.path(), "b", kWithBridge);
    harness.add(commands(state, ssh, config));
  }
  // Runs the command on this machine, as connection is null. Null params are left out of the
  // arguments altogether, and the "params" row below shows what the script then gets: the text
  // null, with three entries in $argv (script, action, encoded params).
  Answered bridge(const std::string& action, Json params = nullptr, const std::string& package = "b",
                  Json spec = {{"php", "php"}}) {
    Json args{{"job", nullptr}, {"connection", nullptr}, {"root", project.path()}, {"package", package},
              {"spec", std::move(spec)}, {"action", action}};
    if (!params.is_null()) args["params"] = params;
    return harness.json("analysis_bridge", args);
  }
  std::string folder() const { return temp.path() + "/kiv-code-bridge-" + std::to_string(::getuid()); }
  // The name carries the FNV-1a hash of the script's text, so a changed script gets a name of its
  // own beside the old one.
  std::string file_for(std::string_view script) const {
    return folder() + "/kiv-code-bridge-" + base::fnv1a64_hex(script) + ".php";
  }

  // Members are destroyed in reverse order: harness goes first, while the state, ssh and config
  // its commands were built with still exist, and the temporary folders go last.
  TempDir packages, temp, project;
  Analysis state;
  ssh::Ssh ssh;
  std::shared_ptr<Config> config = std::make_shared<Config>();
  Harness harness;
};

TEST_F(BridgeTest, AnswersBetweenTheLastTwoMarkers) {
  // banner has text outside its markers and spaces around the JSON; both are cut, while the
  // spacing inside the JSON stays. two prints 1 and then 2, each in a pair of its own, and the
  // later pair wins. exit1 shows that a non-zero status does not spoil a complete answer, and
  // error that an object with an error key is handed on as an answer.
  const std::pair<const char*, const char*> answers[] = {
      {"banner", R"({"ok": [1, 2]})"},
      {"two", "2"},
      {"exit1", "true"},
      {"error", R"({"error":"boom"})"},
      {"params", R"({"p":"null","n":3})"},
  };
  for (const auto& [action, want] : answers) {
    auto a = bridge(action);
    ASSERT_TRUE(a) << action << ": " << a.failure_text();
    EXPECT_EQ(a.text(), want) << action;
  }
  // The keys go in as b, a and z, y. The script receives them sorted at both levels, so the text
  // does not depend on the order in which the caller built the object.
  auto sorted = bridge("params", Json{{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}});
  ASSERT_TRUE(sorted) << sorted.failure_text();
  EXPECT_EQ(Json::parse(sorted.text())["p"], R"({"a":{"y":2,"z":1},"b":1})");
}

TEST_F(BridgeTest, NoAnswerSaysTheStatusAndTheEndOfWhatItSaid) {
  // A single marker encloses nothing, so this is a failure even with exit status 0. With nothing
  // on stderr the detail comes from stdout.
  auto one = bridge("one");
  const Json half = Json::parse(one.text());
  EXPECT_EQ(half["zova"], "analysis.bridge");
  EXPECT_EQ(half["message"], "no answer (exit Some(0))");
  EXPECT_EQ(half["detail"], "@@KIV@@{\"a\":1}");
  const Json loud = Json::parse(bridge("stderr").text());
  EXPECT_EQ(loud["message"], "no answer (exit Some(3))");
  // 4000 "e" and 500 two-byte letters: the last 1500 bytes.
  EXPECT_EQ(loud["detail"], std::string(500, 'e') + [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "\u00e9";
    return s;
  }());

  // The bridge's start marks are left out of what it said.
  RunOutput marked;
  marked.err = "@@KIV-BOOTING@@\nPHP Fatal error: no\n@@KIV-BOOTED@@\n";
  EXPECT_EQ(read_bridge_answer(marked).error().detail, "PHP Fatal error: no");

  // The text is 1 + 2 + 1499 = 1502 bytes, so its last 1500 begin at the second byte of the
  // two-byte letter. That half letter is dropped, which leaves 1499 bytes of valid UTF-8. This
  // RunOutput has no exit status, hence None in the message.
  RunOutput odd;
  odd.err = "x" + std::string("\u00e9") + std::string(1499, 'y');
  EXPECT_EQ(read_bridge_answer(odd).error().detail, std::string(1499, 'y'));
  EXPECT_EQ(read_bridge_answer(odd).error().message, "no answer (exit None)");
}

// An answer past the capture limit and a run past its time-out say so, with the limit; a
// time-out tells a start that hangs (the bridge said it was starting and never that it had
// started) from an answer that does.
TEST_F(BridgeTest, AnAnswerTooLargeAndATimeOutSaySo) {
  // The script prints 17 MiB between its markers, one more than the limit.
  const Json huge = Json::parse(bridge("huge").text());
  EXPECT_EQ(huge["zova"], "analysis.answerTooLarge") << huge.dump().substr(0, 300);
  EXPECT_EQ(huge["detail"], "16 MiB");
  const std::pair<const char*, const char*> cases[] = {{"hang", "analysis.bootTimedOut"}, {"slow", "analysis.timedOut"}};
  for (const auto& [action, code] : cases) {
    // Both scripts sleep for 600 seconds, so the 5 second limit is what ends them. It has to leave
    // php enough time to start and write its marks to stderr, as those decide between the two
    // codes.
    const Json late = Json::parse(bridge(action, nullptr, "b", {{"php", "php"}, {"timeoutSecs", 5}}).text());
    EXPECT_EQ(late["zova"], code) << action;
    EXPECT_EQ(late["detail"], "5 s") << action;
  }
}

TEST_F(BridgeTest, PackagesWithoutABridge) {
  write_package(packages.path(), "none", R"({"id":"n"})");
  write_package(packages.path(), "num", R"({"id":"n","runtime":{"bridge":7}})");
  write_package(packages.path(), "up", R"({"id":"n","runtime":{"bridge":"../b/bridge.php"}})");
  // A bridge that is not a string counts as none. "up" names a file that does exist, in package b,
  // and is still refused for its path; "gone" was never written, so reading it fails.
  const std::pair<const char*, const char*> cases[] = {
      {"none", "analysis.noBridge"}, {"num", "analysis.noBridge"}, {"up", "packages.invalid"}, {"gone", "io"}};
  for (const auto& [id, code] : cases) EXPECT_EQ(Json::parse(bridge("banner", nullptr, id).text())["zova"], code) << id;
  // The message names the package by the id that was asked for, not by the id "n" in its rules.
  EXPECT_EQ(Json::parse(bridge("banner", nullptr, "none").text())["message"], "none has no bridge");
}

TEST_F(BridgeTest, TheScriptFileIsPrivateReusedAndNeverAPlantedLink) {
  // Another user's link at the name the shared folder once held.
  const std::string planted_target = temp.path() + "/victim";
  write_file(planted_target, "keep");
  // This name lies directly in temp_dir, one level above folder(). Writing through the link would
  // put the script in place of "keep".
  const std::string shared = temp.path() + "/kiv-code-bridge-" + base::fnv1a64_hex(kBridge) + ".php";
  fs::create_symlink(planted_target, shared);

  ASSERT_TRUE(bridge("two"));
  const std::string file = file_for(kBridge);
  EXPECT_EQ(read_file(file), kBridge);
  struct stat st{}, again{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &again), 0);
  EXPECT_EQ(again.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_symlink(shared));
  EXPECT_EQ(read_file(planted_target), "keep");

  // The same script again: the very same file; a changed one: a file of its own.
  ASSERT_TRUE(bridge("two"));
  ASSERT_EQ(::stat(file.c_str(), &again), 0);
  // A replaced file would have a new inode and one rewritten in place a new modification time, so
  // the two checks together show that it was not written again.
  EXPECT_EQ(again.st_ino, st.st_ino);
  EXPECT_EQ(again.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  const std::string changed = std::string(kBridge) + "// changed\n";
  write_file(fs::path(packages.path()) / "b" / "bridge.php", changed);
  ASSERT_TRUE(bridge("two"));
  EXPECT_EQ(read_file(file_for(changed)), changed);
  // A file there that differs is replaced.
  write_file(file, "tampered");
  // Restoring the first script leads back to the first file name, where the text no longer fits
  // the hash. The file's content has to be compared, not just its existence.
  write_file(fs::path(packages.path()) / "b" / "bridge.php", kBridge);
  ASSERT_TRUE(bridge("two"));
  EXPECT_EQ(read_file(file), kBridge);
  // The two files are those of kBridge and of the changed script.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u) << "a temporary sibling was left";
}

TEST_F(BridgeTest, AFolderOpenToOthersOrALinkIsRefused) {
  fs::create_directories(temp.path() + "/elsewhere");
  fs::create_directory_symlink(temp.path() + "/elsewhere", folder());
  const Json linked = Json::parse(bridge("two").text());
  EXPECT_EQ(linked["zova"], "io");
  EXPECT_EQ(linked["message"], folder() + ": not a private folder of this user");
  // This removes the link itself and leaves its target, so the name is free for a real folder.
  // That one is then opened to the group (0770) and has to be refused as well.
  fs::remove(folder());
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_all);
  EXPECT_EQ(Json::parse(bridge("two").text())["zova"], "io");
  EXPECT_TRUE(fs::is_empty(folder()));
}

class SshBridge : public app::testing::SshTest {
 protected:
  // The connection is made in the constructor, where gtest's ASSERT macros cannot be used, hence
  // EXPECT. Without a test sshd it returns early and the test itself skips.
  SshBridge() {
    config_->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages_.path(); };
    write_package(packages_.path(), "b", kWithBridge);
    harness_.add(commands(state_, ssh, config_));
    if (!sshd_.ok()) return;
    fs::create_directories(sshd_.home() + "/.ssh");
    trust();
    auto r = connect(spec());
    EXPECT_TRUE(r) << r.failure_text();
  }
  Answered bridge(const std::string& php, const std::string& action, const std::string& root) {
    return harness_.json("analysis_bridge", Json{{"job", "j1"}, {"connection", "srv"}, {"root", root}, {"package", "b"},
                                                 {"spec", {{"php", php}, {"connected", sshd_.user()}}},
                                                 {"action", action}, {"params", {{"q", "it's"}}}});
  }
  Analysis state_;
  std::shared_ptr<Config> config_ = std::make_shared<Config>();
  TempDir packages_;
};

TEST_F(SshBridge, CompressedCodeAndThePlainRetry) {
  if (!sshd_.ok()) GTEST_SKIP() << "no test sshd";
  const std::string home = sshd_.home();
  // The quote, the space and the $(x) would split the path or run a command if the remote command
  // line did not quote the root.
  const std::string root = home + "/it's $(x)";
  fs::create_directories(root);
  // A PHP that cannot inflate, counting its runs.
  write_file(home + "/php-noinflate",
             "#!/bin/sh\necho run >> \"$HOME/runs\"\nexec php -d disable_functions=gzinflate \"$@\"\n");
  fs::permissions(home + "/php-noinflate", fs::perms::owner_all);
  sshd_.give(home);

  auto a = bridge("php", "params", root);
  ASSERT_TRUE(a) << a.failure_text();
  EXPECT_EQ(a.text(), R"({"p":"{\"q\":\"it's\"}","n":3})");
  auto banner = bridge("php", "banner", root);
  ASSERT_TRUE(banner) << banner.failure_text();
  EXPECT_EQ(banner.text(), R"({"ok": [1, 2]})");

  // The first run fails to inflate the code and the second gets it plain, so the wrapper has
  // written two lines to its runs file by the time the answer is there.
  auto retried = bridge(home + "/php-noinflate", "two", root);
  ASSERT_TRUE(retried) << retried.failure_text();
  EXPECT_EQ(retried.text(), "2");
  EXPECT_EQ(read_file(home + "/runs"), "run\nrun\n");

  // A root missing on the server ends as a bridge failure without an answer.
  auto missing = bridge("php", "two", root + "/nowhere");
  EXPECT_EQ(Json::parse(missing.text())["zova"], "analysis.bridge");
}

}  // namespace
}  // namespace app::analysis
