// The project tree commands: `tree_list` replies and refusals, `tree_watch` per window with
// "tree-changed" for changes only (not for listing or reading), roots added and removed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/project.h"
#include "app/shell/state.h"
#include "app/tests/command_harness.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

using testing::TempDir;

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every call builds a new harness over the same state.watching, so what one tree_watch sets up is
// still there for the next call. The window argument decides whose roots are meant.
testing::Answered call(ManagedState& state, std::string_view name, const json& args, std::string window = "main") {
  testing::Harness harness(project::commands(state.watching));
  return harness.json(name, args, std::move(window));
}

std::string error_text(const testing::Answered& r) { return r.failure_text(); }

// All four fields are required by the commands: leaving out useGitignore, as done further down,
// fails the call and does not fall back to a default.
json filters(bool hidden = false) {
  return {{"folderExcludes", json::array({"node_modules"})},
          {"fileExcludes", json::array({"*.pyc"})},
          {"showHidden", hidden},
          {"useGitignore", true}};
}

TEST(TreeList, RepliesAndRefusals) {
  ManagedState state;
  TempDir t;
  fs::create_directories(t.path() + "/src");
  fs::create_directories(t.path() + "/node_modules");
  write(t.path() + "/a.txt", "abc");
  write(t.path() + "/b.pyc", "");
  write(t.path() + "/.env", "");
  auto r = call(state, "tree_list", {{"path", t.path()}, {"filters", filters()}});
  ASSERT_TRUE(r) << error_text(r);
  json list = r.json();
  // Five entries were made and two remain: node_modules falls to folderExcludes, b.pyc to
  // fileExcludes, and .env is dropped because showHidden is false.
  ASSERT_EQ(list.size(), 2u);
  // Folders come before files: by name alone a.txt would be first.
  EXPECT_EQ(list[0]["name"], "src");
  EXPECT_EQ(list[0]["path"], t.path() + "/src");
  EXPECT_EQ(list[0]["isDir"], true);
  // A folder reports size 0, whatever the file system says about it.
  EXPECT_EQ(list[0]["size"], 0);
  EXPECT_EQ(list[1]["name"], "a.txt");
  EXPECT_EQ(list[1]["size"], 3);
  // ordered_json keeps the keys as they stand in the reply, so this fixes their order as well as
  // their names.
  std::vector<std::string> keys;
  for (auto it = list[1].begin(); it != list[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "isDir", "size", "modified", "symlink"}));

  EXPECT_EQ(error_text(call(state, "tree_list", {{"path", t.path() + "/a.txt"}, {"filters", filters()}})),
            R"({"zova":"io","detail":"not a folder","message":"not a folder"})");
  // The next three refusals differ in their text: a missing field is named, a null is reported as
  // the wrong type, and an absent argument is a missing key of the command.
  json partial = filters();
  partial.erase("useGitignore");
  EXPECT_EQ(error_text(call(state, "tree_list", {{"path", t.path()}, {"filters", partial}})),
            "invalid args `filters` for command `tree_list`: missing field `useGitignore`");
  EXPECT_EQ(error_text(call(state, "tree_list", {{"path", t.path()}, {"filters", nullptr}})),
            "invalid args `filters` for command `tree_list`: invalid type: null, expected struct ProjectFilters");
  EXPECT_EQ(error_text(call(state, "tree_list", {{"filters", filters()}})),
            "invalid args `path` for command `tree_list`: command tree_list missing required key path");
}

// Collects "tree-changed" by window.
class Events {
 public:
  // The lock lets emit arrive on another thread than the one waiting in settle(), and the notify
  // restarts that wait.
  void attach(ManagedState& state) {
    state.watching.emit = [this](const std::string& label, const json& folders) {
      std::lock_guard lock(m_);
      got_.push_back({label, folders});
      cv_.notify_all();
    };
  }
  // What arrived until nothing more came for `quiet`.
  std::vector<std::pair<std::string, json>> settle(std::chrono::milliseconds quiet = 700ms) {
    std::unique_lock lock(m_);
    // Events that came before the call count as well. Each arrival starts the quiet time anew:
    // with 700 ms, an event after 500 ms moves the earliest return to 1200 ms. With no arrivals
    // the call returns after one quiet period.
    size_t seen = got_.size();
    for (;;) {
      // The predicate compares counts, so a spurious wakeup does not end the wait. An unchanged
      // count afterwards means that the time ran out.
      cv_.wait_for(lock, quiet, [&] { return got_.size() != seen; });
      if (got_.size() == seen) break;
      seen = got_.size();
    }
    auto out = std::move(got_);
    // A moved-from vector has no specified content, so it is cleared to make the next settle()
    // start from nothing.
    got_.clear();
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> got_;
};

TEST(TreeWatch, ChangesReachTheirWindowOnly) {
  ManagedState state;
  Events events;
  events.attach(state);
  TempDir t;
  const std::string p = t.path() + "/p", q = t.path() + "/q";
  fs::create_directories(p + "/src");
  fs::create_directories(q);
  write(p + "/src/file.txt", "x");

  ASSERT_TRUE(call(state, "tree_watch", {{"roots", json::array({p})}}, "main"));
  // The second window names the same folder with a trailing slash. Its events must still read
  // p/src, without a doubled slash.
  ASSERT_TRUE(call(state, "tree_watch", {{"roots", json::array({p + "/"})}}, "w-2"));
  // Starting to watch is silent. Waiting here also keeps late events of the setup out of the
  // checks that follow.
  EXPECT_TRUE(events.settle().empty());

  // Listing and reading what is watched is no change: no refresh loop.
  ASSERT_TRUE(call(state, "tree_list", {{"path", p + "/src"}, {"filters", filters(true)}}));
  { std::ifstream in(p + "/src/file.txt"); std::string s; in >> s; }
  EXPECT_TRUE(events.settle().empty());

  // Opening truncates the file and the text is written after that, so one save can raise several
  // file events. They have to arrive as a single event per window, naming the folder p/src and not
  // the file.
  write(p + "/src/file.txt", "changed");
  auto got = events.settle();
  std::map<std::string, json> by_window;
  for (auto& [label, folders] : got) {
    EXPECT_EQ(by_window.count(label), 0u) << "one event per window";
    by_window[label] = folders;
  }
  EXPECT_EQ(by_window["main"], json::array({p + "/src"}));
  EXPECT_EQ(by_window["w-2"], json::array({p + "/src"}));

  // Changing the list adds and removes roots one by one.
  ASSERT_TRUE(call(state, "tree_watch", {{"roots", json::array({q})}}, "main"));
  write(p + "/new.txt", "x");
  write(q + "/other.txt", "x");
  // Both folders changed, but main has moved to q while w-2 still watches p, so neither may be
  // told of the other's folder.
  got = events.settle();
  for (auto& [label, folders] : got) {
    if (label == "main") EXPECT_EQ(folders, json::array({q}));
    else EXPECT_EQ(folders, json::array({p}));
  }
  // A destroyed window hears nothing more; an empty list keeps the entry but stops watching.
  state.watching.remove_window("w-2");
  ASSERT_TRUE(call(state, "tree_watch", {{"roots", json::array()}}, "main"));
  EXPECT_EQ(state.watching.by_window.count("main"), 1u);
  // Writes to both former roots: p was watched for w-2 and q for main, so a watch left running on
  // either would show up as an event.
  write(p + "/again.txt", "x");
  write(q + "/again.txt", "x");
  EXPECT_TRUE(events.settle().empty());

  EXPECT_EQ(error_text(call(state, "tree_watch", json::object())),
            "invalid args `roots` for command `tree_watch`: command tree_watch missing required key roots");
}

TEST(TreeWatch, PayloadAndRootEquality) {
  // Roots are compared as paths, not as text: a trailing or doubled slash makes no difference,
  // another last name does.
  EXPECT_TRUE(project::same_root("/a/b", "/a/b/"));
  EXPECT_TRUE(project::same_root("/a//b", "/a/b"));
  EXPECT_FALSE(project::same_root("/a/b", "/a/c"));
  using core::watch::WatchEvent;
  // Events are reported by parent folder, and "/" has none, so there is no payload to send.
  EXPECT_FALSE(project::tree_changed_payload({{WatchEvent::Kind::Remove, {"/"}}}));
  // The parent of the changed file is /p/x followed by the byte 0xFF. JSON text has to be UTF-8,
  // so that byte becomes U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(*project::tree_changed_payload({{WatchEvent::Kind::Modify, {"/p/x\xFF/f"}}}),
            json::array({"/p/x\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace app
